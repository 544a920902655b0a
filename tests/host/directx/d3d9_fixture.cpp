/*
 * Starts the Direct3D 9 binding once per process and lets tests drive it as guest code would.
 * Suite set-up must run first, since every other step relies on the started binding. Records and
 * out pointers are placed in guest heap blocks, their addresses go in as arguments, and results
 * are read back from guest memory. Method keys are resolved to vtable slots by searching the
 * binding's own interface table.
 */
#include "tests/host/directx/d3d9_fixture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "host/core.h"
#include "host/directx/d3d9_guest.h"
#include "host/kernel32/k32_mem.h"
#include "host/ui/cocoa_settings.h"

namespace d3d9_test {

namespace host = qelt::host;

u32 slot_of(const std::string& key) {
  // For "IDirect3D9::CreateDevice" the colons are at 10, so the interface is the first ten
  // characters and the method starts at 12.
  const size_t colons = key.find("::");
  const std::string iface = key.substr(0, colons), method = key.substr(colons + 2);
  for (const host::IfaceDesc& desc : host::tab)
    if (iface == desc.name)
      for (u32 i = 0; i < desc.count; ++i)
        if (method == desc.methods[i].name) return i;
  throw std::invalid_argument("no method " + key);
}

const TempDir& D3d9Binding::home() {
  static const TempDir dir;
  return dir;
}

void D3d9Binding::SetUpTestSuite() {
  ComTest::SetUpTestSuite();
  static std::once_flag once;
  std::call_once(once, [] {
    // The environment is changed before the two start-up calls, so anything they read from it is
    // already the test's.
    setenv("HOME", home().path.c_str(), 1);
    unsetenv("QELT_VSYNC");
    host::ui::setup_graphics();
    host::init_d3d9_guest();
  });
}

u32 D3d9Binding::call(u32 obj, const std::string& key, const std::vector<u32>& args) {
  return guest_.call(obj, slot_of(key), args).eax;
}

u32 D3d9Binding::create_d3d9() {
  const u32 version = 32;
  const qelt::cpu::Result r =
      guest_.thread().call_n(host::g_host->import_stub("d3d9.dll", "Direct3DCreate9"), &version, 1);
  EXPECT_EQ(r.kind, 0u);
  return r.value;
}

host::GuestPP windowed_pp(u32 width, u32 height) {
  host::GuestPP pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = kFmtX8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = 1;  // D3DSWAPEFFECT_DISCARD
  pp.Windowed = 1;
  return pp;
}

u32 D3d9Binding::create_device(u32 d3d9, u32 width, u32 height) { return create_device(d3d9, windowed_pp(width, height)); }

u32 D3d9Binding::create_device(u32 d3d9, const host::GuestPP& pp) {
  const u32 out = block(4);
  // A failed expectation doesn't stop the helper, and the out block starts as zero, so a call that
  // writes nothing gives device 0.
  EXPECT_EQ(call(d3d9, "IDirect3D9::CreateDevice", {0, 1, 0, 0x20, guest_pp(pp), out}), 0u);
  return ld(out);
}

u32 D3d9Binding::guest_pp(const host::GuestPP& pp) {
  const u32 at = block(sizeof pp);
  std::memcpy(host::guest(at), &pp, sizeof pp);
  return at;
}

u32 D3d9Binding::block(u32 n, u8 fill) {
  const u32 at = host::hp_alloc_default(n);
  std::memset(host::guest(at), fill, n);
  return at;
}

u32 D3d9Binding::count_of(u32 obj) { return ld(obj + host::WrappedObject::kCount); }

u32 D3d9Binding::iid_block(const char* iface) {
  const u32 at = block(16);
  std::memcpy(host::guest(at), host::iface_desc(iface).iid->data(), 16);
  return at;
}

void D3d9Binding::release_all(u32 obj, u32 n) {
  // Slot 2 is Release. With n = 3 the first two calls must answer nonzero and the third 0, so a
  // count that is too low or too high fails.
  for (u32 i = 1; i < n; ++i) EXPECT_NE(guest_.call(obj, 2).eax, 0u);
  EXPECT_EQ(guest_.call(obj, 2).eax, 0u);
}

}  // namespace d3d9_test
