/*
 * Runs render passes that hold no draws and checks what their load, store and resolve actions
 * leave in the attachments. Most tests build a descriptor with clear_pass, adjust it, run it
 * through the fixture's run_pass and read the texture back on the CPU. The last test goes the
 * other way: it feeds in descriptors that must give no encoder and exactly one validation line
 * each.
 */
#include "tests/plat/gpu_fixture.h"

namespace gpu_test {
namespace {

class GpuPass : public GpuTest {};

constexpr uint64_t kTarget = TextureUsageRenderTarget | TextureUsageShaderRead;

// Fills in colour attachment 0 alone and returns the descriptor by value, so a test can add
// attachments or change the level, slice or store action before running it.
RenderPassDescriptor clear_pass(const std::shared_ptr<Texture>& t, ClearColor colour) {
  RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = t;
  pass.colorAttachments[0].loadAction = LoadAction::Clear;
  pass.colorAttachments[0].storeAction = StoreAction::Store;
  pass.colorAttachments[0].clearColor = colour;
  return pass;
}

TEST_F(GpuPass, ClearsGiveTheClearValues) {
  const ClearColor colour{1.0, 0.2, 0.0, 0.25};
  {
    auto t = texture(PixelFormat::BGRA8Unorm, 4, 2, 1, kTarget, StorageMode::Private);
    run_pass(clear_pass(t, colour));
    // The 8-bit values are the clear values times 255: 0.2 gives 51 and 0.25 gives 63.75, rounded
    // to 64.
    EXPECT_EQ(copy_out(t, 16), bgra_rows(4, {{0, 51, 255, 64}, {0, 51, 255, 64}}));  // B, G, R, A in memory
  }
  {
    // sRGB targets store the clear colour encoded: linear 0.5 is 188.
    auto t = texture(PixelFormat::BGRA8Unorm_sRGB, 2, 1, 1, kTarget, StorageMode::Private);
    run_pass(clear_pass(t, {0.5, 0.0, 1.0, 0.5}));
    const std::vector<uint8_t> out = copy_out(t, 8);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_NEAR(out[2], 188, 1);
    EXPECT_NEAR(out[3], 128, 1);  // alpha stays linear
  }
  {
    auto t = texture(PixelFormat::RGBA16Float, 2, 2, 1, kTarget, StorageMode::Private);
    run_pass(clear_pass(t, {1.0, 0.5, -2.0, 0.25}));
    const std::vector<uint8_t> out = copy_out(t, 16);
    ASSERT_EQ(out.size(), 32u);
    // Four pixels of four 16-bit halves make 32 bytes. Expected are the bit patterns of 1.0, 0.5,
    // -2.0 and 0.25; the negative value shows that a float target does not clamp to 0 to 1.
    std::vector<uint16_t> halves(16);
    std::memcpy(halves.data(), out.data(), 32);
    for (int p = 0; p < 4; p++)
      EXPECT_EQ(std::vector<uint16_t>(halves.begin() + p * 4, halves.begin() + p * 4 + 4),
                (std::vector<uint16_t>{0x3C00, 0x3800, 0xC000, 0x3400}));
  }
  {
    auto t = texture(PixelFormat::RGBA32Float, 2, 2, 1, kTarget, StorageMode::Private);
    // These values are exact in binary floating point, so the comparison needs no tolerance.
    run_pass(clear_pass(t, {0.125, 3.5, -1.0, 1.0}));
    const std::vector<uint8_t> out = copy_out(t, 32);
    ASSERT_EQ(out.size(), 64u);
    std::vector<float> floats(16);
    std::memcpy(floats.data(), out.data(), 64);
    for (int p = 0; p < 4; p++)
      EXPECT_EQ(std::vector<float>(floats.begin() + p * 4, floats.begin() + p * 4 + 4),
                (std::vector<float>{0.125f, 3.5f, -1.0f, 1.0f}));
  }
}

TEST_F(GpuPass, LoadKeepsAndClearTouchesOnlyItsLevelAndSlice) {
  auto t = texture(PixelFormat::RGBA8Unorm, 4, 4, 1, kTarget);
  std::vector<uint8_t> in(64);
  // The 64 bytes all differ, so a swapped row or channel would show as well as a lost one.
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(i);
  t->replaceRegion(RegionMake2D(0, 0, 4, 4), 0, in.data(), 16);
  RenderPassDescriptor load;
  load.colorAttachments[0].texture = t;
  load.colorAttachments[0].loadAction = LoadAction::Load;
  run_pass(load);
  std::vector<uint8_t> out(64);
  t->getBytes(out.data(), 16, RegionMake2D(0, 0, 4, 4), 0);
  EXPECT_EQ(out, in);

  TextureDescriptor d;
  d.textureType = TextureType::TypeCube;
  d.width = d.height = 4;
  d.mipmapLevelCount = 2;
  d.usage = kTarget;
  auto cube = device->newTextureWithDescriptor(d);
  const std::vector<uint8_t> zero(64, 0);
  // Both levels of the six faces start at zero, so a 255 found later can only come from the clear.
  // Level 1 is 2 by 2, which makes 8 bytes a row and 16 in all.
  for (uint64_t face = 0; face < 6; face++) {
    cube->replaceRegion(RegionMake2D(0, 0, 4, 4), 0, face, zero.data(), 16, 0);
    cube->replaceRegion(RegionMake2D(0, 0, 2, 2), 1, face, zero.data(), 8, 0);
  }
  RenderPassDescriptor pass = clear_pass(cube, {1, 1, 1, 1});
  pass.colorAttachments[0].level = 1;
  pass.colorAttachments[0].slice = 3;
  run_pass(pass);
  for (uint64_t face = 0; face < 6; face++) {
    std::vector<uint8_t> level0(64), level1(16);
    cube->getBytes(level0.data(), 16, 0, RegionMake2D(0, 0, 4, 4), 0, face);
    cube->getBytes(level1.data(), 8, 0, RegionMake2D(0, 0, 2, 2), 1, face);
    EXPECT_EQ(level0, zero) << face;
    EXPECT_EQ(level1, std::vector<uint8_t>(16, face == 3 ? 255 : 0)) << face;
  }
}

TEST_F(GpuPass, MultisamplePassesResolve) {
  ASSERT_TRUE(device->supportsTextureSampleCount(4));
  TextureDescriptor d;
  d.textureType = TextureType::Type2DMultisample;
  d.pixelFormat = PixelFormat::BGRA8Unorm;
  d.width = 8;
  d.height = 4;
  d.sampleCount = 4;
  d.usage = TextureUsageRenderTarget;
  d.storageMode = StorageMode::Private;
  auto msaa = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(msaa);
  EXPECT_EQ(msaa->sampleCount(), 4u);
  auto resolved = texture(PixelFormat::BGRA8Unorm, 8, 4, 1, kTarget);
  RenderPassDescriptor pass = clear_pass(msaa, {0.0, 0.0, 1.0, 1.0});
  // The clear gives the four samples of a pixel the same colour, so the resolve yields exactly
  // that colour, here blue.
  pass.colorAttachments[0].storeAction = StoreAction::StoreAndMultisampleResolve;
  pass.colorAttachments[0].resolveTexture = resolved;
  run_pass(pass);
  std::vector<uint8_t> out(8 * 4 * 4);
  resolved->getBytes(out.data(), 32, RegionMake2D(0, 0, 8, 4), 0);
  EXPECT_EQ(out, bgra_rows(8, {{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 255}}));
}

TEST_F(GpuPass, DepthStencilPassAndVisibilityBuffer) {
  TextureDescriptor d;
  d.pixelFormat = PixelFormat::Depth32Float_Stencil8;
  d.width = d.height = 4;
  d.usage = TextureUsageRenderTarget;
  d.storageMode = StorageMode::Private;
  auto depth = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(depth);
  RenderPassDescriptor pass = clear_pass(texture(PixelFormat::BGRA8Unorm, 4, 4, 1, kTarget), {});
  pass.depthAttachment.texture = depth;
  pass.depthAttachment.loadAction = LoadAction::Clear;
  pass.stencilAttachment.texture = depth;
  pass.stencilAttachment.loadAction = LoadAction::Clear;
  // The value needs nine bits and the stencil has eight; the pass must still run without a
  // validation line. Nothing is read back, so the checks are that an encoder exists and that
  // TearDown finds no new errors.
  pass.stencilAttachment.clearStencil = 0x1FF;
  pass.visibilityResultBuffer = device->newBufferWithLength(65536, 0);
  run_pass(pass);
}

TEST_F(GpuPass, SampleCounts) {
  EXPECT_TRUE(device->supportsTextureSampleCount(1));
  EXPECT_TRUE(device->supportsTextureSampleCount(4));  // llvmpipe
  for (uint64_t n : {0, 2, 3, 5, 64}) EXPECT_FALSE(device->supportsTextureSampleCount(n)) << n;
}

TEST_F(GpuPass, BadPassesGiveNoEncoder) {
  auto target = texture(PixelFormat::RGBA8Unorm, 4, 4, 1, kTarget);
  auto plain = texture(PixelFormat::RGBA8Unorm, 4, 4);
  auto other = texture(PixelFormat::RGBA8Unorm, 8, 8, 1, kTarget);
  // Each descriptor gets a command buffer of its own, so one case cannot affect the next. The
  // buffer is not committed, as no encoder was made.
  const auto bad = [&](RenderPassDescriptor pass) {
    auto cb = queue->commandBuffer();
    expect_validation(1, [&] { EXPECT_FALSE(cb->renderCommandEncoderWithDescriptor(pass)); });
  };
  bad(RenderPassDescriptor{});
  // plain was created with the fixture's default usage, which lacks TextureUsageRenderTarget.
  bad(clear_pass(plain, {}));
  RenderPassDescriptor sizes = clear_pass(target, {});
  // The attachments of one pass must agree in size, and this one is 8 by 8 beside a 4 by 4.
  sizes.colorAttachments[1].texture = other;
  bad(sizes);
  RenderPassDescriptor level = clear_pass(target, {});
  // The target has a single level, so level 1 is out of range.
  level.colorAttachments[0].level = 1;
  bad(level);
  RenderPassDescriptor resolve = clear_pass(target, {});
  // The source has one sample a pixel and the resolve texture has another size, yet only one line
  // may be printed.
  resolve.colorAttachments[0].storeAction = StoreAction::MultisampleResolve;
  resolve.colorAttachments[0].resolveTexture = other;
  bad(resolve);
  RenderPassDescriptor depth = clear_pass(target, {});
  // A colour format cannot serve as the depth attachment.
  depth.depthAttachment.texture = other;
  bad(depth);
  // One encoder at a time; the first still works.
  auto cb = queue->commandBuffer();
  auto first = cb->renderCommandEncoderWithDescriptor(clear_pass(target, {0, 0, 0, 1}));
  ASSERT_TRUE(first);
  // The descriptor itself is valid; it is refused because first is still open. The refusal must
  // not spoil the command buffer, which is then ended, committed and waited for as usual.
  expect_validation(1, [&] { EXPECT_FALSE(cb->renderCommandEncoderWithDescriptor(clear_pass(target, {}))); });
  first->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
}

}  // namespace
}  // namespace gpu_test
