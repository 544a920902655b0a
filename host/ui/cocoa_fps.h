// The FPS overlay: every tick of the UI thread measures the frame rate since the previous tick and renders it
// as a small image for the window system to draw over the game.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "recomp/types.h"

namespace qelt::host::ui {

constexpr int kFpsWidth = 64;
constexpr int kFpsHeight = 20;

// Premultiplied bytes B, G, R, A, top row first.
using FpsImage = std::array<std::uint8_t, size_t(kFpsWidth) * kFpsHeight * 4>;

// Takes each tick's image and whether it is shown; the window system installs it (on any thread) for the
// focused window and draws the image at (8, 8) from the top left. Without one the overlay stays hidden.
using FpsSink = std::function<void(const FpsImage& image, bool shown)>;
void set_fps_sink(FpsSink sink);

// The overlay's state between ticks; ticks run on one thread.
class FpsOverlay {
 public:
  using Clock = std::function<double()>;  // monotonic seconds
  using FrameCount = std::function<u64()>;

  FpsOverlay(Clock clock, FrameCount frames);
  // The monotonic clock and d3d9_frame_count.
  FpsOverlay();

  // Measures the rate, renders "%.0f fps" and hands the image to the sink, shown while ShowFPS is on.
  void tick();

  const std::string& text() const { return text_; }
  const FpsImage& image() const { return image_; }
  bool shown() const { return shown_; }

 private:
  Clock clock_;
  FrameCount frames_;
  u64 last_frames_ = 0;
  double last_t_ = 0;
  std::string text_;
  FpsImage image_{};
  bool shown_ = false;
};

// Renders text centred, in yellow, on a black half-transparent rounded rectangle (radius 4).
FpsImage render_fps_image(const std::string& text);

}  // namespace qelt::host::ui
