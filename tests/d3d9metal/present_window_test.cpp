// Present into a game window: a device on the layer of an X11 window under an Xvfb server of the test's own.
// clang-format off
#include "renderer_kit.h"  // before Xlib, whose macros clash with the test framework's names
// clang-format on
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "tests/fixtures/xvfb.h"

namespace renderer_test {
namespace {

// Starts Xvfb and takes the X11 platform before any device exists.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pid_ = fixtures::start_xvfb("320x240x24");
    ASSERT_GT(pid_, 0) << "Xvfb did not start";
    ASSERT_TRUE(plat::gpu::UseX11());
  }
  void TearDown() override { fixtures::stop_xvfb(pid_); }

 private:
  pid_t pid_ = -1;
};

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

constexpr int kWidth = 16, kHeight = 12;

class PresentWindowTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, WhitePixel(x, 0));
    XMapWindow(x, window);
    XClearWindow(x, window);
    XSync(x, False);
    resolver.layer->setDevice(plat::gpu::CreateSystemDefaultDevice());
    resolver.layer->setDrawableSize(kWidth, kHeight);
    resolver.layer->attachWindow(window);
  }
  void TearDown() override {
    resolver.layer->detachWindow();
    if (window) XDestroyWindow(x, window);
    if (x) XCloseDisplay(x);
    DeviceTest::TearDown();
  }

  // The window's pixel (0xRRGGBB).
  unsigned long pixel(int px, int py) {
    XImage* image = XGetImage(x, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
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

  LayerResolver resolver;
  Display* x = nullptr;
  Window window = 0;
};

TEST_F(PresentWindowTest, TheWindowShowsTheClearedBackBufferInsideTheLetterbox) {
  D3DPRESENT_PARAMETERS pp = Params(8, 8);  // scaled 1.5 times: 12 x 12 at x = 2
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  for (int row : {0, 6, 11}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(shows(2, row, 0xFF0000)) << std::hex << pixel(2, row);
    EXPECT_TRUE(shows(13, row, 0xFF0000)) << std::hex << pixel(13, row);
    EXPECT_TRUE(shows(1, row, 0x000000)) << std::hex << pixel(1, row);  // the bars, over the white background
    EXPECT_TRUE(shows(14, row, 0x000000)) << std::hex << pixel(14, row);
  }
  device->Release();
}

}  // namespace
}  // namespace renderer_test
