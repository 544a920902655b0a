/*
 * Keeps one SDL window and one Metal layer for each guest window and moves work between guest
 * threads and the UI thread. Guest calls enter through on_live or run_on_main; SDL events come
 * back through on_event, which finds the window in g_live and posts messages or forwards input.
 * Placement results go into g_cover, and the mouse and display readings into their own shared
 * variables, so that get_cursor_pos can answer without visiting the UI thread. init_native_windows
 * has to run before the first window, because make_layer depends on the flag it sets.
 */
#include "host/ui/cocoa_window.h"

#include <SDL2/SDL_events.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/ui/cocoa.h"
#include "host/ui/cocoa_fps.h"
#include "host/ui/cocoa_input.h"
#include "host/ui/user32.h"
#include "plat/ui_app.h"
#include "plat/ui_input.h"
#include "plat/ui_window.h"

extern char** environ;

namespace qelt::host::ui {

CoverRecord g_cover;

namespace {

namespace sdl = plat::ui_window;

constexpr i32 kHeadlessWidth = 1512, kHeadlessHeight = 982;
constexpr u32 kWmSize = 0x0005, kWmClose = 0x0010;
constexpr i32 kOverlayLeft = 8, kOverlayTop = 8;
constexpr const char* kXwd = "/usr/bin/xwd";

// Set once before the first window: presents go to the windows' X windows.
std::atomic<bool> g_x11{false};

// UI thread only: our windows in creation order, the key window and the layer that has the overlay.
std::vector<std::shared_ptr<NativeWin>> g_live;
// Does not own the window, so hiding or destroying that window must clear it.
const NativeWin* g_key = nullptr;
std::shared_ptr<plat::gpu::MetalLayer> g_overlay_layer;

// SDL's global mouse position (x in the low half, y in the high) and display 0's bounds, as the UI thread
// last read them.
std::atomic<u64> g_mouse{0};
// Guards g_display, which the UI thread writes and get_cursor_pos reads from other threads.
std::mutex g_display_mu;
sdl::Rect g_display;

// Reads display 0 on the UI thread.
Screen read_screen(sdl::Rect& bounds) {
  sdl::Rect usable;
  sdl::display_bounds(bounds, usable);
  {
    std::lock_guard lock(g_display_mu);
    g_display = bounds;
  }
  return screen_from_sdl(bounds, usable, display_scale());
}

void track_mouse() {
  int x = 0, y = 0;
  sdl::global_mouse(x, y);
  // One atomic word keeps x and y from the same reading together. The casts to u32 come first so
  // that a negative x, such as -1, does not spread its sign bits into y's half.
  g_mouse.store(u64(u32(x)) | u64(u32(y)) << 32);
  sdl::Rect bounds;
  read_screen(bounds);
}

Decoration decoration_of(SDL_Window* w) {
  const sdl::Edges e = sdl::decoration(w);
  return {double(e.top), double(e.left), double(e.bottom), double(e.right)};
}

// Rebuilt from the SDL window, since set_frame is not given the guest style.
u32 mask_of(SDL_Window* w) {
  if (sdl::borderless(w)) return kMaskBorderless;
  return kMaskTitled | (sdl::resizable(w) ? kMaskResizable : 0);
}

// The drawable follows the window's size in pixels.
void update_drawable(const NativeWin& win) {
  int w = 0, h = 0;
  sdl::pixel_size(win.window, w, h);
  win.layer->setDrawableSize(w, h);
}

std::shared_ptr<plat::gpu::MetalLayer> make_layer(SDL_Window* window) {
  auto layer = plat::gpu::MetalLayer::layer();
  layer->setPixelFormat(plat::gpu::PixelFormat::BGRA8Unorm);
  layer->setFramebufferOnly(false);
  layer->setOpaque(true);
  // Without X11, an X window or a device, the layer is returned unattached.
  if (g_x11.load()) {
    const unsigned long xid = sdl::x11_window(window);
    auto device = plat::gpu::CreateSystemDefaultDevice();
    if (xid != 0 && device) {
      layer->setDevice(device);
      layer->attachWindow(xid);
    }
  }
  return layer;
}

// Null for an event whose window has already left g_live; the event handlers then drop it.
NativeWin* live_window(u32 sdl_id) {
  for (const auto& w : g_live)
    if (sdl::id(w->window) == sdl_id) return w.get();
  return nullptr;
}

// Packs the width into the low word and the height into the high word: 1280 x 720 gives
// 0x02D00500. A covering window reports its fixed guest size, not the screen's.
u32 size_lparam(const NativeWin& win, int width, int height) {
  if (win.view.fixW != 0) return (u32(win.view.fixW) & 0xFFFF) | u32(win.view.fixH) << 16;
  const double s = display_scale();
  return (u32(width * s) & 0xFFFF) | (u32(height * s) & 0xFFFF) << 16;
}

void on_input(const plat::ui_input::InputEvent& e) {
  NativeWin* win = live_window(e.window_id);
  if (!win) return;
  const sdl::Rect content = sdl::content(win->window);
  handle_input(e, win->view, content.w, content.h);
}

void on_event(const SDL_Event& e) {
  // Input is tried first and ends the handling; only other events are examined as window events.
  if (const auto input = plat::ui_input::input_event(e)) {
    on_input(*input);
    return;
  }
  const auto event = sdl::window_event(e);
  if (!event) return;
  NativeWin* win = live_window(event->window_id);
  if (!win) return;
  switch (event->kind) {
    case sdl::WindowEvent::Close:  // the game decides; the window stays
      post_to_window(win->view.hwnd, kWmClose, 0, 0);
      break;
    case sdl::WindowEvent::SizeChanged:
      // Resized before the message is posted, so a guest that reacts to it finds the new drawable
      // size.
      update_drawable(*win);
      post_to_window(win->view.hwnd, kWmSize, 0, size_lparam(*win, event->width, event->height));
      break;
    case sdl::WindowEvent::FocusGained:
      g_key = win;
      break;
    case sdl::WindowEvent::FocusLost:
      // Another window may have gained the focus already; its claim must not be erased.
      if (g_key == win) g_key = nullptr;
      resign_key(win->view.hwnd);
      break;
  }
}

// On the UI thread at each tick: the image goes to the key window's layer while shown; off or without a key
// window it stays on its last layer, hidden.
void show_overlay(const FpsImage& image, bool shown) {
  std::shared_ptr<plat::gpu::MetalLayer> target = shown && g_key ? g_key->layer : nullptr;
  // Hides the image on the layer that had it when the key window changes or the overlay is turned
  // off; otherwise the old window would keep showing it.
  if (g_overlay_layer && g_overlay_layer != target) g_overlay_layer->setOverlayHidden(true);
  if (!target) return;
  target->setOverlay(image.data(), kFpsWidth, kFpsHeight, kFpsWidth * 4, kOverlayLeft, kOverlayTop);
  target->setOverlayHidden(false);
  g_overlay_layer = std::move(target);
}

// Runs fn on the UI thread for a window that still exists.
template <class F>
void on_live(const std::shared_ptr<NativeWin>& win, F fn) {
  if (!win) return;
  // destroyed is tested on the UI thread, where destroy_window also sets it, so the window cannot
  // vanish between the test and fn. The captures by reference rely on run_on_main waiting for the
  // closure.
  run_on_main([&] {
    if (!win->destroyed) fn(*win);
  });
}

// Runs the program without a shell and waits for it; true when it exits with 0.
bool run_tool(std::vector<std::string> args) {
  // The pointers refer into args, which this function owns until the child has finished; the list
  // must end with null.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] has to be a full path. The child inherits our
  // environment, where xwd finds its X display.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait, which is then repeated so that the child is still collected.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  // A program ended by a signal counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void init_native_windows() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (headless()) return;
    const std::string driver = sdl::video_driver();
    // Has to be settled before any window is created, since make_layer reads the flag only then.
    if (driver == "x11")
      g_x11.store(plat::gpu::UseX11());
    else if (driver != "offscreen" && driver != "dummy")
      logf("[ui] video driver %s shows no picture; use SDL_VIDEODRIVER=x11", driver.c_str());
    plat::ui_app::add_event_handler(on_event);
    plat::ui_app::add_pass_handler(track_mouse);
    // Takes a first reading at once, so get_cursor_pos has a display and a position before the
    // first pass.
    run_on_main([] {
      set_fps_sink(show_overlay);
      track_mouse();
    });
  });
}

