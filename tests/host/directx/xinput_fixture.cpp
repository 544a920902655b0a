/*
 * Attaches SDL virtual joysticks that stand in for real controllers and calls XInput exports
 * through their import stubs on a guest thread. VirtualPad feeds buttons and axes into SDL and
 * collects the rumble requests that come back, under its own mutex. XInputTest prepares the host
 * once, then gives each test a new guest thread and clears the shared slot and rumble state under
 * g_mu.
 */
#include "tests/host/directx/xinput_fixture.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "host/core.h"
#include "host/kernel32/k32_mem.h"
#include "tests/host/directx/com_fixture.h"

namespace xinput_test {

using qelt::host::g_host;

VirtualPad::VirtualPad(Options options) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = options.mapped ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = options.mapped ? "virtual gamepad" : "virtual joystick";
  // SDL hands this pointer to on_rumble, so the pad must stay at its address while attached.
  desc.userdata = this;
  if (options.rumble) desc.Rumble = on_rumble;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) throw std::runtime_error(SDL_GetError());
  // A device index shifts as joysticks come and go, so the instance id is kept to find this one
  // again in detach.
  id_ = SDL_JoystickGetDeviceInstanceID(index);
  joystick_ = SDL_JoystickOpen(index);
  if (joystick_ == nullptr) throw std::runtime_error(SDL_GetError());
}

VirtualPad::~VirtualPad() { detach(); }

void VirtualPad::detach() {
  // A null joystick_ marks a pad already detached, so the destructor may follow an explicit
  // detach.
  if (joystick_ == nullptr) return;
  SDL_JoystickClose(joystick_);
  joystick_ = nullptr;
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
}

void VirtualPad::set_button(SDL_GameControllerButton button, bool down) {
  SDL_JoystickSetVirtualButton(joystick_, button, down ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualPad::set_axis(SDL_GameControllerAxis axis, Sint16 value) {
  SDL_JoystickSetVirtualAxis(joystick_, axis, value);
}

std::vector<std::pair<Uint16, Uint16>> VirtualPad::rumbles() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rumbles_;
}

int VirtualPad::on_rumble(void* self, Uint16 low, Uint16 high) {
  auto* pad = static_cast<VirtualPad*>(self);
  std::lock_guard<std::mutex> lock(pad->mu_);
  pad->rumbles_.emplace_back(low, high);
  return 0;
}

void XInputTest::SetUpTestSuite() {
  // gtest runs this once for each fixture class derived from XInputTest, so the flag keeps the
  // initialisation to one run.
  static std::once_flag once;
  std::call_once(once, [] {
    com_test::ensure_host();
    qelt::host::init_xinput();
  });
}

void XInputTest::SetUp() {
  thread_.emplace(*g_host, 0x10000);
  std::lock_guard<std::mutex> lock(qelt::host::g_mu);
  qelt::host::g_slot = {};
  qelt::host::g_rumble = {};
}

u32 XInputTest::call(const char* name, std::vector<u32> args) {
  const u32 stub = g_host->import_stub("xinput1_3.dll", name);
  EXPECT_NE(stub, 0u) << name;
  const qelt::cpu::Result r = thread_->call_n(stub, args.data(), args.size());
  EXPECT_EQ(r.kind, 0u) << name;
  return r.value;
}

u32 XInputTest::record() {
  // One block serves the whole test: a later call clears what an earlier one returned, so read
  // results first.
  if (record_ == 0) record_ = qelt::host::hp_alloc_default(32);
  std::memset(g_host->base + u64(record_), 0, 32);
  return record_;
}

qelt::host::XInputRumble XInputTest::rumble_record(u32 user) {
  std::lock_guard<std::mutex> lock(qelt::host::g_mu);
  return qelt::host::g_rumble[user];
}

}  // namespace xinput_test
