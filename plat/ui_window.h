// SDL windows of the UI thread: hidden at creation, shown, raised, hidden, titled, placed, fullscreen on their
// desktop; display 0's bounds, the global mouse, the cursor and the window events. Every function runs on the
// UI thread, except video_driver.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

struct SDL_Window;
union SDL_Event;

namespace plat::ui_window {

// Screen coordinates, origin at the top left of the virtual desktop.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// The decoration around a window's content.
struct Edges {
  int top = 0, left = 0, bottom = 0, right = 0;
};

struct Style {
  bool borderless = false;
  bool resizable = false;
  bool fullscreen = false;  // on its desktop
};

// A hidden window whose content takes rect; null with SDL's error text in error.
SDL_Window* create(const std::string& title, Rect rect, Style style, std::string& error);
void destroy(SDL_Window* w);
std::uint32_t id(SDL_Window* w);

void show(SDL_Window* w);  // shows and raises
void hide(SDL_Window* w);
bool shown(SDL_Window* w);
void set_title(SDL_Window* w, const std::string& title);
std::string title(SDL_Window* w);
bool borderless(SDL_Window* w);
bool resizable(SDL_Window* w);
// The content's position and size.
void place(SDL_Window* w, Rect rect);
Rect content(SDL_Window* w);
void set_fullscreen(SDL_Window* w, bool on);
// The drawable size in pixels.
void pixel_size(SDL_Window* w, int& width, int& height);
// The decoration's extents; 0 where the system gives none.
Edges decoration(SDL_Window* w);
// The X window behind w; 0 under other video drivers.
unsigned long x11_window(SDL_Window* w);

// Display 0's bounds and the part of them not taken by panels.
void display_bounds(Rect& bounds, Rect& usable);
void global_mouse(int& x, int& y);
void set_cursor_visible(bool visible);
// The running video driver's name ("x11", "wayland", "offscreen", ...); empty without video. Any thread.
std::string video_driver();

struct WindowEvent {
  enum Kind { Close, SizeChanged, FocusGained, FocusLost } kind;
  std::uint32_t window_id;
  int width, height;  // SizeChanged: the new content size
};
// The window event e carries; none for other events.
std::optional<WindowEvent> window_event(const SDL_Event& e);

}  // namespace plat::ui_window
