// Placement of guest windows on the main screen, in points with the origin at the screen's bottom left (pixels
// = points x display scale): the fit of a guest rectangle, the cover mode of a borderless full-screen game
// window, the cursor in guest pixels, and the conversion from and to SDL's top-left screen coordinates.
#pragma once
#include "plat/ui_window.h"
#include "recomp/types.h"

namespace qelt::host::ui {

struct PtRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PtRect&) const = default;
};

// Native style masks.
inline constexpr u32 kMaskBorderless = 0;
inline constexpr u32 kMaskTitled = 0x7;  // titled, closable, miniaturizable
inline constexpr u32 kMaskResizable = 0x8;

inline constexpr u32 kWsPopup = 0x80000000;
inline constexpr u32 kWsThickFrame = 0x00040000;

// The mask of a guest window style.
u32 style_mask(u32 style);

// The decoration of a titled window, in points.
struct Decoration {
  double top = 0, left = 0, bottom = 0, right = 0;
};
// The frame around a content rectangle and back; a borderless mask has no decoration.
PtRect frame_for_content(PtRect content, u32 mask, const Decoration& d);
PtRect content_for_frame(PtRect frame, u32 mask, const Decoration& d);

// The main screen: its frame F, its visible frame V and the display scale.
struct Screen {
  PtRect frame, visible;
  double scale = 1;
};

struct Placement {
  PtRect frame;
  bool cover = false;
  int presentation = 0;  // 6 (Dock and menu bar hidden) in cover mode, else 0
};
// Fits the guest rectangle (pixels, top left) with the mask onto the screen.
Placement fit_frame(const Screen& screen, const Decoration& d, u32 mask, i32 x, i32 y, i32 w, i32 h);

// The covering window's fixed guest size and its content; all zero when no window covers the screen.
struct Cover {
  i32 fixW = 0, fixH = 0;
  PtRect rect;
  bool operator==(const Cover&) const = default;
};
// The cover record after set_frame placed a window of guest size w x h, whose frame was before.
Cover cover_after_set_frame(const Cover& current, const Placement& p, i32 w, i32 h, const PtRect& before);

// The mouse at m (points) in guest pixels: in the covering window's fixed resolution, letterboxed, or else from
// the screen's top left.
void cursor_pixels(const Cover& cover, const PtRect& screen_frame, double scale, double mx, double my, i32& x, i32& y);

// The screen's size in pixels.
void screen_pixels(const PtRect& screen_frame, double scale, i32& width, i32& height);

// SDL's rectangles and points against display 0's bounds (SDL coordinates).
PtRect from_sdl(const plat::ui_window::Rect& r, const plat::ui_window::Rect& display);
plat::ui_window::Rect to_sdl(const PtRect& r, const plat::ui_window::Rect& display);
void point_from_sdl(int x, int y, const plat::ui_window::Rect& display, double& mx, double& my);
// The screen of display 0: its frame at the origin, the visible frame from the usable bounds.
Screen screen_from_sdl(const plat::ui_window::Rect& bounds, const plat::ui_window::Rect& usable, double scale);

}  // namespace qelt::host::ui
