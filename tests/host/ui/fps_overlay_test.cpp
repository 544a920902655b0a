// The FPS overlay's ticks over a fake clock, frame count and sink, and the image it renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "host/ui/cocoa_fps.h"
#include "host/ui/cocoa_settings.h"
#include "tests/fixtures/temp_dir.h"

namespace ui = qelt::host::ui;

namespace {

struct Delivery {
  ui::FpsImage image;
  bool shown;
};

class FpsOverlayTest : public testing::Test {
 protected:
  // Keeps the overlay's setting apart from the user's own home folder and environment.
  void SetUp() override {
    setenv("HOME", home.path.c_str(), 1);
    unsetenv("QELT_SHOW_FPS");
  }
  // The sink refers to locals of the test body. A failed ASSERT leaves that body early, so the
  // sink is removed here as well.
  void TearDown() override { ui::set_fps_sink(nullptr); }

  TempDir home;
};

TEST_F(FpsOverlayTest, RateTextAndVisibilityAtEachTick) {
  double now = 0;
  u64 frames = 0;
  std::optional<Delivery> delivered;
  // The overlay reads the time and the frame count through these lambdas, so changing the two
  // locals moves its clock without waiting.
  ui::FpsOverlay fps([&] { return now; }, [&] { return frames; });
  auto sink = [&](const ui::FpsImage& image, bool shown) { delivered = Delivery{image, shown}; };

  struct Step {
    const char* what;
    double t;
    u64 frames;
    int show_fps;  // set through the facade before the tick; -1 leaves it
    bool sink;
    std::string text;
    bool shown;
  };
  // The rate is the frames since the last tick over the time since then: (36 - 5) / 0.5 = 62. The
  // first tick has nothing to compare with and gives 0. Hiding the overlay does not stop the
  // count, as (67 - 66) / 0.5 = 2 shows.
  const Step steps[] = {
      {"first tick", 100.0, 5, 1, true, "0 fps", true},
      {"31 frames in 0.5 s", 100.5, 36, -1, true, "62 fps", true},
      {"no frames", 101.0, 36, -1, true, "0 fps", true},
      {"ShowFPS off", 101.5, 66, 0, true, "60 fps", false},
      {"still off, the text goes on", 102.0, 67, -1, true, "2 fps", false},
      {"ShowFPS on again", 102.5, 67, 1, true, "0 fps", true},
      {"no sink", 103.0, 98, -1, false, "62 fps", false},
  };
  for (const Step& s : steps) {
    if (s.show_fps >= 0) ui::gfx_set("ShowFPS", s.show_fps);
    ui::set_fps_sink(s.sink ? ui::FpsSink(sink) : nullptr);
    // Forgets the last delivery, so a tick that delivers nothing cannot pass on an old one.
    delivered.reset();
    now = s.t;
    frames = s.frames;
    fps.tick();
    EXPECT_EQ(fps.text(), s.text) << s.what;
    EXPECT_EQ(fps.shown(), s.shown) << s.what;
    EXPECT_TRUE(fps.image() == ui::render_fps_image(s.text)) << s.what;
    ASSERT_EQ(delivered.has_value(), s.sink) << s.what;
    if (delivered) {
      EXPECT_EQ(delivered->shown, s.shown) << s.what;
      EXPECT_TRUE(delivered->image == fps.image()) << s.what;
    }
  }
}

struct Pixel {
  int b, g, r, a;
  bool operator==(const Pixel&) const = default;
};

// Rows follow each other without padding, four bytes a pixel in the order blue, green, red, alpha.
Pixel at(const ui::FpsImage& image, int x, int y) {
  const std::uint8_t* p = &image[(size_t(y) * ui::kFpsWidth + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(FpsOverlayTest, ImageIsYellowTextCentredOnAHalfBlackRoundedRectangle) {
  const ui::FpsImage image = ui::render_fps_image("62 fps");
  const Pixel clear{0, 0, 0, 0}, background{0, 0, 0, 128}, yellow{0, 255, 255, 255};
  for (const auto& [x, y] : {std::pair{0, 0}, {ui::kFpsWidth - 1, 0}, {0, ui::kFpsHeight - 1},
                             {ui::kFpsWidth - 1, ui::kFpsHeight - 1}})
    EXPECT_EQ(at(image, x, y), clear) << x << "," << y;
  // Points 4 pixels along the edges from the top left corner already have the background, which
  // limits how far the rounding reaches.
  for (const auto& [x, y] :
       {std::pair{4, 0}, {0, 4}, {1, 10}, {ui::kFpsWidth - 2, 10}, {30, 0}, {30, ui::kFpsHeight - 1}})
    EXPECT_EQ(at(image, x, y), background) << x << "," << y;

  int solid = 0, left = ui::kFpsWidth, right = -1, top = ui::kFpsHeight, bottom = -1;
  for (int y = 0; y < ui::kFpsHeight; ++y)
    for (int x = 0; x < ui::kFpsWidth; ++x) {
      const Pixel p = at(image, x, y);
      // Yellow has no blue and equal red and green. Colour is premultiplied, so it cannot exceed
      // alpha, even on the smoothed edges of the letters.
      EXPECT_EQ(p.b, 0) << x << "," << y;
      EXPECT_EQ(p.g, p.r) << x << "," << y;
      EXPECT_LE(p.r, p.a) << x << "," << y;
      if (p == yellow) solid++;
      if (p.r > 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  EXPECT_GT(solid, 20);
  // The margins on opposite sides may differ by one pixel, because an odd remainder cannot be
  // split evenly.
  EXPECT_LE(std::abs(left - (ui::kFpsWidth - 1 - right)), 1) << left << " " << right;
  EXPECT_LE(std::abs(top - (ui::kFpsHeight - 1 - bottom)), 1) << top << " " << bottom;
  EXPECT_FALSE(ui::render_fps_image("8 fps") == image);
}

}  // namespace
