// Bad input to the DirectSound objects: each case its status code, no object made and the buffer as it was.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/directx/hresult.h"
#include "tests/host/directx/dsound_fixture.h"

namespace dsound_test {
namespace {

using namespace qelt::host;

class DsoundBadInput : public DsoundTest {};

// Each case spoils one property of the default 44100 Hz, 16-bit stereo format. Where that would
// also upset block_align, it is adjusted to match: 9 channels of 16 bits need 9 * 16 / 8 = 18
// bytes, so the channel count alone is wrong. A cbSize of 21 is one short of the 22 extra bytes an
// extensible format carries.
TEST_F(DsoundBadInput, CreateSoundBufferRefusesAndMakesNoObject) {
  struct Case {
    std::string what;
    Wfx format;
  };
  const std::vector<Case> formats = {
      {"tag 2", {.tag = 2}},
      {"0 channels", {.channels = 0, .block_align = 0}},
      {"9 channels", {.channels = 9, .block_align = 18}},
      {"99 Hz", {.rate = 99}},
      {"400001 Hz", {.rate = 400001}},
      {"12 bits", {.bits = 12, .block_align = 3}},
      {"block align below channels * bits / 8", {.block_align = 3}},
      {"extensible with cbSize 21", {.tag = 0xFFFE, .cb_size = 21, .sub_format = 1}},
  };
  for (const Case& c : formats) {
    const Created got = create(0, 1000, wfx(c.format));
    EXPECT_EQ(got.hr, E_INVALIDARG) << c.what;
    EXPECT_EQ(got.obj, 0u) << c.what;
  }
  EXPECT_EQ(create(0, 1000, 0).hr, E_INVALIDARG) << "null lpwfxFormat";
  // A valid description, so the calls below can fail just for their pointers: a null description,
  // a null result pointer and a non-null outer object. The result word is zeroed first and checked
  // once after all three.
  const u32 d = desc(0, 1000, wfx({}));
  guest_.set_word(0);
  EXPECT_EQ(call(device(), slot::kCreateSoundBuffer, {0, guest_.word_at(), 0}), E_INVALIDARG);
  EXPECT_EQ(call(device(), slot::kCreateSoundBuffer, {d, 0, 0}), E_INVALIDARG);
  EXPECT_EQ(call(device(), slot::kCreateSoundBuffer, {d, guest_.word_at(), device()}), E_INVALIDARG);
  EXPECT_EQ(guest_.word(), 0u);
}

TEST_F(DsoundBadInput, BufferCallsRefuseAndLeaveTheBufferAsItWas) {
  const u32 b = secondary(1000);
  const u32 p = primary();
  const u32 out = block(20);
  const u32 p1 = block(4), l1 = block(4);
  const u32 format = wfx({.tag = 2});
  struct Case {
    std::string what;
    u32 obj, slot;
    std::vector<u32> args;
    u32 hr;
  };
  // Lock takes the offset, the byte count, two pointer and length pairs, then flags. In a
  // 1000-byte buffer the last valid offset is 999, so offset 1000 and a length of 1001 each miss
  // by one. 200001 Hz is one above the maximum the device caps report.
  const std::vector<Case> cases = {
      {"Lock on the primary", p, bslot::kLock, {0, 4, p1, l1, 0, 0, 0}, DSERR_PRIOLEVELNEEDED},
      {"Lock at the size", b, bslot::kLock, {1000, 4, p1, l1, 0, 0, 0}, E_INVALIDARG},
      {"Lock past the size", b, bslot::kLock, {5000, 4, p1, l1, 0, 0, 0}, E_INVALIDARG},
      {"Lock of more than the size", b, bslot::kLock, {0, 1001, p1, l1, 0, 0, 0}, E_INVALIDARG},
      {"Lock with a null first pointer", b, bslot::kLock, {0, 4, 0, l1, 0, 0, 0}, E_INVALIDARG},
      {"SetFormat on a secondary", b, bslot::kSetFormat, {wfx({})}, DSERR_INVALIDCALL},
      {"SetFormat with a bad format", p, bslot::kSetFormat, {format}, DSERR_BADFORMAT},
      {"SetFormat with a null format", p, bslot::kSetFormat, {0}, E_INVALIDARG},
      {"SetFX with effects", b, bslot::kSetFX, {1, out, out}, E_INVALIDARG},
      {"SetFrequency 200001", b, bslot::kSetFrequency, {200001}, E_INVALIDARG},
      {"GetCaps null", b, bslot::kGetCaps, {0}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // A marker in the first result pointer: a refused Lock that still stored an address would
    // overwrite it.
    st(p1, 0xAAAA);
    // This has to be a copy. The one taken after the call is a reference to the live state, and
    // two references would compare the buffer with itself.
    const Buf before = buf(c.obj);
    EXPECT_EQ(guest_.call(c.obj, c.slot, c.args).eax, c.hr) << c.what;
    const Buf& after = buf(c.obj);
    EXPECT_EQ(after.rate, before.rate) << c.what;
    EXPECT_EQ(after.tag, before.tag) << c.what;
    EXPECT_EQ(after.frequency, before.frequency) << c.what;
    EXPECT_EQ(after.size, before.size) << c.what;
    EXPECT_EQ(ld(p1), 0xAAAAu) << c.what;
  }
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
  EXPECT_EQ(call(p, bslot::kRelease), 0u);
}

TEST_F(DsoundBadInput, DuplicateTakesOnlyASecondaryBufferObject) {
  const u32 b = secondary(1000);
  const u32 p = primary();
  const u32 n = notify_of(b);  // another interface whose state is a Buf
  // Each source but the last is a live object, so the call has to tell the kind of object apart
  // and not merely whether it exists.
  for (u32 source : {device(), n, p, 0u}) {
    guest_.set_word(0);
    EXPECT_EQ(call(device(), slot::kDuplicateSoundBuffer, {source, guest_.word_at()}), E_INVALIDARG) << source;
    EXPECT_EQ(guest_.word(), 0u);
  }
  EXPECT_EQ(call(device(), slot::kDuplicateSoundBuffer, {b, 0}), E_INVALIDARG);
  EXPECT_EQ(call(n, slot::kRelease), 0u);
  EXPECT_EQ(call(p, bslot::kRelease), 0u);
  EXPECT_EQ(call(b, bslot::kRelease), 0u);
}

TEST_F(DsoundBadInput, DeviceCapsNeedTheirFullSize) {
  const u32 caps = block(96);
  // The pattern shows what the call writes: it must survive the refusal with size 95, one byte
  // short, and the zeros checked after the successful call must have been stored by it.
  std::memset(guest(caps), 0x5A, 96);
  st(caps, 95);
  EXPECT_EQ(call(device(), slot::kGetCaps, {caps}), E_INVALIDARG);
  EXPECT_EQ(ld(caps + 4), 0x5A5A5A5Au);
  EXPECT_EQ(call(device(), slot::kGetCaps, {0}), E_INVALIDARG);
  st(caps, 96);
  EXPECT_EQ(call(device(), slot::kGetCaps, {caps}), DS_OK);
  EXPECT_EQ(ld(caps), 96u);
  EXPECT_EQ(ld(caps + 4), 0xFFu);
  EXPECT_EQ(ld(caps + 8), 100u);
  EXPECT_EQ(ld(caps + 12), 200000u);
  EXPECT_EQ(ld(caps + 16), 1u);
  // Covers the 19 words after the primary buffer count, up to the end of the 96 bytes.
  for (u32 off = 20; off < 96; off += 4) EXPECT_EQ(ld(caps + off), 0u) << off;
}

}  // namespace
}  // namespace dsound_test
