// DirectSound objects called from a guest thread, on one Host per process with the synchronisation
// functions registered and the mixer running silent on a clock that never moves: positions change only
// when a test calls `render`.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "host/core.h"
#include "host/directx/dsound.h"
#include "host/directx/dsound_mixer.h"
#include "tests/host/directx/com_fixture.h"

namespace dsound_test {

using com_test::GuestCaller;
using com_test::ld;
using com_test::st;

namespace slot {  // IDirectSound8
constexpr u32 kQueryInterface = 0, kAddRef = 1, kRelease = 2, kCreateSoundBuffer = 3, kGetCaps = 4,
              kDuplicateSoundBuffer = 5, kSetCooperativeLevel = 6;
}  // namespace slot
namespace bslot {  // IDirectSoundBuffer8
constexpr u32 kQueryInterface = 0, kAddRef = 1, kRelease = 2, kGetCaps = 3, kGetCurrentPosition = 4,
              kGetFormat = 5, kGetVolume = 6, kGetPan = 7, kGetFrequency = 8, kGetStatus = 9, kLock = 11,
              kPlay = 12, kSetCurrentPosition = 13, kSetFormat = 14, kSetVolume = 15, kSetPan = 16,
              kSetFrequency = 17, kStop = 18, kUnlock = 19, kSetFX = 21;
}  // namespace bslot
constexpr u32 kSetNotificationPositions = 3;  // IDirectSoundNotify

// A WAVEFORMATEX (or, with extensible set, a WAVEFORMATEXTENSIBLE) as the game fills it.
struct Wfx {
  u32 tag = 1, channels = 2, rate = 44100, bits = 16, block_align = 4, cb_size = 0;
  u32 sub_format = 0;  // first 16 bits of SubFormat, for tag 0xFFFE
};

class DsoundTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  void TearDown() override;

  // A zero-filled guest block of `size` bytes, freed after the test.
  u32 block(u32 size);
  u32 iid(const qelt::host::Iid& id);
  u32 wfx(const Wfx& f);
  u32 desc(u32 flags, u32 bytes, u32 format);
  // CreateSoundBuffer's status and (on success) the object.
  struct Created {
    u32 hr;
    u32 obj;
  };
  Created create(u32 flags, u32 bytes, u32 format);
  // A secondary buffer that must be made; released after the test unless the test released it.
  u32 secondary(u32 bytes, const Wfx& f = {});
  u32 primary();
  qelt::host::Buf& buf(u32 obj);
  // A new notify object of a buffer.
  u32 notify_of(u32 buffer);
  // Calls slot of obj; its EAX.
  u32 call(u32 obj, u32 slot, std::initializer_list<u32> args = {}) { return guest_.call(obj, slot, args).eax; }
  // A new event (auto-reset, unsignalled) in the handle table, and its object.
  u32 new_event();
  static void mix(u32 frames);

  static u32 device() { return device_; }
  GuestCaller guest_;

 private:
  static u32 device_;
  std::vector<u32> blocks_;
};

}  // namespace dsound_test