std::shared_ptr<NativeWin> create_window(u32 hwnd, i32 x, i32 y, i32 w, i32 h, u32 style, u32, const char* title) {
  if (headless()) return nullptr;
  auto win = std::make_shared<NativeWin>();
  win->hwnd = hwnd;
  win->view.hwnd = hwnd;
  const std::string text = utf8_scrub(title ? title : "");
  run_on_main([&] {
    const u32 mask = style_mask(style);
    sdl::Rect bounds;
    const Screen screen = read_screen(bounds);
    // A window not made yet has no known decoration.
    const Placement p = fit_frame(screen, {}, mask, x, y, w, h);
    // With an empty decoration the content equals the frame, even for a titled window. The real
    // decoration first counts in set_frame.
    const PtRect content = content_for_frame(p.frame, mask, {});
    std::string error;
    SDL_Window* window = sdl::create(text, to_sdl(content, bounds),
                                     {mask == kMaskBorderless, (mask & kMaskResizable) != 0, p.cover}, error);
    // On failure neither g_live nor g_cover has been touched, and the null window makes the
    // function return null below.
    if (!window) {
      logf("[ui] cannot create the window of %08x: %s", hwnd, error.c_str());
      return;
    }
    win->window = window;
    win->frame = p.frame;
    if (p.cover) {
      win->view.fixW = w;
      win->view.fixH = h;
      // A covering window is borderless, so content equals win->frame. cover_after_set_frame
      // relies on that equality to recognise the owner of the record.
      g_cover.store({w, h, content});
    }
    win->layer = make_layer(window);
    update_drawable(*win);
    // Added only when window and layer exist: the loops over g_live and the event handlers use
    // both without a null test.
    g_live.push_back(win);
  });
  if (!win->window) return nullptr;
  return win;
}

