/*
 * Answers XInput calls from the connected game controllers and gathers mouse input for other
 * callers. A call names a user, pad() turns that number into a controller, and the result goes
 * field by field into guest memory. Two records per user outlive the calls, the last gamepad
 * reported and the motors' state, and g_mu guards both. The wheel takes its own path: the watch
 * adds to an atomic sum that a take empties. init_xinput comes first, since it starts the sources
 * and registers the exports.
 */
#include "host/directx/xinput.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/def.h"
#include "host/win_error.h"
#include "plat/mouse.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

// Starts zeroed, so a controller first read at rest compares equal and keeps packet 0.
std::array<XInputSlot, kXInputUsers> g_slot{};
std::array<XInputRumble, kXInputUsers> g_rumble{};
std::mutex g_mu;
std::atomic<i32> g_wheel{0};

namespace {

constexpr const char* kDll = "xinput1_3.dll";

struct ButtonRow {
  u32 pad;
  u16 xinput;
};

constexpr ButtonRow kButtons[] = {
    {plat::gamepad::kDpadUp, 0x0001},      {plat::gamepad::kDpadDown, 0x0002},
    {plat::gamepad::kDpadLeft, 0x0004},    {plat::gamepad::kDpadRight, 0x0008},
    {plat::gamepad::kMenu, 0x0010},        {plat::gamepad::kOptions, 0x0020},
    {plat::gamepad::kLeftStick, 0x0040},   {plat::gamepad::kRightStick, 0x0080},
    {plat::gamepad::kLeftShoulder, 0x0100}, {plat::gamepad::kRightShoulder, 0x0200},
    {plat::gamepad::kA, 0x1000},           {plat::gamepad::kB, 0x2000},
    {plat::gamepad::kX, 0x4000},           {plat::gamepad::kY, 0x8000},
};

XInputGamepad to_xinput(const plat::gamepad::State& s) {
  XInputGamepad g{};
  for (const ButtonRow& row : kButtons)
    if (s.buttons & row.pad) g.buttons |= row.xinput;
  g.left_trigger = trigger_byte(s.left_trigger);
  g.right_trigger = trigger_byte(s.right_trigger);
  g.thumb_lx = thumb_axis(s.left_x);
  g.thumb_ly = thumb_axis(s.left_y);
  g.thumb_rx = thumb_axis(s.right_x);
  g.thumb_ry = thumb_axis(s.right_y);
  return g;
}

// XINPUT_GAMEPAD at addr.
void put_gamepad(cpu::Thread& t, u32 addr, const XInputGamepad& g) {
  recomp::st16(t.ctx, addr, g.buttons);
  recomp::st8(t.ctx, addr + 2, g.left_trigger);
  recomp::st8(t.ctx, addr + 3, g.right_trigger);
  recomp::st16(t.ctx, addr + 4, u16(g.thumb_lx));
  recomp::st16(t.ctx, addr + 6, u16(g.thumb_ly));
  recomp::st16(t.ctx, addr + 8, u16(g.thumb_rx));
  recomp::st16(t.ctx, addr + 10, u16(g.thumb_ry));
}

// XInputGetState(user, XINPUT_STATE*)
u32 get_state(cpu::Thread& t, u32 user, u32 out) {
  if (user >= kXInputUsers || out == 0) return ERROR_INVALID_PARAMETER;
  const std::optional<plat::gamepad::Id> p = pad(user);
  if (!p) return ERROR_DEVICE_NOT_CONNECTED;
  const std::optional<plat::gamepad::State> s = plat::gamepad::read(*p);
  if (!s) return ERROR_DEVICE_NOT_CONNECTED;
  const XInputGamepad now = to_xinput(*s);
  XInputSlot slot;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    XInputSlot& kept = g_slot[user];
    // A bytewise compare works because the record's fields fill its 12 bytes without padding. The
    // packet number moves only on a difference, so a game can skip input it has already handled.
    if (std::memcmp(&kept.last, &now, sizeof now) != 0) {
      kept.last = now;
      kept.packet++;
    }
    // The copy lets the guest stores below run without the lock, with packet and gamepad from the
    // same moment.
    slot = kept;
  }
  recomp::st32(t.ctx, out, slot.packet);
  put_gamepad(t, out + 4, slot.last);
  return ERROR_SUCCESS;
}

// XInputSetState(user, XINPUT_VIBRATION*)
u32 set_state(cpu::Thread& t, u32 user, u32 vibration) {
  if (user >= kXInputUsers || vibration == 0) return ERROR_INVALID_PARAMETER;
  const std::optional<plat::gamepad::Id> p = pad(user);
  if (!p) return ERROR_DEVICE_NOT_CONNECTED;
  // A controller without motors still counts as success; the vibration record is then not read.
  if (!plat::gamepad::has_rumble(*p)) return ERROR_SUCCESS;
  const u16 left = recomp::ld16(t.ctx, vibration);
  const u16 right = recomp::ld16(t.ctx, vibration + 2);
  std::lock_guard<std::mutex> lock(g_mu);
  set_motor(user, *p, left, right);
  return ERROR_SUCCESS;
}

