// Presents into an X11 window under an Xvfb server of the test's own.
// clang-format off
#include "tests/plat/gpu_fixture.h"  // before Xlib, whose macros clash with the test framework's names
// clang-format on
#include "tests/fixtures/x11_window.h"

namespace gpu_test {
namespace {

const auto *const kXvfb = ::testing::AddGlobalTestEnvironment(new fixtures::XvfbEnvironment(UseX11));

class GpuWindow : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ASSERT_TRUE(win.open(16, 12, 0));
    layer = MetalLayer::layer();
    layer->setDevice(device);
    layer->setDrawableSize(8, 6);
    layer->attachWindow(win.window);
  }
  void TearDown() override {
    layer.reset();
    win.destroy_window();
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

  fixtures::X11Window win;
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
    XClearWindow(win.x, win.window);
    XSync(win.x, False);
    present();
    EXPECT_TRUE(win.shows(1, 0, 0x0000FF)) << std::hex << win.pixel(1, 0);  // blue top rows, scaled 2x
    EXPECT_TRUE(win.shows(1, 2, 0x0000FF)) << std::hex << win.pixel(1, 2);
    EXPECT_TRUE(win.shows(1, 11, 0xFF0000)) << std::hex << win.pixel(1, 11);  // red below
    EXPECT_TRUE(win.shows(10, 1, 0x00FF00)) << std::hex << win.pixel(10, 1);  // the overlay, in window pixels
    EXPECT_TRUE(win.shows(11, 2, 0x00FF00)) << std::hex << win.pixel(11, 2);
    EXPECT_TRUE(win.shows(12, 1, 0x0000FF)) << std::hex << win.pixel(12, 1);
  }
}

TEST_F(GpuWindow, DetachedLayerPresentsNothing) {
  present();
  EXPECT_TRUE(win.shows(1, 0, 0x0000FF));
  layer->detachWindow();
  win.destroy_window();
  present();  // nothing shown, nothing logged
}

}  // namespace
}  // namespace gpu_test
