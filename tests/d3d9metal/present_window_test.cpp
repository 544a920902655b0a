// Present into a game window: a device on the layer of an X11 window under an
// Xvfb server of the test's own.
// clang-format off
#include "renderer_kit.h"  // before Xlib, whose macros clash with the test framework's names
// clang-format on
#include "tests/fixtures/x11_window.h"

namespace renderer_test {
namespace {

const auto *const kXvfb = ::testing::AddGlobalTestEnvironment(new fixtures::XvfbEnvironment(plat::gpu::UseX11));

constexpr int kWidth = 16, kHeight = 12;

class PresentWindowTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(win.open(kWidth, kHeight, 0xFFFFFF));
    resolver.layer->setDevice(plat::gpu::CreateSystemDefaultDevice());
    resolver.layer->setDrawableSize(kWidth, kHeight);
    resolver.layer->attachWindow(win.window);
  }
  void TearDown() override {
    resolver.layer->detachWindow();
    win.destroy_window();
    DeviceTest::TearDown();
  }

  LayerResolver resolver;
  fixtures::X11Window win;
};

TEST_F(PresentWindowTest, TheWindowShowsTheClearedBackBufferInsideTheLetterbox) {
  D3DPRESENT_PARAMETERS pp = Params(8, 8);  // scaled 1.5 times: 12 x 12 at x = 2
  Device *device = Create(pp);
  ASSERT_TRUE(device);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  for (int row : {0, 6, 11}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(win.shows(2, row, 0xFF0000)) << std::hex << win.pixel(2, row);
    EXPECT_TRUE(win.shows(13, row, 0xFF0000)) << std::hex << win.pixel(13, row);
    EXPECT_TRUE(win.shows(1, row, 0x000000)) << std::hex << win.pixel(1, row);  // the bars, over the white background
    EXPECT_TRUE(win.shows(14, row, 0x000000)) << std::hex << win.pixel(14, row);
  }
  device->Release();
}

}  // namespace
}  // namespace renderer_test
