// The placement of guest windows, the cover record, the cursor mapping and the SDL conversion, on a 1512 x 982
// point screen whose visible frame leaves out a menu bar and a Dock.
#include <gtest/gtest.h>

#include "host/ui/cocoa_placement.h"

namespace ui = qelt::host::ui;
using plat::ui_window::Rect;
using ui::PtRect;

namespace {

constexpr u32 kTitled = 0;  // a guest style without WS_POPUP
const ui::Decoration kTitleBar{28, 0, 0, 0};
const PtRect kF{0, 0, 1512, 982};
// Points with the origin at the bottom left and y growing upwards: 70 points are left out below,
// and 982 - (70 + 874) = 38 above.
const PtRect kV{0, 70, 1512, 874};

ui::Screen screen(double scale) { return {kF, kV, scale}; }

// Guest rectangles are in pixels from the top left, frames in points from the bottom left. The
// popup at y 150 with height 480 thus starts at 982 - 150 - 480 = 352.
TEST(Placement, FitsTheGuestRectangleOntoTheScreen) {
  struct Case {
    const char* what;
    u32 style;
    i32 x, y, w, h;
    double scale;
    PtRect frame;
    bool cover;
  };
  // The titled window at scale 2 has 400 x 300 points of content from y 982 - 50 - 300 = 632, and
  // its bar makes the frame 328 high. The oversized one keeps its proportions: 874 - 28 = 846
  // points for 2000 pixels is a factor of 0.423, so the width is 1269 and the left edge (1512 -
  // 1269) / 2 = 121.5.
  const Case cases[] = {
      {"popup at the origin covers", ui::kWsPopup, 0, 0, 1280, 720, 2, kF, true},
      {"popup as wide as the screen covers", ui::kWsPopup, 10, 10, 3024, 100, 2, kF, true},
      {"popup inside the screen stays", ui::kWsPopup, 200, 150, 640, 480, 1, {200, 352, 640, 480}, false},
      {"titled: the title bar above the content", kTitled, 100, 100, 800, 600, 2, {50, 632, 400, 328}, false},
      {"titled at the origin never covers", kTitled, 0, 0, 800, 600, 1, {0, 382, 800, 628}, false},
      {"larger than the visible frame: shrunk and centred", kTitled, 0, 0, 3000, 2000, 1, {121.5, 70, 1269, 874},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 mask = ui::style_mask(c.style);
    const ui::Placement p = ui::fit_frame(screen(c.scale), kTitleBar, mask, c.x, c.y, c.w, c.h);
    EXPECT_EQ(p.frame, c.frame);
    EXPECT_EQ(p.cover, c.cover);
    EXPECT_EQ(p.presentation, c.cover ? 6 : 0);
  }
}

// WS_POPUP wins over a thick frame. Taking the content out of a fitted frame removes the 28 points
// at the top, so the origin stays put.
TEST(Placement, StyleMasksAndTheContentInsideAFrame) {
  EXPECT_EQ(ui::style_mask(ui::kWsPopup | ui::kWsThickFrame), ui::kMaskBorderless);
  EXPECT_EQ(ui::style_mask(0), ui::kMaskTitled);
  EXPECT_EQ(ui::style_mask(ui::kWsThickFrame), ui::kMaskTitled | ui::kMaskResizable);
  const ui::Placement p = ui::fit_frame(screen(2), kTitleBar, ui::kMaskTitled, 100, 100, 800, 600);
  EXPECT_EQ(ui::content_for_frame(p.frame, ui::kMaskTitled, kTitleBar), (PtRect{50, 632, 400, 300}));
  EXPECT_EQ(ui::content_for_frame(kF, ui::kMaskBorderless, kTitleBar), kF);
}

// The last argument is the window's frame before the change. If it equals the recorded cover
// frame, this window was the covering one and the record is cleared; any other window leaves it
// alone.
TEST(Placement, SetFrameKeepsOrClearsTheCoverRecord) {
  const ui::Cover covering{1280, 720, kF};
  const ui::Placement cover{kF, true, 6}, normal{{200, 352, 640, 480}, false, 0};
  EXPECT_EQ(ui::cover_after_set_frame({}, cover, 1280, 720, {10, 10, 640, 480}), covering);
  EXPECT_EQ(ui::cover_after_set_frame(covering, normal, 640, 480, kF), ui::Cover{}) << "the covering window leaves";
  EXPECT_EQ(ui::cover_after_set_frame(covering, normal, 640, 480, {5, 5, 100, 100}), covering) << "another window";
  EXPECT_EQ(ui::cover_after_set_frame({}, normal, 640, 480, PtRect{}), ui::Cover{});
}

TEST(Placement, CursorInScreenPixelsOrInTheCoveringWindowsResolution) {
  struct Case {
    const char* what;
    ui::Cover cover;
    double mx, my;
    i32 x, y;
  };
  const ui::Cover covering{1280, 720, kF};
  // Without a cover, y is flipped and scaled: (982 - 882) * 2 = 200. With one, the letterbox is
  // taken off first: (491 - 65.75) / 1.18125 = 360.
  const Case cases[] = {
      {"no cover: from the top left", {}, 100, 882, 200, 200},
      {"no cover: above the screen is negative", {}, -10, 1000, -20, -36},
      {"cover: the centre", covering, 756, 491, 640, 360},
      {"cover: the top left, in the letterbox", covering, 0, 982, 0, 0},
      {"cover: the bottom right, clamped", covering, 1512, 0, 1279, 719},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No row expects 7, so an output that is never written fails.
    i32 x = 7, y = 7;
    ui::cursor_pixels(c.cover, kF, 2, c.mx, c.my, x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  i32 w = 0, h = 0;
  ui::screen_pixels(kF, 2, w, h);
  EXPECT_EQ(w, 3024);
  EXPECT_EQ(h, 1964);
}

// SDL counts y downwards from the desktop's origin, so the flip uses the display's bottom edge:
// 120 + 768 - (220 + 200) = 468. Each row is converted both ways.
TEST(Placement, SdlCoordinatesAgainstDisplayZero) {
  struct Case {
    const char* what;
    Rect display, sdl;
    PtRect points;
  };
  const Case cases[] = {
      {"display at the origin", {0, 0, 1024, 768}, {100, 100, 320, 200}, {100, 468, 320, 200}},
      {"display at an offset", {1920, 120, 1024, 768}, {2020, 220, 320, 200}, {100, 468, 320, 200}},
      {"a window left of the display", {1920, 120, 1024, 768}, {1800, 120, 100, 768}, {-120, 0, 100, 768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::from_sdl(c.sdl, c.display), c.points);
    EXPECT_EQ(ui::to_sdl(c.points, c.display), c.sdl);
  }
  double mx = 0, my = 0;
  ui::point_from_sdl(2020, 220, {1920, 120, 1024, 768}, mx, my);
  EXPECT_EQ(mx, 100);
  EXPECT_EQ(my, 668);
  const ui::Screen s = ui::screen_from_sdl({1920, 120, 1024, 768}, {1920, 150, 1024, 700}, 1);
  EXPECT_EQ(s.frame, (PtRect{0, 0, 1024, 768}));
  // The bottom gap is 888 - 850 = 38; the 30 points missing at the top show only in the height.
  EXPECT_EQ(s.visible, (PtRect{0, 38, 1024, 700}));
}

}  // namespace
