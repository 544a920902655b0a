// dinput8.dll: DirectInput8Create and the IDirectInput8A and IDirectInputDevice8A objects of the system
// keyboard and mouse. Every read polls the host's input sources and lays the values out in the game's own
// data format; buffered reads turn the changes into DIDEVICEOBJECTDATA records.
#pragma once
#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "host/directx/com.h"
#include "recomp/types.h"

namespace qelt::host {

inline constexpr std::array<u8, 8> kDinputTail = {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00};
inline constexpr Iid kGuidSysMouse = make_iid(0x6F1D2B60, 0xD5A0, 0x11CF, kDinputTail);
inline constexpr Iid kGuidSysKeyboard = make_iid(0x6F1D2B61, 0xD5A0, 0x11CF, kDinputTail);
inline constexpr Iid kGuidXAxis = make_iid(0xA36D02E0, 0xC9F3, 0x11CF, kDinputTail);
inline constexpr Iid kGuidYAxis = make_iid(0xA36D02E1, 0xC9F3, 0x11CF, kDinputTail);
inline constexpr Iid kGuidZAxis = make_iid(0xA36D02E2, 0xC9F3, 0x11CF, kDinputTail);
inline constexpr Iid kGuidButton = make_iid(0xA36D02F0, 0xC9F3, 0x11CF, kDinputTail);
inline constexpr Iid kGuidKey = make_iid(0x55728220, 0xD33C, 0x11CF, kDinputTail);
inline constexpr Iid kIidIDirectInput8A =
    make_iid(0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00});
inline constexpr Iid kIidIDirectInput8W =
    make_iid(0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00});
inline constexpr Iid kIidIDirectInputDevice8A =
    make_iid(0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79});
inline constexpr Iid kIidIDirectInputDevice8W =
    make_iid(0x54D41081, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79});
inline constexpr Iid kIidIDirectInputDevice7A =
    make_iid(0x57D7C6BC, 0x2356, 0x11D3, {0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE});

// Guest record sizes.
inline constexpr u32 kDevCapsSize = 44;           // DIDEVCAPS
inline constexpr u32 kDeviceInstanceSize = 580;   // DIDEVICEINSTANCEA
inline constexpr u32 kObjectInstanceSize = 316;   // DIDEVICEOBJECTINSTANCEA
inline constexpr u32 kObjectDataSize = 20;        // DIDEVICEOBJECTDATA
inline constexpr u32 kDataFormatSize = 24;        // DIDATAFORMAT
inline constexpr u32 kObjectDataFormatSize = 16;  // DIOBJECTDATAFORMAT

// A method of IDirectInputDevice8A in slot order.
struct DeviceSlot {
  const char* name;
  int argc;
};
inline constexpr u32 kDeviceSlots = 32;
extern const std::array<DeviceSlot, kDeviceSlots> kDeviceMethods;
// The device interface's method list with handlers[i] in slot i (empty: the slot's default).
std::vector<ComMethod> device_methods(const std::array<ComHandler, kDeviceSlots>& handlers);

// What the devices read of the host; tests replace it before polling.
struct InputSources {
  std::function<bool(u8 vk)> key_down;         // ui::key_state
  std::function<void(i32& x, i32& y)> cursor;  // ui::get_cursor_pos
  std::function<i32()> wheel_take;             // mouse_wheel_take
  std::function<u32()> buttons;                // mouse_buttons
};
InputSources& input_sources();

// DirectInput key code -> Windows virtual key, 0 for a code without a key.
const std::array<u8, 256>& dik_to_vk();

// One accepted object of the game's data format.
struct DevObject {
  enum Kind : u32 { kKey = 0, kButton = 1, kAxis = 2 };
  u32 offset;
  Kind kind;
  u32 index;  // scan code, button number, or axis (0 X, 1 Y, 2 wheel)
};

// A DIDEVICEOBJECTDATA record.
struct DevRecord {
  u32 ofs, data, time, sequence, app_data;
};

// The state of one device object.
struct Dev {
  bool is_mouse = false;
  bool acquired = false;
  bool format_set = false;
  bool absolute = false;
  u32 data_size = 0;
  u32 buffer_size = 0;
  i32 sequence = 0;
  std::vector<DevObject> objects;
  std::vector<i32> previous;
  std::deque<DevRecord> queue;
  i32 last_x = 0, last_y = 0;
  bool has_last = false;
  i32 abs_x = 0, abs_y = 0, abs_wheel = 0;
  std::mutex mu;  // guards the format, the property, the previous values and the queue
};

// Whether [addr, addr + size) lies inside the 4 GB guest window.
inline bool guest_range_fits(u32 addr, u64 size) { return u64(addr) + size <= (u64(1) << 32); }

// One value per object of d, read from input_sources() now; the caller holds d.mu.
std::vector<i32> poll(Dev& d);

// Calls init_xinput, then registers dinput8.dll DirectInput8Create.
void init_dinput();

}  // namespace qelt::host
