/*
 * Tracks SDL game controllers by instance id and reports their buttons, sticks, triggers and
 * rumble. After start, connected() is what opens pads and closes unplugged ones; read and the
 * rumble calls only look up pads it has already opened. One mutex guards the map across all of
 * them.
 */
#include "plat/gamepad.h"

#include <SDL2/SDL.h>

#include <map>
#include <mutex>

#include "plat/sdl_start.h"

namespace plat::gamepad {

namespace {

struct ButtonRow {
  SDL_GameControllerButton sdl;
  Button bit;
};

constexpr ButtonRow kButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, kA},
    {SDL_CONTROLLER_BUTTON_B, kB},
    {SDL_CONTROLLER_BUTTON_X, kX},
    {SDL_CONTROLLER_BUTTON_Y, kY},
    {SDL_CONTROLLER_BUTTON_START, kMenu},
    {SDL_CONTROLLER_BUTTON_BACK, kOptions},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kLeftStick},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kRightStick},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kRightShoulder},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kDpadRight},
};

// The open controllers by identity; the lock is taken before SDL's joystick lock.
std::mutex g_mu;
std::map<Id, SDL_GameController*> g_open;

SDL_GameController* open_pad(Id pad) {
  const auto it = g_open.find(pad);
  return it == g_open.end() ? nullptr : it->second;
}

// SDL axes run from -32768 to 32767, so full positive travel gives exactly 1 and full negative
// travel slightly less than -1.
float axis(SDL_GameController* c, SDL_GameControllerAxis a) { return SDL_GameControllerGetAxis(c, a) / 32767.0f; }

}  // namespace

bool start(std::string* error) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Without this hint SDL drops controller input while the application has no focused window.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  return sdl_start(SDL_INIT_GAMECONTROLLER, error);
}

std::vector<Id> connected() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<Id> pads;
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return pads;
  // Refreshes the attached state here, so the check below doesn't depend on an event loop having
  // run.
  SDL_GameControllerUpdate();
  for (auto it = g_open.begin(); it != g_open.end();) {
    if (SDL_GameControllerGetAttached(it->second)) {
      ++it;
      continue;
    }
    // Closed before its entry goes, since the map holds the only pointer kept here. A pad plugged
    // in again gets a new instance id.
    SDL_GameControllerClose(it->second);
    it = g_open.erase(it);
  }
  // Device indices hold still while SDL's joystick lock is held.
  SDL_LockJoysticks();
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i)) continue;
    const Id pad = SDL_JoystickGetDeviceInstanceID(i);
    if (pad < 0) continue;
    // Opened once per id: SDL counts repeated opens, and the single close above would not balance
    // a second one.
    if (g_open.count(pad) == 0) {
      SDL_GameController* c = SDL_GameControllerOpen(i);
      // A pad that fails to open is left out of the result and tried again on the next call.
      if (c == nullptr) continue;
      g_open.emplace(pad, c);
    }
    pads.push_back(pad);
  }
  SDL_UnlockJoysticks();
  return pads;
}

// Values date from SDL's last update, as none is made here. A pad unplugged since the last
// connected() is still in the map, so it yields a State, not nullopt.
std::optional<State> read(Id pad) {
  std::lock_guard<std::mutex> lock(g_mu);
  SDL_GameController* c = open_pad(pad);
  if (c == nullptr) return std::nullopt;
  State s;
  // One consistent reading, not half of an update the UI thread's event pump makes.
  SDL_LockJoysticks();
  for (const ButtonRow& row : kButtons)
    if (SDL_GameControllerGetButton(c, row.sdl)) s.buttons |= row.bit;
  // SDL's vertical axes point down.
  s.left_x = axis(c, SDL_CONTROLLER_AXIS_LEFTX);
  // Negated so that up is positive: a raw -32768 becomes just over 1.
  s.left_y = -axis(c, SDL_CONTROLLER_AXIS_LEFTY);
  s.right_x = axis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  s.right_y = -axis(c, SDL_CONTROLLER_AXIS_RIGHTY);
  s.left_trigger = axis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  s.right_trigger = axis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  SDL_UnlockJoysticks();
  return s;
}

bool has_rumble(Id pad) {
  std::lock_guard<std::mutex> lock(g_mu);
  SDL_GameController* c = open_pad(pad);
  return c != nullptr && SDL_GameControllerHasRumble(c);
}

// A new call replaces the rumble still running, and zero for both strengths stops it.
bool rumble(Id pad, std::uint16_t low, std::uint16_t high, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_mu);
  SDL_GameController* c = open_pad(pad);
  return c != nullptr && SDL_GameControllerRumble(c, low, high, ms) == 0;
}

}  // namespace plat::gamepad
