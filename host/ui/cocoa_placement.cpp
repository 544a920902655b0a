/*
 * Pure geometry without state of its own. Guest rectangles in pixels go through fit_frame, which
 * covers the screen, places the window as asked or shrinks it. cover_after_set_frame turns that
 * result into the record that cursor_pixels later uses to map the mouse back into guest pixels.
 */
#include "host/ui/cocoa_placement.h"

#include <algorithm>
#include <cmath>

namespace qelt::host::ui {

u32 style_mask(u32 style) {
  // A popup bit wins over a thick frame, so such a window gets no border at all.
  if (style & kWsPopup) return kMaskBorderless;
  return kMaskTitled | ((style & kWsThickFrame) ? kMaskResizable : 0);
}

PtRect frame_for_content(PtRect c, u32 mask, const Decoration& d) {
  if (mask == kMaskBorderless) return c;
  return {c.x - d.left, c.y - d.bottom, c.width + d.left + d.right, c.height + d.top + d.bottom};
}

PtRect content_for_frame(PtRect f, u32 mask, const Decoration& d) {
  if (mask == kMaskBorderless) return f;
  return {f.x + d.left, f.y + d.bottom, f.width - d.left - d.right, f.height - d.top - d.bottom};
}

Placement fit_frame(const Screen& screen, const Decoration& d, u32 mask, i32 x, i32 y, i32 w, i32 h) {
  const double s = screen.scale;
  const PtRect& F = screen.frame;
  const PtRect& V = screen.visible;
  const double cw = w / s, ch = h / s;
  // A borderless window covers the screen when it starts at or beyond the top left, whatever its
  // size, or when it is at least as wide or as tall as the screen.
  if (mask == kMaskBorderless && ((x <= 0 && y <= 0) || cw >= F.width || ch >= F.height)) return {F, true, 6};
  const PtRect candidate = frame_for_content({x / s, F.height - y / s - ch, cw, ch}, mask, d);
  if (candidate.width <= V.width && candidate.height <= V.height) return {candidate, false, 0};
  const PtRect C = content_for_frame(V, mask, d);
  // At least one side is too large here, so k is below 1 and the aspect ratio holds: 2000 x 1800
  // points into 1500 x 900 gives k = min(0.75, 0.5) and a content of 1000 x 900.
  const double k = std::min(C.width / cw, C.height / ch);
  PtRect frame = frame_for_content({0, 0, std::floor(cw * k), std::floor(ch * k)}, mask, d);
  frame.x = V.x + V.width / 2 - frame.width / 2;
  frame.y = V.y + V.height / 2 - frame.height / 2;
  return {frame, false, 0};
}

Cover cover_after_set_frame(const Cover& current, const Placement& p, i32 w, i32 h, const PtRect& before) {
  if (p.cover) return {w, h, p.frame};
  // The record belongs to this window only if its rectangle equals the window's previous frame;
  // another window's cover must survive.
  if (current.fixW != 0 && current.rect == before) return {};
  return current;
}

void cursor_pixels(const Cover& c, const PtRect& F, double s, double mx, double my, i32& x, i32& y) {
  if (c.fixW == 0) {
    x = i32(mx * s);
    y = i32((F.height - my) * s);
    return;
  }
  const double dx = (mx - c.rect.x) * s, dy = (c.rect.y + c.rect.height - my) * s;
  const double W = c.rect.width * s, H = c.rect.height * s;
  // Example at scale 1: a guest of 800 x 400 on 1600 x 1000 gives k = 2 and bars of 100 above and
  // below, so dy = 300 becomes guest row 100. A mouse over a bar is clamped to the nearest edge
  // row or column.
  const double k = std::min(W / c.fixW, H / c.fixH);
  const double offX = std::floor((W - c.fixW * k) / 2), offY = std::floor((H - c.fixH * k) / 2);
  const double gx = std::max(std::min((dx - offX) / k, double(c.fixW - 1)), 0.0);
  const double gy = std::max(std::min((dy - offY) / k, double(c.fixH - 1)), 0.0);
  x = i32(gx);
  y = i32(gy);
}

void screen_pixels(const PtRect& F, double s, i32& width, i32& height) {
  width = i32(F.width * s);
  height = i32(F.height * s);
}

PtRect from_sdl(const plat::ui_window::Rect& r, const plat::ui_window::Rect& display) {
  // Flips y through the rectangle's lower edge: on a display 1000 high, a top of 50 and a height
  // of 600 give y = 350.
  return {double(r.x - display.x), double(display.h - (r.y - display.y + r.h)), double(r.w), double(r.h)};
}

plat::ui_window::Rect to_sdl(const PtRect& r, const plat::ui_window::Rect& display) {
  return {display.x + int(std::lround(r.x)), display.y + int(std::lround(display.h - (r.y + r.height))),
          int(std::lround(r.width)), int(std::lround(r.height))};
}

void point_from_sdl(int x, int y, const plat::ui_window::Rect& display, double& mx, double& my) {
  mx = x - display.x;
  my = display.h - (y - display.y);
}

Screen screen_from_sdl(const plat::ui_window::Rect& bounds, const plat::ui_window::Rect& usable, double scale) {
  return {{0, 0, double(bounds.w), double(bounds.h)}, from_sdl(usable, bounds), scale};
}

}  // namespace qelt::host::ui
