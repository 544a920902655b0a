// Guest windows with native windows under the application shell and SDL's offscreen driver: the title the
// default window procedure sets, a close event waking the creator's GetMessageA, and destruction.
#include <SDL2/SDL.h>

#include <mutex>
#include <thread>

#include "host/kernel32/k32_mem.h"
#include "host/ui/cocoa.h"
#include "host/ui/cocoa_window.h"
#include "plat/ui_window.h"
#include "tests/host/ui/user32_fixture.h"

namespace user32_test {
namespace {

namespace sdl = plat::ui_window;
namespace ui = qelt::host::ui;

std::shared_ptr<ui::NativeWin> native_of(u32 hwnd) {
  std::lock_guard lock(host::g_umu);
  auto it = host::g_windows.find(hwnd);
  return it == host::g_windows.end() ? nullptr : it->second->native;
}

std::string sdl_title(const std::shared_ptr<ui::NativeWin>& win) {
  std::string title;
  ui::run_on_main([&] { title = sdl::title(win->window); });
  return title;
}

TEST(User32Native, TitleCloseEventAndDestruction) {
  static std::once_flag heap;
  std::call_once(heap, [] { host::init_k32_mem(); });
  Guest g;
  register_class(g, "Native");
  const u32 hwnd = create(g, "Native", kWsVisible);
  const u32 child = create(g, "Native", kWsChild | kWsVisible, 0, 0, 10, 10, hwnd);
  user32_guest::take_seen();
  const std::shared_ptr<ui::NativeWin> native = native_of(hwnd);
  ASSERT_TRUE(native);
  EXPECT_EQ(host::ui_native_metal_layer(hwnd), ui::metal_layer(native));
  EXPECT_EQ(native_of(child), nullptr);
  EXPECT_EQ(host::ui_native_metal_layer(child), nullptr);
  EXPECT_EQ(sdl_title(native), "title");
  bool shown = false;
  ui::run_on_main([&] { shown = sdl::shown(native->window); });
  EXPECT_TRUE(shown);

  EXPECT_EQ(g.call("user32.dll", "DefWindowProcA", {hwnd, WM_SETTEXT, 0, g.ansi("renamed")}), 1u);
  EXPECT_EQ(sdl_title(native), "renamed");

  // The creator waits; a close event pushed from another thread wakes it.
  std::thread pusher([&] {
    ui::run_on_main([&] {
      SDL_Event e{};
      e.type = SDL_WINDOWEVENT;
      e.window.event = SDL_WINDOWEVENT_CLOSE;
      e.window.windowID = sdl::id(native->window);
      SDL_PushEvent(&e);
    });
  });
  EXPECT_EQ(g.call("user32.dll", "GetMessageA", {g.word_at(), 0, 0, 0}), 1u);
  pusher.join();
  const host::Msg m = read_msg(g);
  EXPECT_EQ(m.hwnd, hwnd);
  EXPECT_EQ(m.message, WM_CLOSE);

  stderr_lines([&] { EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {hwnd}), 1u); });
  EXPECT_TRUE(native->destroyed);
  EXPECT_EQ(host::ui_native_metal_layer(hwnd), nullptr);
}

}  // namespace
}  // namespace user32_test
