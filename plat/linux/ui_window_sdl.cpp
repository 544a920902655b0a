/*
 * Wraps SDL windows: creates, places and queries them, reads displays and the mouse, and turns SDL
 * window events into WindowEvent. The caller keeps the SDL_Window that create returns until it
 * passes it to destroy. A window starts hidden, so it can be set up before show brings it up and
 * raises it.
 */
#include "plat/ui_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace plat::ui_window {

SDL_Window* create(const std::string& title, Rect rect, Style style, std::string& error) {
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (style.borderless) flags |= SDL_WINDOW_BORDERLESS;
  if (style.resizable) flags |= SDL_WINDOW_RESIZABLE;
  // Fullscreen at the desktop's own resolution; the display mode is not switched.
  if (style.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_Window* w = SDL_CreateWindow(title.c_str(), rect.x, rect.y, rect.w, rect.h, flags);
  // On failure the result is null and error holds SDL's text.
  if (!w) error = SDL_GetError();
  return w;
}

void destroy(SDL_Window* w) { SDL_DestroyWindow(w); }

std::uint32_t id(SDL_Window* w) { return SDL_GetWindowID(w); }

void show(SDL_Window* w) {
  SDL_ShowWindow(w);
  SDL_RaiseWindow(w);
}

void hide(SDL_Window* w) { SDL_HideWindow(w); }

bool shown(SDL_Window* w) { return (SDL_GetWindowFlags(w) & SDL_WINDOW_SHOWN) != 0; }

void set_title(SDL_Window* w, const std::string& title) { SDL_SetWindowTitle(w, title.c_str()); }

std::string title(SDL_Window* w) { return SDL_GetWindowTitle(w); }

bool borderless(SDL_Window* w) { return (SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) != 0; }

bool resizable(SDL_Window* w) { return (SDL_GetWindowFlags(w) & SDL_WINDOW_RESIZABLE) != 0; }

void place(SDL_Window* w, Rect rect) {
  SDL_SetWindowSize(w, rect.w, rect.h);
  SDL_SetWindowPosition(w, rect.x, rect.y);
}

// SDL measures without title bar and borders, so this is the client area; decoration gives the
// rest.
Rect content(SDL_Window* w) {
  Rect r;
  SDL_GetWindowPosition(w, &r.x, &r.y);
  SDL_GetWindowSize(w, &r.w, &r.h);
  return r;
}

void set_fullscreen(SDL_Window* w, bool on) { SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0); }

void pixel_size(SDL_Window* w, int& width, int& height) { SDL_GetWindowSizeInPixels(w, &width, &height); }

Edges decoration(SDL_Window* w) {
  Edges e;
  // Some drivers cannot tell the borders; the caller then gets a default Edges.
  if (SDL_GetWindowBordersSize(w, &e.top, &e.left, &e.bottom, &e.right) != 0) return {};
  return e;
}

// Gives 0 when the window is not an X11 one, as under Wayland.
unsigned long x11_window(SDL_Window* w) {
  SDL_SysWMinfo info;
  // SDL checks this version before it fills info, so it has to be set first.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

// Asks display 0 alone. Without usable bounds the full ones serve, and all are zero if both calls
// fail.
void display_bounds(Rect& bounds, Rect& usable) {
  SDL_Rect b{}, u{};
  if (SDL_GetDisplayBounds(0, &b) != 0) b = {};
  if (SDL_GetDisplayUsableBounds(0, &u) != 0) u = b;
  bounds = {b.x, b.y, b.w, b.h};
  usable = {u.x, u.y, u.w, u.h};
}

void global_mouse(int& x, int& y) { SDL_GetGlobalMouseState(&x, &y); }

void set_cursor_visible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }

std::string video_driver() {
  const char* name = SDL_GetCurrentVideoDriver();
  return name ? name : "";
}

std::optional<WindowEvent> window_event(const SDL_Event& e) {
  if (e.type != SDL_WINDOWEVENT) return std::nullopt;
  const Uint32 id = e.window.windowID;
  switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      return WindowEvent{WindowEvent::Close, id, 0, 0};
    // Sent for resizes by the user and by the program alike, unlike SDL_WINDOWEVENT_RESIZED, which
    // falls to default.
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      return WindowEvent{WindowEvent::SizeChanged, id, e.window.data1, e.window.data2};
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      return WindowEvent{WindowEvent::FocusGained, id, 0, 0};
    case SDL_WINDOWEVENT_FOCUS_LOST:
      return WindowEvent{WindowEvent::FocusLost, id, 0, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace plat::ui_window
