/*
 * Exercises a layer's drawables and the image it keeps after a presentation. The fixture gives
 * each test a fresh 8 by 6 layer on the device, and present_frame pushes a known picture through a
 * drawable with blits, presents it and waits. The tests then compare presentedImage with that
 * picture, so the overlay must show in the kept image but not in the drawable's texture.
 */
#include "tests/plat/gpu_fixture.h"

namespace gpu_test {
namespace {

class GpuLayer : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    layer = MetalLayer::layer();
    layer->setDevice(device);
    layer->setDrawableSize(8, 6);
    // present_frame blits into and out of the drawable's texture, which a framebuffer-only texture
    // does not allow.
    layer->setFramebufferOnly(false);
  }
  void TearDown() override {
    // The timeout is set through a free function, not the layer, so a test's short value would
    // otherwise carry over to the next test.
    test_hooks::set_drawable_timeout_ms(1000);
    GpuTest::TearDown();
  }
  // Presents a drawable whose top two rows are blue and the rest red.
  std::vector<uint8_t> present_frame() {
    auto drawable = layer->nextDrawable();
    EXPECT_TRUE(drawable);
    if (!drawable) return {};
    const std::vector<uint8_t> image = bgra_rows(8, {kBlue, kBlue, kRed, kRed, kRed, kRed});
    copy_in(drawable->texture(), image, 32);
    auto cb = queue->commandBuffer();
    cb->presentDrawable(drawable);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(copy_out(drawable->texture(), 32), image) << "the drawable's texture is left as it was";
    return image;
  }

  static constexpr std::array<uint8_t, 4> kBlue{255, 0, 0, 255}, kRed{0, 0, 255, 255};
  std::shared_ptr<MetalLayer> layer;
};

TEST_F(GpuLayer, Properties) {
  EXPECT_EQ(layer->device(), device);
  EXPECT_EQ(layer->pixelFormat(), PixelFormat::BGRA8Unorm);
  layer->setOpaque(false);
  layer->setDisplaySyncEnabled(false);
  EXPECT_FALSE(layer->opaque());
  EXPECT_FALSE(layer->displaySyncEnabled());
  EXPECT_FALSE(layer->framebufferOnly());
  double w = 0, h = 0;
  layer->drawableSize(&w, &h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 6);
  auto drawable = layer->nextDrawable();
  ASSERT_TRUE(drawable);
  EXPECT_EQ(drawable->texture()->width(), 8u);
  EXPECT_EQ(drawable->texture()->pixelFormat(), PixelFormat::BGRA8Unorm);
  EXPECT_TRUE(drawable->texture()->usage() & TextureUsageRenderTarget);
}

TEST_F(GpuLayer, ThreeDrawablesThenNil) {
  // The fourth nextDrawable below waits for the timeout to run out, so a short one keeps the test
  // quick.
  test_hooks::set_drawable_timeout_ms(30);
  std::vector<std::shared_ptr<MetalDrawable>> held;
  for (int i = 0; i < 3; i++) {
    held.push_back(layer->nextDrawable());
    ASSERT_TRUE(held.back());
  }
  EXPECT_NE(held[0]->texture(), held[1]->texture());
  EXPECT_FALSE(layer->nextDrawable());
  held.pop_back();  // dropped unpresented: it comes back
  EXPECT_TRUE(layer->nextDrawable());
}

TEST_F(GpuLayer, KeptImageWithTheOverlay) {
  EXPECT_TRUE(layer->presentedImage().bgra.empty());
  // A 2x2 overlay at (3, 1): half-transparent white, premultiplied.
  const std::vector<uint8_t> overlay(2 * 2 * 4, 128);
  layer->setOverlay(overlay.data(), 2, 2, 8, 3, 1);
  const std::vector<uint8_t> image = present_frame();
  PresentedImage kept = layer->presentedImage();
  ASSERT_EQ(kept.width, 8u);
  ASSERT_EQ(kept.height, 6u);
  for (uint32_t y = 0; y < 6; y++)
    for (uint32_t x = 0; x < 8; x++) {
      const uint8_t* got = &kept.bgra[(y * 8 + x) * 4];
      const uint8_t* under = &image[(y * 8 + x) * 4];
      const bool inside = x >= 3 && x < 5 && y >= 1 && y < 3;
      for (int c = 0; c < 4; c++) {
        // Source-over with premultiplied alpha: at (3, 1) the blue pixel's first channel gives 128
        // + 255 * 127 / 255 = 255 and its green gives 128 + 0 = 128. The tolerance of 1 allows for
        // rounding.
        const int want = inside ? 128 + under[c] * 127 / 255 : under[c];
        EXPECT_NEAR(got[c], want, 1) << x << "," << y << " channel " << c;
      }
    }
  layer->setOverlayHidden(true);
  const std::vector<uint8_t> plain = present_frame();
  EXPECT_EQ(layer->presentedImage().bgra, plain);
  // The overlay is not set again, so hiding must have kept its pixels and position.
  layer->setOverlayHidden(false);
  present_frame();
  EXPECT_NE(image, layer->presentedImage().bgra);
}

}  // namespace
}  // namespace gpu_test
