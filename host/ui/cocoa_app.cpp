#include "host/ui/cocoa.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/ui/cocoa_fps.h"
#include "host/ui/cocoa_settings.h"
#include "plat/display.h"
#include "plat/host_thread.h"
#include "plat/thread_name.h"
#include "plat/ui_app.h"

namespace qelt::host::ui {

namespace {

constexpr double kTickSeconds = 0.5;

// Written by run_app before the guest thread exists.
std::atomic<bool> g_headless{true};

bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Without any of these SDL would look for a console video driver, which a desktop program must not take.
bool have_display() { return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER"); }

bool start_video() {
  if (!have_display()) {
    logf("[ui] no display (DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER unset): running without windows");
    return false;
  }
  std::string error;
  if (!plat::ui_app::start_video(error)) {
    logf("[ui] cannot start the video system: %s; running without windows", error.c_str());
    return false;
  }
  return true;
}

[[noreturn]] void quit() { terminate_process(0); }

}  // namespace

void run_app(bool headless, std::function<int()> boot) {
  if (headless) terminate_process(boot());

  const bool video = start_video();
  if (video) {
    g_headless.store(false);
    plat::fill_display_info();
  }
  FpsOverlay fps;  // lives as long as the process: run_app never returns
  setup_graphics();
  plat::ui_app::catch_quit_signals(quit);
  plat::start_host_thread(cpu::kGuestHostStackSize, [boot = std::move(boot)] {
    plat::set_thread_name("guest-main");
    terminate_process(boot());
  }).detach();
  plat::ui_app::run(quit, kTickSeconds, [&fps] { fps.tick(); });
}

void run_on_main(const std::function<void()>& fn) {
  if (headless())
    fn();
  else
    plat::ui_app::post_and_wait(fn);
}

void run_on_main_async(std::function<void()> fn) {
  if (headless())
    fn();
  else
    plat::ui_app::post(std::move(fn));
}

bool headless() { return g_headless.load(); }

double display_scale() { return 1.0; }

}  // namespace qelt::host::ui
