// SDL's virtual joysticks as game controllers, and a guest thread that calls the xinput1_3.dll exports
// through their stubs on the DirectX tests' Host.
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "cpu/thread.h"
#include "host/directx/xinput.h"

namespace xinput_test {

// A virtual joystick, attached from construction until detach or destruction. Mapped, it is of type
// GAMECONTROLLER with every button and axis, and SDL maps its button and axis i to the controller's button
// and axis i; unmapped, SDL gives it no gamepad mapping.
class VirtualPad {
 public:
  struct Options {
    bool mapped = true;
    bool rumble = true;  // a Rumble callback that records what it is sent
  };
  VirtualPad() : VirtualPad(Options{}) {}
  explicit VirtualPad(Options options);
  ~VirtualPad();
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  SDL_JoystickID id() const { return id_; }
  void detach();
  void set_button(SDL_GameControllerButton button, bool down);
  void set_axis(SDL_GameControllerAxis axis, Sint16 value);
  // Each (low, high) the Rumble callback was sent, in order.
  std::vector<std::pair<Uint16, Uint16>> rumbles() const;

 private:
  static int on_rumble(void* self, Uint16 low, Uint16 high);

  SDL_JoystickID id_ = -1;
  SDL_Joystick* joystick_ = nullptr;
  mutable std::mutex mu_;
  std::vector<std::pair<Uint16, Uint16>> rumbles_;
};

// XInput registered once per process; each test starts with every user's slot and rumble record empty.
class XInputTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  // Calls xinput1_3.dll!name with stdcall arguments on a guest thread; its EAX.
  u32 call(const char* name, std::vector<u32> args);
  // A zeroed guest block for the exports' records.
  u32 record();
  // A copy of the user's rumble record, taken under g_mu.
  static qelt::host::XInputRumble rumble_record(u32 user);

 private:
  std::optional<qelt::cpu::Thread> thread_;
  u32 record_ = 0;
};

}  // namespace xinput_test
