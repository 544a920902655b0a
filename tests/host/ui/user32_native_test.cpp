// Guest windows with native windows under the application shell and SDL's offscreen driver: the title the
// default window procedure sets, a close event waking the creator's GetMessageA, destruction, the geometry
// following the native window, the cursor's visibility and the display's mode.
#include <SDL2/SDL.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "d3d9metal/direct3d9.h"
#include "host/d3d9_services.h"
#include "host/kernel32/k32_mem.h"
#include "host/ui/cocoa.h"
#include "host/ui/cocoa_window.h"
#include "plat/ui_window.h"
#include "tests/host/ui/user32_fixture.h"

namespace user32_test {
namespace {

namespace sdl = plat::ui_window;
namespace ui = qelt::host::ui;

// Drives guest windows through the user32 stubs and compares what the guest sees with the SDL
// window behind each record. A test creates a window, fetches its native half from g_windows under
// g_umu, then reads SDL's own state inside run_on_main so that SDL is touched on the UI thread.
// Results come back through variables captured by reference, which works because run_on_main
// returns after its closure has run. The lock is held just for the lookup, so it is free again
// when a stub or the UI thread needs it.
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

// The process heap, for the creation's strings: once per process.
void init_heap() {
  static std::once_flag heap;
  std::call_once(heap, [] { host::init_k32_mem(); });
}

TEST(User32Native, TitleCloseEventAndDestruction) {
  init_heap();
  Guest g;
  register_class(g, "Native");
  const u32 hwnd = create(g, "Native", kWsVisible);
  // A child gets a record but no native window, so the lookup and the layer resolver both give
  // null for it below.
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
    // The event is pushed on the UI thread, where the window's id is read too. GetMessageA may
    // start before or after the push, and both orders have to deliver the message.
    ui::run_on_main([&] {
      SDL_Event e{};
      e.type = SDL_WINDOWEVENT;
      e.window.event = SDL_WINDOWEVENT_CLOSE;
      e.window.windowID = sdl::id(native->window);
      SDL_PushEvent(&e);
    });
  });
  // With a zero window and a zero range nothing is filtered out, so this also checks that creation
  // and renaming left no message queued ahead of the close.
  EXPECT_EQ(g.call("user32.dll", "GetMessageA", {g.word_at(), 0, 0, 0}), 1u);
  pusher.join();
  const host::Msg m = read_msg(g);
  EXPECT_EQ(m.hwnd, hwnd);
  EXPECT_EQ(m.message, WM_CLOSE);

  stderr_lines([&] { EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {hwnd}), 1u); });
  // The test's own shared_ptr keeps the native object readable after the record has let go of it.
  EXPECT_TRUE(native->destroyed);
  EXPECT_EQ(host::ui_native_metal_layer(hwnd), nullptr);
}

