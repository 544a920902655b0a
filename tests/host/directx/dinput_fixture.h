// DirectInput on the DirectX tests' Host: the fallback exports registered first (their stubs kept), then the
// real layer; the SDK's data formats from a data-only DLL the mingw-w64 toolchain links; the devices' input
// sources scripted (keys, cursor, buttons; the wheel stays the real SDL watch).
#pragma once
#include <array>
#include <initializer_list>
#include <map>
#include <string>

#include "host/directx/com.h"
#include "tests/host/directx/com_fixture.h"

namespace dinput_test {

namespace slot {
constexpr u32 kQueryInterface = 0, kRelease = 2;
// IDirectInput8A
constexpr u32 kCreateDevice = 3, kEnumDevices = 4;
// IDirectInputDevice8A
constexpr u32 kGetCapabilities = 3, kEnumObjects = 4, kGetProperty = 5, kSetProperty = 6, kAcquire = 7, kUnacquire = 8,
              kGetDeviceState = 9, kGetDeviceData = 10, kSetDataFormat = 11, kGetDeviceInfo = 15, kEscape = 24,
              kPoll = 25;
}  // namespace slot

// The formats of the SDK DLL, in its export's order.
enum class Format { kKeyboard = 0, kMouse = 1, kMouse2 = 2 };

struct Script {
  std::array<bool, 256> keys{};  // by virtual key
  i32 x = 0, y = 0;
  u32 buttons = 0;
};

class DinputTest : public com_test::ComTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The stubs init_com_stubs registered, by export name.
  static const std::map<std::string, u32>& fallback_stubs();
  // The SDK DLL's export `name`.
  static u32 sdk_export(const char* name);
  static u32 sdk_format(Format f);

  // A guest copy of 16 bytes.
  static u32 guid(const qelt::host::Iid& id);
  // A zeroed guest block.
  static u32 block(u32 size);
  // Calls the export's stub with stdcall arguments; its EAX.
  u32 call_stub(u32 stub, std::initializer_list<u32> args);
  u32 call(u32 obj, u32 method, std::initializer_list<u32> args = {}) { return guest.call(obj, method, args).eax; }

  // An IDirectInput8A of the real layer.
  u32 dinput();
  // A device of GUID_SysKeyboard or GUID_SysMouse, of the real layer.
  u32 device(bool mouse);
  // A device with the format set, a buffer size (0: none) and acquired.
  u32 ready(bool mouse, u32 format, u32 buffer_size = 0);
  // A DIPROPDWORD of DIPROP_BUFFERSIZE.
  u32 set_buffer_size(u32 dev, u32 size);

  Script script;
  com_test::GuestCaller guest;
};

}  // namespace dinput_test
