// XInputGetState, XInputGetCapabilities and the argument checks of every export, on virtual controllers.
#include <cstring>

#include "host/core.h"
#include "host/directx/xinput.h"
#include "host/win_error.h"
#include "tests/host/directx/xinput_fixture.h"

namespace xinput_test {
namespace {

using qelt::host::ERROR_DEVICE_NOT_CONNECTED;
using qelt::host::ERROR_INVALID_PARAMETER;
using qelt::host::ERROR_SUCCESS;

// Copies the value out of guest memory with memcpy, so addr needs no particular alignment.
template <class T>
T guest(u32 addr) {
  T v;
  std::memcpy(&v, qelt::host::g_host->base + u64(addr), sizeof v);
  return v;
}

// XINPUT_STATE: the packet number, then XINPUT_GAMEPAD.
constexpr u32 kPacket = 0, kButtons = 4, kLeftTrigger = 6, kRightTrigger = 7, kThumbLX = 8, kThumbLY = 10,
              kThumbRX = 12, kThumbRY = 14;

class XInputState : public XInputTest {
 protected:
  // XInputGetState of user 0, which must succeed; the guest address of the state it wrote.
  u32 read_user0() {
    // record() reuses one block, so each read overwrites the state the previous read returned.
    const u32 state = record();
    EXPECT_EQ(call("XInputGetState", {0, state}), ERROR_SUCCESS);
    return state;
  }
};

TEST_F(XInputState, BadArgumentsAreInvalidWithOrWithoutAController) {
  // The argument error must win over ERROR_DEVICE_NOT_CONNECTED, so the cases run once with no pad
  // and once with one at user 0.
  for (const bool attached : {false, true}) {
    std::optional<VirtualPad> pad;
    if (attached) pad.emplace();
    const u32 out = record();
    struct Case {
      const char* name;
      std::vector<u32> args;
    };
    // User 4 is one past the last valid index, 3, and an address of 0 is a null record pointer.
    // Each case has just one of the two wrong.
    const Case cases[] = {
        {"XInputGetState", {4, out}},
        {"XInputGetState", {0, 0}},
        {"XInputSetState", {4, out}},
        {"XInputSetState", {0, 0}},
        {"XInputGetCapabilities", {4, 0, out}},
        {"XInputGetCapabilities", {0, 0, 0}},
        {"XInputGetBatteryInformation", {4, 0, out}},
        {"XInputGetBatteryInformation", {0, 0, 0}},
    };
    for (const Case& c : cases)
      EXPECT_EQ(call(c.name, c.args), ERROR_INVALID_PARAMETER) << c.name << " attached " << attached;
  }
}

TEST_F(XInputState, WithoutAControllerNothingIsConnected) {
  const u32 out = record();
  EXPECT_EQ(call("XInputGetState", {0, out}), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(call("XInputSetState", {0, out}), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(call("XInputGetCapabilities", {0, 0, out}), ERROR_DEVICE_NOT_CONNECTED);
  // XInputEnable names no user, so it is expected to leave 0 in EAX even with nothing connected.
  EXPECT_EQ(call("XInputEnable", {1}), ERROR_SUCCESS);
  // No battery is ever known, with or without a controller.
  for (u32 user = 0; user < 4; user++)
    EXPECT_EQ(call("XInputGetBatteryInformation", {user, 0, out}), ERROR_DEVICE_NOT_CONNECTED);
  VirtualPad pad;
  EXPECT_EQ(call("XInputGetBatteryInformation", {0, 0, out}), ERROR_DEVICE_NOT_CONNECTED);
  // The block still holds the zeros from record(), so no failed call above left anything in its
  // first four bytes.
  EXPECT_EQ(guest<u32>(out), 0u);
}

TEST_F(XInputState, EveryButtonHasItsBit) {
  // The guide and misc buttons have no bit in the XInput word, so pressing them must leave it at
  // 0.
  const struct {
    SDL_GameControllerButton sdl;
    u16 bit;
  } buttons[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
      {SDL_CONTROLLER_BUTTON_START, 0x0010},        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
      {SDL_CONTROLLER_BUTTON_A, 0x1000},            {SDL_CONTROLLER_BUTTON_B, 0x2000},
      {SDL_CONTROLLER_BUTTON_X, 0x4000},            {SDL_CONTROLLER_BUTTON_Y, 0x8000},
      {SDL_CONTROLLER_BUTTON_GUIDE, 0},             {SDL_CONTROLLER_BUTTON_MISC1, 0},
  };
  VirtualPad pad;
  for (const auto& b : buttons) {
    pad.set_button(b.sdl, true);
    EXPECT_EQ(guest<u16>(read_user0() + kButtons), b.bit) << SDL_GameControllerGetStringForButton(b.sdl);
    // The check compares the whole word, so a button left down would add its bit to the next pass.
    pad.set_button(b.sdl, false);
  }
  EXPECT_EQ(guest<u16>(read_user0() + kButtons), 0);
}

TEST_F(XInputState, ThumbsticksAndTriggersConvertAsXInputReportsThem) {
  // A thumb value is clamped to -1 to 1, multiplied by 32767 and rounded: 0.5 gives 16383.5, so
  // 16384, and 1.5 gives 32767. A trigger is multiplied by 255: 0.5 gives 127.5, so 128.
  const struct {
    float value;
    i16 thumb;
    u8 trigger;
  } cases[] = {
      {1.0f, 32767, 255}, {-1.0f, -32767, 0}, {0.5f, 16384, 128}, {-0.5f, -16384, 0},
      {1.5f, 32767, 255}, {-1.5f, -32767, 0}, {0.0f, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qelt::host::thumb_axis(c.value), c.thumb) << c.value;
    // A trigger value lies between 0 and 1, so the trigger column of the other rows is not
    // compared.
    if (c.value >= 0 && c.value <= 1) {
      EXPECT_EQ(qelt::host::trigger_byte(c.value), c.trigger) << c.value;
    }
  }
}

// SDL's axes run from -32768 to 32767, its vertical ones pointing down; its triggers from 0 to 32767.
TEST_F(XInputState, SdlAxisExtremesStayInXInputsRange) {
  // XInput's vertical axes point up, so the sign of SDL's y values is turned. The lowest input,
  // -32768, must become 32767 there, as 32768 does not fit an i16, and -32767 on the horizontal
  // axes, which keeps the range symmetric.
  const struct {
    SDL_GameControllerAxis axis;
    Sint16 value;
    u32 field;
    i32 expected;
  } cases[] = {
      {SDL_CONTROLLER_AXIS_LEFTX, -32768, kThumbLX, -32767},  {SDL_CONTROLLER_AXIS_LEFTX, 32767, kThumbLX, 32767},
      {SDL_CONTROLLER_AXIS_LEFTY, -32768, kThumbLY, 32767},   {SDL_CONTROLLER_AXIS_LEFTY, 32767, kThumbLY, -32767},
      {SDL_CONTROLLER_AXIS_RIGHTX, -32768, kThumbRX, -32767}, {SDL_CONTROLLER_AXIS_RIGHTY, -32768, kThumbRY, 32767},
      {SDL_CONTROLLER_AXIS_RIGHTY, 32767, kThumbRY, -32767},
  };
  VirtualPad pad;
  for (const auto& c : cases) {
    pad.set_axis(c.axis, c.value);
    EXPECT_EQ(guest<i16>(read_user0() + c.field), c.expected)
        << SDL_GameControllerGetStringForAxis(c.axis) << " " << c.value;
    pad.set_axis(c.axis, 0);
  }
  // A virtual controller's trigger axis spans SDL's whole range, which SDL maps onto 0 to 32767.
  for (const auto& [axis, field] : {std::pair{SDL_CONTROLLER_AXIS_TRIGGERLEFT, kLeftTrigger},
                                    std::pair{SDL_CONTROLLER_AXIS_TRIGGERRIGHT, kRightTrigger}}) {
    // Fully pulled is 32767 and released is -32768. An axis at 0 would be about half pulled, which
    // is why the second check does not use 0.
    pad.set_axis(axis, 32767);
    EXPECT_EQ(guest<u8>(read_user0() + field), 255);
    pad.set_axis(axis, -32768);
    EXPECT_EQ(guest<u8>(read_user0() + field), 0);
  }
}

TEST_F(XInputState, ThePacketNumberMovesOnlyWithAChange) {
  VirtualPad pad;
  // The starting number is not assumed; the later checks are relative to it. It is copied out here
  // because the next read reuses the block.
  const u32 first = guest<u32>(read_user0() + kPacket);
  EXPECT_EQ(guest<u32>(read_user0() + kPacket), first);
  pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 20000);
  // The number and the thumb value are checked on the same read, so they belong to one packet.
  // Moving the axis raises the number by one, and the further read below, with nothing changed,
  // must not raise it again.
  const u32 state = read_user0();
  EXPECT_EQ(guest<u32>(state + kPacket), first + 1);
  EXPECT_EQ(guest<i16>(state + kThumbRX), qelt::host::thumb_axis(20000 / 32767.0f));
  EXPECT_EQ(guest<u32>(read_user0() + kPacket), first + 1);
}

TEST_F(XInputState, UsersCountOnlyMappedControllers) {
  // The unmapped joystick is attached first, so counting it would make it user 0. The Y button,
  // bit 0x8000, is down on the gamepad alone and shows which of the two answers.
  VirtualPad joystick({.mapped = false});
  VirtualPad gamepad;
  gamepad.set_button(SDL_CONTROLLER_BUTTON_Y, true);
  EXPECT_EQ(guest<u16>(read_user0() + kButtons), 0x8000);
  EXPECT_EQ(call("XInputGetState", {1, record()}), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(call("XInputGetCapabilities", {1, 0, record()}), ERROR_DEVICE_NOT_CONNECTED);
  // The next mapped controller becomes user 1.
  VirtualPad second;
  EXPECT_EQ(call("XInputGetState", {1, record()}), ERROR_SUCCESS);
  // With a single mapped controller left, user 1 must be empty again: the second pad does not hold
  // on to the number it had.
  gamepad.detach();
  EXPECT_EQ(call("XInputGetState", {1, record()}), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(XInputState, CapabilitiesOfferEveryControlAndBothMotors) {
  VirtualPad pad;
  const u32 caps = record();
  // The checks below mean nothing without a filled record, so a failure here ends the test.
  ASSERT_EQ(call("XInputGetCapabilities", {0, 0, caps}), ERROR_SUCCESS);
  EXPECT_EQ(guest<u8>(caps + 0), 1);     // Type: gamepad
  EXPECT_EQ(guest<u8>(caps + 1), 1);     // SubType: gamepad
  EXPECT_EQ(guest<u16>(caps + 2), 0);    // Flags
  // The mask joins the fourteen button bits checked in EveryButtonHasItsBit: 0x00FF, 0x0300 and
  // 0xF000 make 0xF3FF. The two bits missing, 0x0400 and 0x0800, belong to no button there.
  EXPECT_EQ(guest<u16>(caps + 4), 0xF3FF);
  EXPECT_EQ(guest<u8>(caps + 6), 0xFF);
  EXPECT_EQ(guest<u8>(caps + 7), 0xFF);
  // The gamepad part starts at offset 4, as in the state record, so the four thumb fields are at
  // 8, 10, 12 and 14 in both.
  for (u32 thumb = 8; thumb < 16; thumb += 2) EXPECT_EQ(guest<u16>(caps + thumb), 0xFFC0) << thumb;
  // The two motor speeds follow the gamepad part, 16 bits each, and end the record at 20 bytes.
  EXPECT_EQ(guest<u16>(caps + 16), 0x00FF);
  EXPECT_EQ(guest<u16>(caps + 18), 0x00FF);
  EXPECT_EQ(guest<u32>(caps + 20), 0u);  // nothing beyond the record
}

}  // namespace
}  // namespace xinput_test
