// The fallback exports: replaced by the real DirectInput and XInput, still answering through the stubs
// handed out before; the fake IDirectInput8A and the inert device.
#include <cstring>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/directx/dinput.h"
#include "host/directx/hresult.h"
#include "host/win_error.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/dinput_fixture.h"

namespace dinput_test {
namespace {

using com_test::ld;
using com_test::st;
using qelt::host::g_host;
namespace hr = qelt::host;

class ComStubs : public DinputTest {
 protected:
  // These stubs were saved before the real layers registered, so a test can still reach the
  // fallbacks; at() throws on a name that wasn't saved.
  u32 stub(const char* name) { return fallback_stubs().at(name); }
  // An object of the fake IDirectInput8A.
  u32 fake() {
    const u32 out = block(4);
    // A helper that returns a value can't use ASSERT, so a failed creation is recorded and the
    // test goes on with whatever is in out.
    EXPECT_EQ(call_stub(stub("DirectInput8Create"), {0x400000, 0x800, guid(hr::kIidIDirectInput8A), out, 0}), 0u);
    return ld(out);
  }
  u32 inert() {
    const u32 out = block(4);
    EXPECT_EQ(call(fake(), slot::kCreateDevice, {guid(hr::kGuidSysKeyboard), out, 0}), hr::DI_OK);
    return ld(out);
  }
};

// A later registration of the same name gets a stub of its own, and lookups then return that one.
// DirectSoundCreate8 has no later registration here, so its lookup still gives the saved stub.
TEST_F(ComStubs, LaterRegistrationsReplaceTheLookups) {
  for (const auto& [dll, name] : {std::pair{"dinput8.dll", "DirectInput8Create"},
                                  {"xinput1_3.dll", "XInputGetState"},
                                  {"xinput1_3.dll", "XInputSetState"}})
    EXPECT_NE(g_host->import_stub(dll, name), stub(name)) << name;
  EXPECT_EQ(g_host->import_stub("dsound.dll", "DirectSoundCreate8"), stub("DirectSoundCreate8"));
  const u32 state = block(16);
  EXPECT_EQ(call_stub(stub("XInputGetState"), {0, state}), hr::ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(call_stub(stub("XInputSetState"), {0, state}), hr::ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(ComStubs, DirectSoundHasNoDriver) {
  const u32 out = block(4);
  // The fill value shows that the handler itself writes the null pointer on failure.
  st(out, 0xAAAAAAAA);
  const std::vector<std::string> lines = stderr_lines([&] {
    EXPECT_EQ(call_stub(stub("DirectSoundCreate8"), {0, out, 0}), hr::DSERR_NODRIVER);
  });
  EXPECT_EQ(lines, std::vector<std::string>{"[dsound] DirectSoundCreate8 -> DSERR_NODRIVER"});
  EXPECT_EQ(ld(out), 0u);
  // A null out pointer is accepted, with the same error as result.
  EXPECT_EQ(call_stub(stub("DirectSoundCreate8"), {0, 0, 0}), hr::DSERR_NODRIVER);
  com_test::GuestCallback cb(2);
  EXPECT_EQ(call_stub(stub("DirectSoundEnumerateA"), {cb.address(), 0}), 0u);
  EXPECT_EQ(cb.call_count(), 0u);
}

TEST_F(ComStubs, FakeDirectInput) {
  const std::vector<std::string> lines = stderr_lines([&] {
    // With a null out pointer creation still succeeds and logs its line.
    EXPECT_EQ(call_stub(stub("DirectInput8Create"), {0x400000, 0x800, guid(hr::kIidIDirectInput8A), 0, 0}), 0u);
  });
  EXPECT_EQ(lines, std::vector<std::string>{"[dinput8-stub] DirectInput8Create -> fake IDirectInput8 (no devices)"});
  const u32 di = fake(), out = block(4);
  // The calls below go through the object's vtable, so a null object has to stop the test here.
  ASSERT_NE(di, 0u);
  // The fake refuses even its own interface ID and clears out; IUnknown is accepted and returns
  // the same object.
  EXPECT_EQ(call(di, slot::kQueryInterface, {guid(hr::kIidIDirectInput8A), out}), hr::E_NOINTERFACE);
  EXPECT_EQ(ld(out), 0u);
  EXPECT_EQ(call(di, slot::kQueryInterface, {guid(hr::kIidIUnknown), out}), hr::S_OK);
  EXPECT_EQ(ld(out), di);
  com_test::GuestCallback cb(2);
  // Success without a single callback call is how the fake reports that there are no devices.
  EXPECT_EQ(call(di, slot::kEnumDevices, {0, cb.address(), 0, 0}), hr::DI_OK);
  EXPECT_EQ(cb.call_count(), 0u);
  EXPECT_EQ(stderr_lines([&] {
              EXPECT_EQ(call(di, slot::kCreateDevice, {guid(hr::kGuidSysMouse), out, 0}), hr::DI_OK);
            }),
            std::vector<std::string>{"[dinput8-stub] CreateDevice -> inert device"});
  EXPECT_NE(ld(out), 0u);
  EXPECT_EQ(call(di, slot::kCreateDevice, {guid(hr::kGuidSysMouse), 0, 0}), hr::DI_OK);
}

TEST_F(ComStubs, InertDevice) {
  const u32 dev = inert(), data = block(256), n = block(4);
  // The buffer starts as 0xAA so that the zeros afterwards must come from GetDeviceState, across
  // all 256 bytes.
  std::memset(g_host->base + data, 0xAA, 256);
  EXPECT_EQ(call(dev, slot::kAcquire), hr::DI_OK);
  EXPECT_EQ(call(dev, slot::kGetDeviceState, {256, data}), hr::DI_OK);
  EXPECT_EQ(std::vector<u8>(g_host->base + data, g_host->base + data + 256), std::vector<u8>(256, 0));
  // Only 0x100 bytes remain between 0xFFFFFF00 and the end of the 32-bit address space, so a 0x200
  // byte buffer can't fit and is refused.
  EXPECT_EQ(call(dev, slot::kGetDeviceState, {0x200, 0xFFFFFF00}), hr::E_INVALIDARG);
  // The count goes in as 5 and must come back as 0, meaning no buffered events.
  st(n, 5);
  EXPECT_EQ(call(dev, slot::kGetDeviceData, {20, data, n, 0}), hr::DI_OK);
  EXPECT_EQ(ld(n), 0u);
  EXPECT_EQ(call(dev, slot::kPoll), hr::DI_OK);
  // Two calls give one line, since an unimplemented method is logged the first time only.
  const std::vector<std::string> lines = stderr_lines([&] {
    EXPECT_EQ(call(dev, slot::kEscape, {0}), hr::E_NOTIMPL);
    EXPECT_EQ(call(dev, slot::kEscape, {0}), hr::E_NOTIMPL);
  });
  EXPECT_EQ(lines, std::vector<std::string>{"[com] unimplemented IDirectInputDevice8A::Escape"});
}

}  // namespace
}  // namespace dinput_test
