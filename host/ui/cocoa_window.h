// The native game windows: an SDL window with a presenting layer behind each top-level guest window, their
// placement with the cover mode, their events (input included), the cursor, and two diagnostic operations.
// Callable from any thread: what touches SDL runs on the UI thread (run_on_main); callers hold no user32 lock.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "host/ui/cocoa_placement.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace qelt::host::ui {

// The view's state, UI thread only: the guest handle its messages go to, and the fixed guest client size while
// the window covers the screen (both 0 otherwise).
struct ViewState {
  u32 hwnd = 0;
  i32 fixW = 0, fixH = 0;
};

// The native side of one guest window, shared by the user32 record and the operations in flight; after
// destroy_window the operations on it do nothing.
struct NativeWin {
  u32 hwnd = 0;
  std::shared_ptr<plat::gpu::MetalLayer> layer;  // set at creation, then only read
  // UI thread only.
  SDL_Window* window = nullptr;
  ViewState view;
  PtRect frame;  // as last placed
  bool destroyed = false;
};

// The cover record: written on the UI thread, read on any.
class CoverRecord {
 public:
  Cover load() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void store(const Cover& value) {
    std::lock_guard lock(mu_);
    value_ = value;
  }

 private:
  mutable std::mutex mu_;
  Cover value_;
};
extern CoverRecord g_cover;

// Once, on the guest boot before any guest code: the window events, the cursor's tracking, the presenting
// platform (X11 under SDL's x11 driver) and the FPS overlay's sink. Nothing while headless.
void init_native_windows();

// A hidden native window for the guest window's outer rectangle (pixels); null while headless or when the
// system refuses one. title is UTF-8 (a bad byte shows as U+FFFD), null for none.
std::shared_ptr<NativeWin> create_window(u32 hwnd, i32 x, i32 y, i32 w, i32 h, u32 style, u32 exstyle,
                                         const char* title);
// Detaches the layer and destroys the window.
void destroy_window(const std::shared_ptr<NativeWin>& win);
// Any command but 0 (SW_HIDE) shows, raises and focuses the window.
void show_window(const std::shared_ptr<NativeWin>& win, i32 command);
void set_title(const std::shared_ptr<NativeWin>& win, const char* title);
void set_frame(const std::shared_ptr<NativeWin>& win, i32 x, i32 y, i32 w, i32 h);
// The client size in guest pixels: the fixed size in cover mode; unchanged for a destroyed window.
void get_client_size(const std::shared_ptr<NativeWin>& win, i32& width, i32& height);
// The window's layer; null for null. On the calling thread.
std::shared_ptr<plat::gpu::MetalLayer> metal_layer(const std::shared_ptr<NativeWin>& win);
// Display 0's size in pixels; 1512 x 982 while headless.
void screen_size(i32& width, i32& height);
// The mouse in guest pixels, on the calling thread from the UI thread's latest reading; (0, 0) while headless.
void get_cursor_pos(i32& x, i32& y);
// Queued for the UI thread; nothing while headless.
void set_cursor_visible(bool visible);
// The cursor is never confined.
void set_cursor_clip(bool confine);
// Writes an XWD image of our first shown window to path with xwd (under SDL's x11 driver only); true when it
// succeeded.
bool capture_window(const char* path);
// Lists our shown windows on standard error.
void debug_dump_windows();

}  // namespace qelt::host::ui