void destroy_window(const std::shared_ptr<NativeWin>& win) {
  on_live(win, [&](NativeWin& w) {
    // Set first, so later operations through on_live do nothing. The entry then leaves g_live
    // before the window pointer becomes null; the caller's shared pointer keeps the object alive
    // after the erase.
    w.destroyed = true;
    std::erase(g_live, win);
    if (g_key == &w) g_key = nullptr;
    // A device that outlives the window must not present into it.
    w.layer->detachWindow();
    sdl::destroy(w.window);
    w.window = nullptr;
  });
}

void show_window(const std::shared_ptr<NativeWin>& win, i32 command) {
  on_live(win, [&](NativeWin& w) {
    if (command != 0) {
      sdl::show(w.window);
      // Taken at once, without waiting for the focus event, so the overlay can already go to this
      // window.
      g_key = &w;
    } else {
      sdl::hide(w.window);
      if (g_key == &w) g_key = nullptr;
    }
  });
}

void set_title(const std::shared_ptr<NativeWin>& win, const char* title) {
  const std::string text = utf8_scrub(title);
  on_live(win, [&](NativeWin& w) { sdl::set_title(w.window, text); });
}

void set_frame(const std::shared_ptr<NativeWin>& win, i32 x, i32 y, i32 w, i32 h) {
  on_live(win, [&](NativeWin& nw) {
    const u32 mask = mask_of(nw.window);
    const Decoration d = decoration_of(nw.window);
    sdl::Rect bounds;
    const Screen screen = read_screen(bounds);
    const Placement p = fit_frame(screen, d, mask, x, y, w, h);
    // Zero outside cover mode, which makes size_lparam and get_client_size measure the real window
    // again.
    nw.view.fixW = p.cover ? w : 0;
    nw.view.fixH = p.cover ? h : 0;
    // Must run before nw.frame is overwritten, because the old frame tells whether the current
    // record was this window's.
    g_cover.store(cover_after_set_frame(g_cover.load(), p, w, h, nw.frame));
    nw.frame = p.frame;
    // Fullscreen is left before the window is placed; a covering window needs no placement of its
    // own.
    sdl::set_fullscreen(nw.window, p.cover);
    if (!p.cover) sdl::place(nw.window, to_sdl(content_for_frame(p.frame, mask, d), bounds));
  });
}

