// The Direct3D 9 binding over the real renderer, headless: the binding started once per process in a HOME of
// its own, methods called by key through the translated method caller, and guest records.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/directx/d3d9_present_params.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/directx/com_fixture.h"

namespace d3d9_test {

inline constexpr u32 kInvalidCall = 0x8876086C;
inline constexpr u32 kFmtX8R8G8B8 = 22, kFmtA8R8G8B8 = 21;
inline constexpr u32 kPoolDefault = 0, kPoolManaged = 1, kPoolSystemMem = 2;

// The vtable slot of "Interface::Method".
u32 slot_of(const std::string& key);

class D3d9Binding : public com_test::ComTest {
 protected:
  static void SetUpTestSuite();
  static const TempDir& home();

  // Calls "Interface::Method" on obj through its guest vtable; EAX.
  u32 call(u32 obj, const std::string& key, const std::vector<u32>& args = {});
  // Direct3DCreate9(32) through the d3d9.dll export.
  u32 create_d3d9();
  // A windowed device of the given size made through d3d9's CreateDevice.
  u32 create_device(u32 d3d9, u32 width = 64, u32 height = 64);
  // A device of the game's record pp.
  u32 create_device(u32 d3d9, const qelt::host::GuestPP& pp);
  // A zero-filled guest block of n bytes (a record, an out pointer) preset to fill.
  static u32 block(u32 n, u8 fill = 0);
  // A guest copy of the game record pp.
  static u32 guest_pp(const qelt::host::GuestPP& pp);
  static u32 count_of(u32 obj);
  static u32 ld(u32 addr) { return com_test::ld(addr); }
  static void st(u32 addr, u32 v) { com_test::st(addr, v); }
  // The guest address of a 16-byte IID.
  static u32 iid_block(const char* iface);
  // Releases obj until its last Release, which must answer 0 at the n-th call.
  void release_all(u32 obj, u32 n);

  com_test::GuestCaller guest_;
};

// A game record of a windowed device of the given size.
qelt::host::GuestPP windowed_pp(u32 width, u32 height);

}  // namespace d3d9_test
