/*
 * Sets up one DirectInput environment per process and gives each test scripted input plus helpers
 * that drive the guest objects. The one-time setup runs in a fixed order: register the stubs,
 * record their addresses, start the real layer, save its default input sources, then load the
 * format DLL. Around each test the sources are pointed at the fixture's script and afterwards put
 * back from the saved copy. The helpers build on each other, from an interface to a device to an
 * acquired device, and pass their structures by guest address.
 */
#include "tests/host/directx/dinput_fixture.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "cpu/machine.h"
#include "host/core.h"
#include "host/directx/com_stubs.h"
#include "host/directx/dinput.h"
#include "host/directx/xinput.h"
#include "host/kernel32/k32_mem.h"

namespace dinput_test {

using qelt::host::g_host;

namespace {

std::map<std::string, u32> g_fallbacks;
qelt::host::InputSources g_defaults;
const qelt::cpu::Module* g_sdk = nullptr;

}  // namespace

void DinputTest::SetUpTestSuite() {
  ComTest::SetUpTestSuite();
  static std::once_flag once;
  std::call_once(once, [] {
    qelt::host::init_com_stubs();
    // Recorded before init_dinput below, so the map holds what import_stub answered ahead of the
    // real layer.
    for (const auto& [dll, name] : {std::pair{"dsound.dll", "DirectSoundCreate8"},
                                    {"dsound.dll", "DirectSoundEnumerateA"},
                                    {"dinput8.dll", "DirectInput8Create"},
                                    {"xinput1_3.dll", "XInputGetState"},
                                    {"xinput1_3.dll", "XInputSetState"}})
      g_fallbacks[name] = g_host->import_stub(dll, name);
    qelt::host::init_dinput();
    g_defaults = qelt::host::input_sources();
    if (std::string(SDK_DLL_DIR).empty())
      throw std::runtime_error("i686-w64-mingw32-gcc is missing: install gcc-mingw-w64-i686-win32 (scripts/deps.sh)");
    g_host->dll_dirs.push_back(SDK_DLL_DIR);
    g_sdk = g_host->load_library("dinput_formats");
    if (g_sdk == nullptr) throw std::runtime_error("dinput_formats.dll did not load");
  });
}

void DinputTest::SetUp() {
  qelt::host::InputSources& src = qelt::host::input_sources();
  // The callbacks capture this test's fixture, so they must be replaced before it is destroyed,
  // which TearDown does. A u8 key cannot index past the 256 entries.
  src.key_down = [this](u8 vk) { return script.keys[vk]; };
  src.cursor = [this](i32& x, i32& y) {
    x = script.x;
    y = script.y;
  };
  src.buttons = [this] { return script.buttons; };
  qelt::host::mouse_wheel_take();
}

void DinputTest::TearDown() { qelt::host::input_sources() = g_defaults; }

const std::map<std::string, u32>& DinputTest::fallback_stubs() { return g_fallbacks; }

u32 DinputTest::sdk_export(const char* name) { return g_host->get_proc(g_sdk, name); }

// The export is a table of 32-bit guest addresses in Format order: kMouse2 reads the word at
// offset 8.
u32 DinputTest::sdk_format(Format f) { return com_test::ld(sdk_export("formats") + 4 * u32(f)); }

u32 DinputTest::guid(const qelt::host::Iid& id) {
  const u32 at = block(16);
  std::memcpy(g_host->base + at, id.data(), 16);
  return at;
}

u32 DinputTest::block(u32 size) {
  const u32 at = qelt::host::hp_alloc_default(size);
  std::memset(g_host->base + at, 0, size);
  return at;
}

u32 DinputTest::call_stub(u32 stub, std::initializer_list<u32> args) {
  const std::vector<u32> list(args);
  const qelt::cpu::Result r = guest.thread().call_n(stub, list.data(), list.size());
  EXPECT_EQ(r.kind, 0u);
  return r.value;
}

u32 DinputTest::dinput() {
  const u32 out = block(4);
  const u32 stub = g_host->import_stub("dinput8.dll", "DirectInput8Create");
  EXPECT_EQ(call_stub(stub, {0x400000, 0x800, guid(qelt::host::kIidIDirectInput8A), out, 0}), 0u);
  return com_test::ld(out);
}

u32 DinputTest::device(bool mouse) {
  const u32 out = block(4);
  EXPECT_EQ(call(dinput(), slot::kCreateDevice,
                 {guid(mouse ? qelt::host::kGuidSysMouse : qelt::host::kGuidSysKeyboard), out, 0}),
            0u);
  return com_test::ld(out);
}

// The 20-byte block is a 16-byte header and the value. The words at 8 and 12 stay zero from
// block(), which addresses the whole device.
u32 DinputTest::set_buffer_size(u32 dev, u32 size) {
  const u32 prop = block(20);
  com_test::st(prop, 20);
  com_test::st(prop + 4, 16);
  com_test::st(prop + 16, size);
  return call(dev, slot::kSetProperty, {1, prop});
}

// Format and buffer size come before Acquire because DirectInput refuses to change either on an
// acquired device.
u32 DinputTest::ready(bool mouse, u32 format, u32 buffer_size) {
  const u32 dev = device(mouse);
  EXPECT_EQ(call(dev, slot::kSetDataFormat, {format}), 0u);
  if (buffer_size != 0) {
    EXPECT_EQ(set_buffer_size(dev, buffer_size), 0u);
  }
  EXPECT_EQ(call(dev, slot::kAcquire), 0u);
  return dev;
}

}  // namespace dinput_test
