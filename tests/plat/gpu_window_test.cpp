// Presents into an X11 window under an Xvfb server of the test's own.
// clang-format off
#include "tests/plat/gpu_fixture.h"  // before Xlib, whose macros clash with the test framework's names
// clang-format on
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "tests/fixtures/xvfb.h"

namespace gpu_test {
namespace {

// Starts Xvfb and takes the X11 platform.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pid_ = fixtures::start_xvfb("320x240x24");
    ASSERT_GT(pid_, 0) << "Xvfb did not start";
    ASSERT_TRUE(UseX11());
  }
  void TearDown() override { fixtures::stop_xvfb(pid_); }

 private:
  pid_t pid_ = -1;
};

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

class GpuWindow : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 16, 12, 0, 0, 0);
    XMapWindow(x, window);
    XSync(x, False);
    layer = MetalLayer::layer();
    layer->setDevice(device);
    layer->setDrawableSize(8, 6);
    layer->attachWindow(window);
  }
  void TearDown() override {
    layer.reset();
    if (window) XDestroyWindow(x, window);
    if (x) XCloseDisplay(x);
    GpuTest::TearDown();
  }

  // Presents a drawable whose top two rows are blue and the rest red.
  void present() {
    auto drawable = layer->nextDrawable();
    ASSERT_TRUE(drawable);
    copy_in(drawable->texture(),
            bgra_rows(8, {{255, 0, 0, 255},
                          {255, 0, 0, 255},
                          {0, 0, 255, 255},
                          {0, 0, 255, 255},
                          {0, 0, 255, 255},
                          {0, 0, 255, 255}}),
            32);
    auto cb = queue->commandBuffer();
    cb->presentDrawable(drawable);
    cb->commit();
    cb->waitUntilCompleted();
  }

  // The window's pixel (0xRRGGBB).
  unsigned long pixel(int px, int py) {
    XImage* image = XGetImage(x, window, 0, 0, 16, 12, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long p = XGetPixel(image, px, py) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }

  // Waits (boundedly) for the server to show a pixel.
  bool shows(int px, int py, unsigned long rgb) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pixel(px, py) != rgb) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  Display* x = nullptr;
  Window window = 0;
  std::shared_ptr<MetalLayer> layer;
};

TEST_F(GpuWindow, PresentsScaledWithTheOverlayWithAndWithoutVsync) {
  const std::vector<uint8_t> green(2 * 2 * 4, 0);
  std::vector<uint8_t> overlay = green;
  for (size_t i = 0; i < overlay.size(); i += 4) overlay[i + 1] = overlay[i + 3] = 255;
  layer->setOverlay(overlay.data(), 2, 2, 8, 10, 1);
  for (bool vsync : {true, false}) {
    SCOPED_TRACE(vsync);
    layer->setDisplaySyncEnabled(vsync);
    XClearWindow(x, window);
    XSync(x, False);
    present();
    EXPECT_TRUE(shows(1, 0, 0x0000FF)) << std::hex << pixel(1, 0);  // blue top rows, scaled 2x
    EXPECT_TRUE(shows(1, 2, 0x0000FF)) << std::hex << pixel(1, 2);
    EXPECT_TRUE(shows(1, 11, 0xFF0000)) << std::hex << pixel(1, 11);  // red below
    EXPECT_TRUE(shows(10, 1, 0x00FF00)) << std::hex << pixel(10, 1);  // the overlay, in window pixels
    EXPECT_TRUE(shows(11, 2, 0x00FF00)) << std::hex << pixel(11, 2);
    EXPECT_TRUE(shows(12, 1, 0x0000FF)) << std::hex << pixel(12, 1);
  }
}

TEST_F(GpuWindow, DetachedLayerPresentsNothing) {
  present();
  EXPECT_TRUE(shows(1, 0, 0x0000FF));
  layer->detachWindow();
  XDestroyWindow(x, window);
  XSync(x, False);
  window = 0;
  present();  // nothing shown, nothing logged
}

}  // namespace
}  // namespace gpu_test