TEST(User32Native, GeometryFollowsTheNativeWindowAndTheCursorState) {
  init_heap();
  Guest g;
  register_class(g, "Geometry");
  const u32 hwnd = create(g, "Geometry", kWsVisible, 100, 100, 640, 480);
  user32_guest::take_seen();
  const std::shared_ptr<ui::NativeWin> native = native_of(hwnd);
  ASSERT_TRUE(native);
  const u32 rect = g.word_at() + 0x100;
  // Right and bottom are edges, not sizes: a window at 100, 100 of 640 x 480 reads 100, 100, 740,
  // 580.
  const auto rect_is = [&](i32 l, i32 t, i32 r, i32 b) {
    const i32* v = reinterpret_cast<const i32*>(host::guest(rect));
    return v[0] == l && v[1] == t && v[2] == r && v[3] == b;
  };
  EXPECT_EQ(g.call("user32.dll", "GetWindowRect", {hwnd, rect}), 1u);
  EXPECT_TRUE(rect_is(100, 100, 740, 580));
  // The first two words of the rectangle now serve as a POINT. Client point 10, 10 becomes 110,
  // 110, so the client area starts at the window's own origin, with no frame between.
  recomp::st32(g.thread().ctx, rect, 10);
  recomp::st32(g.thread().ctx, rect + 4, 10);
  EXPECT_EQ(g.call("user32.dll", "ClientToScreen", {hwnd, rect}), 1u);
  EXPECT_EQ(recomp::ld32(g.thread().ctx, rect), 110u);
  EXPECT_EQ(recomp::ld32(g.thread().ctx, rect + 4), 110u);

  // The flag makes the call ignore the zero position. The origin stays 100, 100 and the edges move
  // to 100 + 800 and 100 + 600.
  EXPECT_EQ(g.call("user32.dll", "SetWindowPos", {hwnd, 0, 0, 0, 800, 600, 2 /* SWP_NOMOVE */}), 1u);
  EXPECT_EQ(g.call("user32.dll", "GetWindowRect", {hwnd, rect}), 1u);
  EXPECT_TRUE(rect_is(100, 100, 900, 700));
  sdl::Rect content;
  ui::run_on_main([&] { content = sdl::content(native->window); });
  EXPECT_EQ(content.w, 800);
  EXPECT_EQ(content.h, 600);
  EXPECT_EQ(g.call("user32.dll", "GetClientRect", {hwnd, rect}), 1u);
  EXPECT_TRUE(rect_is(0, 0, 800, 600));

  // The cursor count, and SDL's cursor once the UI thread ran the queued changes.
  const auto sdl_cursor = [] {
    // Starts at -1, which is neither SDL_DISABLE nor SDL_ENABLE, so a closure that did not run
    // cannot pass for an answer.
    int shown = -1;
    ui::run_on_main([&] { shown = SDL_ShowCursor(SDL_QUERY); });
    return shown;
  };
  // The count starts at 0 and the cursor shows while it is 0 or more. The steps depend on their
  // order: after two hides in a row it is -2, so the next show gives -1 and the cursor is still
  // hidden, and the one after reaches 0 and brings it back.
  const struct {
    u32 show;
    i32 count;
    int sdl;
  } steps[] = {{0, -1, SDL_DISABLE}, {1, 0, SDL_ENABLE}, {0, -1, SDL_DISABLE}, {0, -2, SDL_DISABLE},
               {1, -1, SDL_DISABLE}, {1, 0, SDL_ENABLE}};
  for (const auto& s : steps) {
    EXPECT_EQ(i32(g.call("user32.dll", "ShowCursor", {s.show})), s.count);
    EXPECT_EQ(sdl_cursor(), s.sdl) << s.count;
  }

  // The display: offscreen's desktop of 1024 x 768 is the screen; the current display setting is the
  // adapter's current mode.
  EXPECT_EQ(g.call("user32.dll", "GetSystemMetrics", {0}), 1024u);
  EXPECT_EQ(g.call("user32.dll", "GetSystemMetrics", {1}), 768u);
  d3d9metal::IDirect3D9* d3d = d3d9metal::Create();
  d3d9metal::D3DDISPLAYMODE current{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &current), 0);
  d3d->Release();
  EXPECT_EQ(host::d3d9_host_modes().front(), std::make_pair(current.Width, current.Height));
  // Lies 0x100 past the rectangle, so the two do not overlap. 0x9C is the size of a DEVMODEA,
  // whose width and height are at 0x6C and 0x70.
  const u32 dm = g.word_at() + 0x200;
  std::memset(host::guest(dm), 0, 0x9C);
  // Mode number 0xFFFFFFFF is ENUM_CURRENT_SETTINGS, which asks for the mode in use and not for an
  // entry of the list.
  EXPECT_EQ(g.call("user32.dll", "EnumDisplaySettingsA", {0, 0xFFFFFFFF, dm}), 1u);
  EXPECT_EQ(recomp::ld32(g.thread().ctx, dm + 0x6C), current.Width);
  EXPECT_EQ(recomp::ld32(g.thread().ctx, dm + 0x70), current.Height);

  stderr_lines([&] { EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {hwnd}), 1u); });
}

}  // namespace
}  // namespace user32_test