// XInputGetCapabilities(user, flags, XINPUT_CAPABILITIES*): every control and both motors.
u32 get_capabilities(cpu::Thread& t, u32 user, u32, u32 out) {
  if (user >= kXInputUsers || out == 0) return ERROR_INVALID_PARAMETER;
  if (!pad(user)) return ERROR_DEVICE_NOT_CONNECTED;
  recomp::st8(t.ctx, out, 1);      // Type: XINPUT_DEVTYPE_GAMEPAD
  recomp::st8(t.ctx, out + 1, 1);  // SubType: XINPUT_DEVSUBTYPE_GAMEPAD
  recomp::st16(t.ctx, out + 2, 0);
  const i16 thumb = i16(0xFFC0);
  // The button mask 0xF3FF is the OR of the xinput bits in kButtons; 0x0400 and 0x0800 have no row
  // there. The 12-byte gamepad at offset 4 puts the two motor words at 16 and 18.
  put_gamepad(t, out + 4, {0xF3FF, 0xFF, 0xFF, thumb, thumb, thumb, thumb});
  recomp::st16(t.ctx, out + 16, 0x00FF);
  recomp::st16(t.ctx, out + 18, 0x00FF);
  return ERROR_SUCCESS;
}

// XInputGetBatteryInformation(user, device type, XINPUT_BATTERY_INFORMATION*): no battery is ever known.
u32 get_battery_information(cpu::Thread&, u32 user, u32, u32 out) {
  return user < kXInputUsers && out != 0 ? ERROR_DEVICE_NOT_CONNECTED : ERROR_INVALID_PARAMETER;
}

// Half a notch adds 60. The atomic add loses no movement when a take comes in between.
void on_wheel(float notches) { g_wheel.fetch_add(i32(std::lround(notches * 120.0))); }

}  // namespace

void init_xinput() {
  std::string error;
  // Neither failure stops the setup: the exports are registered regardless, and a user without a
  // controller gets ERROR_DEVICE_NOT_CONNECTED.
  if (!plat::mouse::watch_wheel(on_wheel, &error)) logf("[xinput] no scroll wheel: %s", error.c_str());
  if (!plat::gamepad::start(&error)) logf("[xinput] no game controllers: %s", error.c_str());
  def(kDll, "XInputGetState", get_state);
  def(kDll, "XInputSetState", set_state);
  def(kDll, "XInputGetCapabilities", get_capabilities);
  def(kDll, "XInputEnable", [](cpu::Thread&, u32) { return ERROR_SUCCESS; });
  def(kDll, "XInputGetBatteryInformation", get_battery_information);
}

// A user is just a position in the current list, so the controller behind a number can change
// between calls; set_motor compares ids for that reason.
std::optional<plat::gamepad::Id> pad(u32 user) {
  const std::vector<plat::gamepad::Id> pads = plat::gamepad::connected();
  if (user >= pads.size()) return std::nullopt;
  return pads[user];
}

void set_motor(u32 user, plat::gamepad::Id pad, u16 left, u16 right) {
  XInputRumble& r = g_rumble[user];
  const bool running = r.speed[0] != 0 || r.speed[1] != 0;
  if (r.pad != pad) {
    // A controller that went refuses the stop.
    if (r.pad && running) plat::gamepad::rumble(*r.pad, 0, 0, 0);
    // Only after the stop above may the record change hands, as it holds the sole note of the old
    // controller and its speeds.
    r = {{0, 0}, pad};
  }
  if (left != 0 || right != 0) {
    // Speeds are stored only when the controller took them, so a refused start leaves the previous
    // record and a refused stop is tried again on the next zero call.
    if (plat::gamepad::rumble(pad, left, right, kRumbleMs)) r.speed = {left, right};
  } else if (r.speed[0] != 0 || r.speed[1] != 0) {
    if (plat::gamepad::rumble(pad, 0, 0, 0)) r.speed = {0, 0};
  }
}

// Symmetric around 0: -1 gives -32767, never -32768, and 0.5 gives 16384, as lround rounds halves
// away from zero.
i16 thumb_axis(float v) {
  if (v > 1) return 32767;
  if (v < -1) return -32767;
  return i16(std::lround(double(v) * 32767.0));
}

// Expects 0 to 1 and does not clamp; 0.5 gives 127.5, rounded to 128.
u8 trigger_byte(float v) { return u8(std::lround(double(v) * 255.0)); }

i32 mouse_wheel_take() { return g_wheel.exchange(0); }

u32 mouse_buttons() { return plat::mouse::buttons(); }

}  // namespace qelt::host