void get_client_size(const std::shared_ptr<NativeWin>& win, i32& width, i32& height) {
  on_live(win, [&](NativeWin& w) {
    if (w.view.fixW != 0) {
      width = w.view.fixW;
      height = w.view.fixH;
      return;
    }
    const sdl::Rect c = sdl::content(w.window);
    // SDL's size is scaled to pixels and the fraction dropped: 801 at scale 1.5 gives 1201.
    width = i32(c.w * display_scale());
    height = i32(c.h * display_scale());
  });
}

std::shared_ptr<plat::gpu::MetalLayer> metal_layer(const std::shared_ptr<NativeWin>& win) {
  // Still returns the layer, by then detached, after destroy_window, which does not reset the
  // pointer.
  return win ? win->layer : nullptr;
}

void screen_size(i32& width, i32& height) {
  if (headless()) {
    width = kHeadlessWidth;
    height = kHeadlessHeight;
    return;
  }
  run_on_main([&] {
    sdl::Rect bounds;
    screen_pixels(read_screen(bounds).frame, display_scale(), width, height);
  });
}

void get_cursor_pos(i32& x, i32& y) {
  if (headless()) {
    x = y = 0;
    return;
  }
  const u64 mouse = g_mouse.load();
  sdl::Rect display;
  {
    std::lock_guard lock(g_display_mu);
    display = g_display;
  }
  double mx = 0, my = 0;
  // The casts through u32 to i32 restore negative coordinates, as on a display left of or above
  // the first.
  point_from_sdl(i32(u32(mouse)), i32(u32(mouse >> 32)), display, mx, my);
  cursor_pixels(g_cover.load(), {0, 0, double(display.w), double(display.h)}, display_scale(), mx, my, x, y);
}

void set_cursor_visible(bool visible) {
  if (headless()) return;
  // visible is captured by value because the caller may have returned before the closure runs.
  run_on_main_async([visible] { sdl::set_cursor_visible(visible); });
}

void set_cursor_clip(bool) {}

bool capture_window(const char* path) {
  if (headless() || !g_x11.load()) return false;
  unsigned long xid = 0;
  run_on_main([&] {
    // Takes the first shown window in creation order, not the key window. Only its id leaves the
    // UI thread.
    for (const auto& w : g_live)
      if (sdl::shown(w->window)) {
        xid = sdl::x11_window(w->window);
        break;
      }
  });
  if (xid == 0) return false;
  // Runs on the calling thread, so when that is not the UI thread, waiting for xwd does not hold
  // up the windows.
  return run_tool({kXwd, "-silent", "-id", std::to_string(xid), "-out", path});
}

void debug_dump_windows() {
  if (headless()) {
    std::fputs("[ui] headless: no native windows\n", stderr);
    return;
  }
  // Filled on the UI thread and printed by the caller, which keeps the output out of the closure.
  std::vector<std::string> lines;
  run_on_main([&] {
    for (const auto& w : g_live) {
      if (!sdl::shown(w->window)) continue;
      const sdl::Rect c = sdl::content(w->window);
      const sdl::Edges e = sdl::decoration(w->window);
      char line[512];
      // The bounds are those of the outer frame, content plus decoration, in SDL's coordinates. A
      // long title is cut to fit the buffer.
      std::snprintf(line, sizeof line,
                    "[ui] on-screen window: id=%d name='%s' bounds=%.0fx%.0f at (%.0f,%.0f) layer=%d\n",
                    int(sdl::id(w->window)), sdl::title(w->window).c_str(), double(c.w + e.left + e.right),
                    double(c.h + e.top + e.bottom), double(c.x - e.left), double(c.y - e.top), 0);
      lines.push_back(line);
    }
  });
  for (const std::string& line : lines) std::fputs(line.c_str(), stderr);
  std::fprintf(stderr, "[ui] %d on-screen window(s) owned by pid %d\n", int(lines.size()), int(getpid()));
}

}  // namespace qelt::host::ui
