/*
 * Turns the game's frame counter into a small picture of the frame rate. Each tick divides the new
 * frames by the time since the previous tick, formats the text and draws it by area coverage:
 * glyph rectangles become a share per pixel, which is blended with the rounded background into
 * premultiplied bytes. The finished image goes to the installed sink with a flag for whether to
 * show it. The sink is shared by the whole process and has its own lock; the remaining state
 * belongs to the overlay object and the thread that ticks it.
 */
#include "host/ui/cocoa_fps.h"

#include <stb_easy_font.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "host/d3d9_services.h"
#include "host/ui/cocoa_settings.h"
#include "plat/time.h"

namespace qelt::host::ui {

namespace {

std::mutex g_sink_mu;
FpsSink g_sink;

constexpr double kRadius = 4;
constexpr double kTextScale = 1.5;  // the font's 7-pixel capitals near 13-point text
constexpr double kMaxTextWidth = kFpsWidth - 4;
constexpr std::uint8_t kBackgroundAlpha = 128;  // black at 50 %

struct Quad {
  float x0, y0, x1, y1;
};

// The text's glyph segments as rectangles, in the font's own pixels.
std::vector<Quad> glyph_quads(const std::string& text) {
  struct Vertex {
    float x, y, z;
    unsigned char color[4];
  };
  // Generous room per character, since the font library stops printing once the buffer is full.
  // Empty text gives an empty buffer and so no quads.
  std::vector<Vertex> vertices(text.size() * 300);
  std::string copy = text;
  const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, vertices.data(),
                                        int(vertices.size() * sizeof(Vertex)));
  std::vector<Quad> out;
  for (int q = 0; q < quads; ++q) {
    // Each quad has four vertices in a row; corners 0 and 2 lie diagonally opposite, which is
    // enough for an axis-aligned rectangle.
    const Vertex& a = vertices[size_t(q) * 4];
    const Vertex& c = vertices[size_t(q) * 4 + 2];
    out.push_back({std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)});
  }
  return out;
}

// How much of the pixel at (x, y) the rounded rectangle covers, from the distance of its centre to the arc.
double background_coverage(int x, int y) {
  const double px = x + 0.5, py = y + 0.5;
  // The nearest point of the inner rectangle, 4 to 60 across and 4 to 16 down. Within it d is 0
  // and coverage 1. Corner pixel (0, 0) is about 4.95 away and gets 0, pixel (0, 2) about 3.81
  // away and gets 0.69.
  const double cx = std::clamp(px, kRadius, kFpsWidth - kRadius);
  const double cy = std::clamp(py, kRadius, kFpsHeight - kRadius);
  const double d = std::hypot(px - cx, py - cy);
  return std::clamp(kRadius - d + 0.5, 0.0, 1.0);
}

// The share of each pixel that the text covers.
std::vector<double> text_coverage(const std::string& text) {
  std::vector<double> cov(size_t(kFpsWidth) * kFpsHeight, 0.0);
  const std::vector<Quad> quads = glyph_quads(text);
  if (quads.empty()) return cov;
  Quad box = quads[0];
  for (const Quad& q : quads)
    box = {std::min(box.x0, q.x0), std::min(box.y0, q.y0), std::max(box.x1, q.x1), std::max(box.y1, q.y1)};
  // Text wider than 40 font pixels shrinks to fit: a width of 50 gives 60 / 50 = 1.2. The floor of
  // 1 keeps a box without width from dividing by zero.
  const double scale = std::min(kTextScale, kMaxTextWidth / std::max(1.0f, box.x1 - box.x0));
  const double ox = (kFpsWidth - (box.x1 - box.x0) * scale) / 2 - box.x0 * scale;
  const double oy = (kFpsHeight - (box.y1 - box.y0) * scale) / 2 - box.y0 * scale;
  for (const Quad& q : quads) {
    const double x0 = ox + q.x0 * scale, x1 = ox + q.x1 * scale;
    const double y0 = oy + q.y0 * scale, y1 = oy + q.y1 * scale;
    // Visits the pixels the rectangle touches, cut to the image. One spanning 2.25 to 4.5 across
    // gives pixels 2, 3 and 4 the widths 0.75, 1 and 0.5.
    for (int y = std::max(0, int(std::floor(y0))); y < std::min(kFpsHeight, int(std::ceil(y1))); ++y) {
      const double h = std::min(y1, y + 1.0) - std::max(y0, double(y));
      for (int x = std::max(0, int(std::floor(x0))); x < std::min(kFpsWidth, int(std::ceil(x1))); ++x) {
        const double w = std::min(x1, x + 1.0) - std::max(x0, double(x));
        double& c = cov[size_t(y) * kFpsWidth + x];
        c = std::min(1.0, c + w * h);
      }
    }
  }
  return cov;
}

std::uint8_t to_byte(double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

}  // namespace

// A tick that has already copied the old sink may still call it after this returns.
void set_fps_sink(FpsSink sink) {
  std::lock_guard<std::mutex> lock(g_sink_mu);
  g_sink = std::move(sink);
}

FpsImage render_fps_image(const std::string& text) {
  const std::vector<double> text_cov = text_coverage(text);
  FpsImage image{};
  for (int y = 0; y < kFpsHeight; ++y)
    for (int x = 0; x < kFpsWidth; ++x) {
      // Yellow text over the background, both within the rounded rectangle, premultiplied.
      const double shape = background_coverage(x, y);
      const double t = text_cov[size_t(y) * kFpsWidth + x] * shape;
      // Text laid over the background: alpha is 128 where there is no text and 255 under full
      // text. Black adds no colour, so green and red are t alone.
      const double alpha = t + (kBackgroundAlpha / 255.0) * shape * (1 - t);
      std::uint8_t* px = &image[(size_t(y) * kFpsWidth + x) * 4];
      px[0] = 0;
      px[1] = to_byte(t);
      px[2] = to_byte(t);
      px[3] = to_byte(alpha);
    }
  return image;
}

FpsOverlay::FpsOverlay(Clock clock, FrameCount frames) : clock_(std::move(clock)), frames_(std::move(frames)) {}

FpsOverlay::FpsOverlay()
    : FpsOverlay([] { return double(plat::mono_ns()) / 1e9; }, [] { return d3d9_frame_count(); }) {}

void FpsOverlay::tick() {
  const double now = clock_();
  const u64 count = frames_();
  // A last time of 0 means there was no earlier tick, so the first one shows 0. After that, 30
  // frames in 0.5 s give 60.
  const double rate = last_t_ == 0 ? 0 : double(count - last_frames_) / (now - last_t_);
  last_frames_ = count;
  last_t_ = now;

  char text[32];
  std::snprintf(text, sizeof text, "%.0f fps", rate);
  text_ = text;
  image_ = render_fps_image(text_);

  // Copied under the lock and called outside it, so the sink may itself call set_fps_sink without
  // deadlock.
  FpsSink sink;
  {
    std::lock_guard<std::mutex> lock(g_sink_mu);
    sink = g_sink;
  }
  shown_ = sink && gfx_get("ShowFPS") != 0;
  // Called even when hidden, so that the sink learns that the overlay went off.
  if (sink) sink(image_, shown_);
}

}  // namespace qelt::host::ui
