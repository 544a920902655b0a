// Runs the application shell with the boot named on the command line; the boot reports on standard output
// ("before-exit" comes from the before-exit hook, "[probe] boot runs" on standard error once a waiting boot runs):
//   exit N        returns N
//   state         headless() and the display modes, before run_app and in the boot
//   headless-run  run_app(true): the boot on the calling thread, returning 5
//   on-main       run_on_main from the boot, nested inside itself, and before run_app
//   fifo          async posts and a synchronous one from the boot keep their order
//   exception     what the function throws on the UI thread reaches the caller
//   many          10,000 calls from four threads
//   events        pushes a plain q key-down, then a Ctrl+Q key-down, and waits; a handler reports what it saw
//   sdl-quit      pushes SDL_QUIT and waits
//   wait          waits; slow-hook: waits, and the before-exit hook never returns
#include <SDL2/SDL.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/core.h"
#include "host/ui/cocoa.h"
#include "plat/display.h"
#include "plat/ui_app.h"

namespace ui = qelt::host::ui;

namespace {

std::thread::id g_main;
bool g_slow_hook = false;

bool on_main_thread() { return std::this_thread::get_id() == g_main; }

[[noreturn]] void wait_forever() {
  std::fprintf(stderr, "[probe] boot runs\n");
  for (;;) pause();
}

void before_exit() {
  std::printf("before-exit\n");
  std::fprintf(stderr, "[probe] before-exit\n");
  while (g_slow_hook) pause();
}

void print_mode(const char* what, const plat::DisplayMode& m) {
  std::printf("%s %dx%d@%d\n", what, m.width, m.height, m.refresh_hz);
}

void push_key(SDL_Keycode sym, Uint16 mod) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

int boot_state() {
  std::printf("boot headless=%d\n", int(ui::headless()));
  const plat::DisplayInfo info = plat::display_info();
  for (const plat::DisplayMode& m : info.modes) print_mode("mode", m);
  if (info.current) print_mode("current", *info.current);
  return 0;
}

int boot_on_main() {
  bool outer_on_main = false, inner_on_main = false, inner_inline = false;
  ui::run_on_main([&] {
    outer_on_main = on_main_thread();
    bool inner_done = false;
    ui::run_on_main([&] {
      inner_on_main = on_main_thread();
      inner_done = true;
    });
    inner_inline = inner_done;
  });
  std::printf("outer on main=%d\ninner on main=%d inline=%d\n", int(outer_on_main), int(inner_on_main),
              int(inner_inline));
  return 0;
}

int boot_fifo() {
  std::string order;
  for (char c : std::string("abc")) ui::run_on_main_async([&order, c] { order += c; });
  ui::run_on_main([&] {
    order += 'd';
    ui::run_on_main_async([&order] { order += 'f'; });  // from the UI thread: queued, not run at once
    order += 'e';
  });
  ui::run_on_main([] {});
  std::printf("order %s\n", order.c_str());
  return 0;
}

int boot_exception() {
  try {
    ui::run_on_main([] { throw std::runtime_error("thrown on the UI thread"); });
    std::printf("nothing thrown\n");
  } catch (const std::runtime_error& e) {
    std::printf("caught: %s\n", e.what());
  }
  int after = 0;
  ui::run_on_main([&] { after = 1; });
  std::printf("after=%d\n", after);
  return 0;
}

int boot_many() {
  constexpr int kThreads = 4, kCalls = 2500;
  long calls = 0;  // touched on the UI thread only
  std::atomic<int> off_main{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i)
        ui::run_on_main([&] {
          if (!on_main_thread()) off_main++;
          calls++;
        });
    });
  for (std::thread& t : threads) t.join();
  long total = 0;
  ui::run_on_main([&] { total = calls; });
  std::printf("calls %ld off main %d\n", total, off_main.load());
  return 0;
}

int boot_events() {
  plat::ui_app::add_event_handler([](const SDL_Event& e) {
    if (e.type == SDL_KEYDOWN) std::printf("handler key %d mod %d\n", int(e.key.keysym.sym), int(e.key.keysym.mod));
  });
  push_key(SDLK_q, KMOD_NONE);
  push_key(SDLK_q, KMOD_LCTRL);
  wait_forever();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string scenario = argv[1];
  g_main = std::this_thread::get_id();
  g_slow_hook = scenario == "slow-hook";
  qelt::host::g_before_exit = before_exit;

  if (scenario == "exit" && argc > 2) {
    const int code = std::atoi(argv[2]);
    ui::run_app(false, [code] { return code; });
  }
  if (scenario == "state") {
    std::printf("before headless=%d\n", int(ui::headless()));
    ui::run_app(false, boot_state);
  }
  if (scenario == "headless-run") {
    ui::run_app(true, [] {
      std::printf("boot on caller=%d headless=%d\n", int(on_main_thread()), int(ui::headless()));
      return 5;
    });
  }
  if (scenario == "on-main") {
    std::thread::id ran_on;
    ui::run_on_main([&] { ran_on = std::this_thread::get_id(); });
    std::printf("before run_app on caller=%d\n", int(ran_on == g_main));
    ui::run_app(false, boot_on_main);
  }
  if (scenario == "fifo") ui::run_app(false, boot_fifo);
  if (scenario == "exception") ui::run_app(false, boot_exception);
  if (scenario == "many") ui::run_app(false, boot_many);
  if (scenario == "events") ui::run_app(false, boot_events);
  if (scenario == "sdl-quit") {
    ui::run_app(false, [] {
      SDL_Event e{};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
      wait_forever();
      return 1;
    });
  }
  if (scenario == "wait" || scenario == "slow-hook") {
    ui::run_app(false, [] {
      wait_forever();
      return 1;
    });
  }
  std::fprintf(stderr, "probe: unknown scenario %s\n", scenario.c_str());
  return 2;
}
