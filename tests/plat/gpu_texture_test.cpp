/*
 * Uploads bytes to textures with replaceRegion, reads them back with getBytes and compares the
 * two, over formats, mip levels, sub-regions, cube faces, volume slices and views. The first two
 * tests take their formats from kFormats, whose block and float details set the row sizes and how
 * pattern makes the data. Later tests put CPU access to private storage, bad descriptors, bad
 * regions and bad views inside expect_validation. Each test creates its own textures, so no test
 * needs another to run first.
 */
#include <random>

#include "tests/plat/gpu_fixture.h"

namespace gpu_test {
namespace {

// One row of the format table. The size must match the format, because the tests derive row
// lengths, pitches and buffer sizes from it.
struct FormatCase {
  PixelFormat format;
  uint32_t bytes;  // per pixel, or per 4x4 block
  bool compressed;
  // 0 marks a format whose random bytes pattern leaves unmasked.
  int float_bits;  // 16 or 32: fill with finite floats, so every bit pattern survives
};

// LargeRegionsRoundTrip looks its formats up here and dereferences the result without an end
// check, so RGBA8Unorm and BC1_RGBA have to stay in the table.
const FormatCase kFormats[] = {
    {PixelFormat::A8Unorm, 1, false, 0},      {PixelFormat::R8Unorm, 1, false, 0},
    {PixelFormat::R8Unorm_sRGB, 1, false, 0}, {PixelFormat::R16Float, 2, false, 16},
    {PixelFormat::RG8Unorm, 2, false, 0},     {PixelFormat::R32Float, 4, false, 32},
    {PixelFormat::RG16Unorm, 4, false, 0},    {PixelFormat::RG16Float, 4, false, 16},
    {PixelFormat::RGBA8Unorm, 4, false, 0},   {PixelFormat::RGBA8Unorm_sRGB, 4, false, 0},
    {PixelFormat::BGRA8Unorm, 4, false, 0},   {PixelFormat::BGRA8Unorm_sRGB, 4, false, 0},
    {PixelFormat::RGB10A2Unorm, 4, false, 0}, {PixelFormat::BGR10A2Unorm, 4, false, 0},
    {PixelFormat::RG32Float, 8, false, 32},   {PixelFormat::RGBA16Unorm, 8, false, 0},
    {PixelFormat::RGBA16Float, 8, false, 16}, {PixelFormat::RGBA32Float, 16, false, 32},
    {PixelFormat::BC1_RGBA, 8, true, 0},      {PixelFormat::BC1_RGBA_sRGB, 8, true, 0},
    {PixelFormat::BC2_RGBA, 16, true, 0},     {PixelFormat::BC2_RGBA_sRGB, 16, true, 0},
    {PixelFormat::BC3_RGBA, 16, true, 0},     {PixelFormat::BC3_RGBA_sRGB, 16, true, 0},
};

// Bytes that survive an upload and a read-back bit for bit. BC3's alpha block and BC1's colour endpoints are
// stored as given; float formats get finite values.
std::vector<uint8_t> pattern(const FormatCase& f, size_t size, uint32_t seed) {
  // The generator starts from the caller's seed, so a failing level gets the same bytes on the
  // next run.
  std::mt19937 random(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(random());
  // The high byte of a little-endian half holds the sign, five exponent bits and two mantissa
  // bits. 0x3B clears the sign and the exponent's top and bottom bits, so the exponent is at most
  // 14 of 31 and neither infinity nor NaN can occur.
  if (f.float_bits == 16)
    for (size_t i = 0; i + 1 < size; i += 2) out[i + 1] &= 0x3B;  // exponent below all ones
  // 0x3F clears the sign and the exponent's top bit in the high byte of a 32-bit float. The
  // exponent then stays at 127 or below, short of the 255 that marks infinity and NaN.
  if (f.float_bits == 32)
    for (size_t i = 0; i + 3 < size; i += 4) out[i + 3] &= 0x3F;
  return out;
}

class GpuTexture : public GpuTest {};

// Takes each format through four levels whose sizes are not all multiples of four, so block
// formats also meet partly filled blocks.
TEST_F(GpuTexture, EveryFormatAndLevelRoundTrips) {
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(static_cast<int>(f.format));
    auto t = texture(f.format, 20, 12, 4);  // levels 20x12, 10x6, 5x3, 2x1
    ASSERT_TRUE(t);
    for (uint64_t level = 0; level < 4; level++) {
      const uint64_t w = std::max<uint64_t>(1, 20 >> level), h = std::max<uint64_t>(1, 12 >> level);
      // Block counts round up: the 5x3 level takes (5 + 3) / 4 = 2 blocks across and (3 + 3) / 4 =
      // 1 block row, which is 16 bytes for BC1.
      const uint64_t row = f.compressed ? (w + 3) / 4 * f.bytes : w * f.bytes;
      const uint64_t rows = f.compressed ? (h + 3) / 4 : h;
      // For RGBA8 at level 0 the row is 80 bytes and the pitch 88. Code that took the rows as
      // tightly packed would shift each row after the first.
      const uint64_t pitch = row + 2 * f.bytes;  // rows apart by more than their bytes
      std::vector<uint8_t> in = pattern(f, pitch * rows, static_cast<uint32_t>(level));
      t->replaceRegion(RegionMake2D(0, 0, w, h), level, in.data(), pitch);
      // The 0xEE fill differs from the random input, so rows that getBytes never wrote show up in
      // the comparison. Only the row bytes are compared, not the padding after them.
      std::vector<uint8_t> out(pitch * rows, 0xEE);
      t->getBytes(out.data(), pitch, RegionMake2D(0, 0, w, h), level);
      for (uint64_t y = 0; y < rows; y++)
        ASSERT_EQ(0, std::memcmp(&in[y * pitch], &out[y * pitch], row)) << "level " << level << " row " << y;
    }
  }
}

// Regions of several MiB go over in bands; every row lands where it belongs.
TEST_F(GpuTexture, LargeRegionsRoundTrip) {
  for (PixelFormat format : {PixelFormat::RGBA8Unorm, PixelFormat::BC1_RGBA}) {
    SCOPED_TRACE(static_cast<int>(format));
    const FormatCase& f = *std::find_if(std::begin(kFormats), std::end(kFormats),
                                        [&](const FormatCase& c) { return c.format == format; });
    // BC1 gets 4096x1024, where 1030 - 6 makes the height a multiple of four and the plain
    // division by 4 below exact. That is 256 block rows of 8192 bytes, or 2 MiB; RGBA8 at 700x1030
    // comes to about 2.75 MiB.
    const uint64_t w = f.compressed ? 4096 : 700, h = 1030 - (f.compressed ? 6 : 0);
    auto t = texture(f.format, w, h);
    const uint64_t row = f.compressed ? w / 4 * f.bytes : w * f.bytes, rows = f.compressed ? h / 4 : h;
    const uint64_t pitch = row + 64;
    const std::vector<uint8_t> in = pattern(f, pitch * rows, 7);
    t->replaceRegion(RegionMake2D(0, 0, w, h), 0, in.data(), pitch);
    // The read-back is tightly packed while the upload had 64 spare bytes per row, so the two
    // directions run with different pitches and the comparison steps through each buffer by its
    // own.
    std::vector<uint8_t> out(row * rows);
    t->getBytes(out.data(), row, RegionMake2D(0, 0, w, h), 0);
    for (uint64_t y = 0; y < rows; y++) ASSERT_EQ(0, std::memcmp(&in[y * pitch], &out[y * row], row)) << "row " << y;
  }
}

// Writes a 3x2 patch at (4, 5) over a zeroed 8x8 level, with a pitch of 3 * 4 = 12 bytes. Pixels
// with x 4 to 6 and y 5 to 6 must read 0xAB and the others 0; the first byte of each pixel is
// checked.
TEST_F(GpuTexture, SubRegionLeavesTheRestOfTheLevel) {
  auto t = texture(PixelFormat::RGBA8Unorm, 8, 8);
  std::vector<uint8_t> zero(8 * 8 * 4, 0), patch(3 * 2 * 4, 0xAB);
  t->replaceRegion(RegionMake2D(0, 0, 8, 8), 0, zero.data(), 32);
  t->replaceRegion(RegionMake2D(4, 5, 3, 2), 0, patch.data(), 12);
  std::vector<uint8_t> out(8 * 8 * 4);
  t->getBytes(out.data(), 32, RegionMake2D(0, 0, 8, 8), 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      EXPECT_EQ(out[(y * 8 + x) * 4], (x >= 4 && x < 7 && y >= 5 && y < 7) ? 0xAB : 0) << x << "," << y;
}

TEST_F(GpuTexture, CubeFacesAndVolumeSlicesRoundTrip) {
  for (PixelFormat format : {PixelFormat::RGBA8Unorm, PixelFormat::BC1_RGBA}) {
    TextureDescriptor d;
    d.textureType = TextureType::TypeCube;
    d.pixelFormat = format;
    d.width = d.height = 8;
    d.mipmapLevelCount = 2;
    auto cube = device->newTextureWithDescriptor(d);
    ASSERT_TRUE(cube);
    // An 8x8 BC1 face is 2x2 blocks of 8 bytes: 16 per block row, 32 in all. RGBA8 takes 8 * 4 =
    // 32 per row and 256 in all.
    const uint64_t pitch = format == PixelFormat::BC1_RGBA ? 16 : 32, size = format == PixelFormat::BC1_RGBA ? 32 : 256;
    // All six faces are written before the first is read, each with its own value, so an upload
    // that landed on the wrong face would show.
    for (uint64_t face = 0; face < 6; face++) {
      std::vector<uint8_t> in(size, static_cast<uint8_t>(0x10 + face));
      cube->replaceRegion(RegionMake2D(0, 0, 8, 8), 0, face, in.data(), pitch, 0);
    }
    for (uint64_t face = 0; face < 6; face++) {
      std::vector<uint8_t> out(size);
      cube->getBytes(out.data(), pitch, 0, RegionMake2D(0, 0, 8, 8), 0, face);
      EXPECT_EQ(out, std::vector<uint8_t>(size, static_cast<uint8_t>(0x10 + face))) << "face " << face;
    }
  }
  TextureDescriptor d;
  d.textureType = TextureType::Type3D;
  d.pixelFormat = PixelFormat::RGBA8Unorm;
  d.width = d.height = d.depth = 4;
  d.mipmapLevelCount = 3;
  auto volume = device->newTextureWithDescriptor(d);
  ASSERT_TRUE(volume);
  std::vector<uint8_t> in(4 * 4 * 4 * 4);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(i / 64);  // one value per slice
  // The last two arguments are the bytes per row, 4 * 4 = 16, and per slice, 16 * 4 = 64. The
  // second one finds the start of each next slice in the source.
  volume->replaceRegion({{0, 0, 0}, {4, 4, 4}}, 0, 0, in.data(), 16, 64);
  for (uint64_t z = 0; z < 4; z++) {
    std::vector<uint8_t> slice(64);
    volume->getBytes(slice.data(), 16, 64, {{0, 0, z}, {4, 4, 1}}, 0, 0);
    EXPECT_EQ(slice, std::vector<uint8_t>(64, static_cast<uint8_t>(z))) << "slice " << z;
  }
  // Depth halves along with width and height, so level 2 of the 4x4x4 volume is a single pixel of
  // 4 bytes.
  std::vector<uint8_t> level2(4, 0x77), back(4);
  volume->replaceRegion({{0, 0, 0}, {1, 1, 1}}, 2, 0, level2.data(), 4, 4);
  volume->getBytes(back.data(), 4, 4, {{0, 0, 0}, {1, 1, 1}}, 2, 0);
  EXPECT_EQ(back, level2);
}

// Views read the storage of their parent: bytes written through the parent come back unchanged,
// without sRGB conversion or swizzling.
TEST_F(GpuTexture, ViewsShareStorage) {
  auto t = texture(PixelFormat::BGRA8Unorm, 4, 4, 3, TextureUsageShaderRead | TextureUsagePixelFormatView);
  std::vector<uint8_t> in(2 * 2 * 4);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<uint8_t>(i * 7);
  t->replaceRegion(RegionMake2D(0, 0, 2, 2), 1, in.data(), 8);
  auto srgb = t->newTextureViewWithPixelFormat(PixelFormat::BGRA8Unorm_sRGB);
  ASSERT_TRUE(srgb);
  EXPECT_EQ(srgb->mipmapLevelCount(), 3u);
  std::vector<uint8_t> out(in.size());
  srgb->getBytes(out.data(), 8, RegionMake2D(0, 0, 2, 2), 1);
  EXPECT_EQ(out, in);
  // The ranges are start and count: {1, 2} takes levels 1 and 2, {0, 1} the only slice. Level 0 of
  // the view is therefore the parent's 2x2 level 1.
  auto level1 = t->newTextureViewWithPixelFormat(PixelFormat::BGRA8Unorm, TextureType::Type2D, {1, 2}, {0, 1});
  ASSERT_TRUE(level1);
  EXPECT_EQ(level1->width(), 2u);
  // Clears the bytes of the sRGB read, which would otherwise satisfy the next comparison even if
  // nothing were written.
  std::fill(out.begin(), out.end(), 0);
  level1->getBytes(out.data(), 8, RegionMake2D(0, 0, 2, 2), 0);
  EXPECT_EQ(out, in);

  TextureDescriptor d;
  d.textureType = TextureType::TypeCube;
  d.pixelFormat = PixelFormat::RGBA8Unorm;
  d.width = d.height = 2;
  // The swizzle reads alpha as one. Since getBytes must still return 0x44 in every byte, it has to
  // give the stored bytes and not the swizzled ones.
  d.swizzle = {TextureSwizzle::Red, TextureSwizzle::Red, TextureSwizzle::Red, TextureSwizzle::One};
  auto cube = device->newTextureWithDescriptor(d);
  const std::vector<uint8_t> face4(16, 0x44);
  cube->replaceRegion(RegionMake2D(0, 0, 2, 2), 0, 4, face4.data(), 8, 0);
  auto face = cube->newTextureViewWithPixelFormat(PixelFormat::RGBA8Unorm, TextureType::Type2D, {0, 1}, {4, 1});
  ASSERT_TRUE(face);
  EXPECT_EQ(face->swizzle(), d.swizzle);
  std::vector<uint8_t> got(16);
  face->getBytes(got.data(), 8, RegionMake2D(0, 0, 2, 2), 0);
  EXPECT_EQ(got, face4);
}

TEST_F(GpuTexture, PrivateStorageRefusesCpuAccess) {
  auto t = texture(PixelFormat::RGBA8Unorm, 4, 4, 1, TextureUsageShaderRead | TextureUsageRenderTarget,
                   StorageMode::Private);
  ASSERT_TRUE(t);
  std::vector<uint8_t> bytes(64);
  expect_validation(1, [&] { t->replaceRegion(RegionMake2D(0, 0, 4, 4), 0, bytes.data(), 16); });
  expect_validation(1, [&] { t->getBytes(bytes.data(), 16, RegionMake2D(0, 0, 4, 4), 0); });
  // A blit still reaches it.
  std::vector<uint8_t> in(64, 0x5A);
  copy_in(t, in, 16);
  EXPECT_EQ(copy_out(t, 16), in);
}

TEST_F(GpuTexture, BadTexturesAreNil) {
  // The first width that must fail, 16385, not the largest that works.
  const int max = 16384 + 1;  // past llvmpipe's GL_MAX_TEXTURE_SIZE
  struct Case {
    const char* what;
    TextureDescriptor d;
  };
  // Starts from a valid 8x8 descriptor and applies one case's change, so that the refusal comes
  // from what the case names.
  const auto desc = [](auto change) {
    TextureDescriptor d;
    d.width = d.height = 8;
    change(d);
    return d;
  };
  const Case cases[] = {
      {"zero width", desc([](TextureDescriptor& d) { d.width = 0; })},
      {"zero height", desc([](TextureDescriptor& d) { d.height = 0; })},
      {"past the size limit", desc([&](TextureDescriptor& d) { d.width = max; })},
      {"BC render target", desc([](TextureDescriptor& d) {
         d.pixelFormat = PixelFormat::BC3_RGBA;
         d.usage |= TextureUsageRenderTarget;
       })},
      {"2 samples", desc([](TextureDescriptor& d) {
         // The multisample type is set too, so the count of 2 is what is refused and not a
         // mismatch with the type, which the next case covers.
         d.textureType = TextureType::Type2DMultisample;
         d.sampleCount = 2;
       })},
      {"samples on a 2D type", desc([](TextureDescriptor& d) { d.sampleCount = 4; })},
      {"too many levels", desc([](TextureDescriptor& d) { d.mipmapLevelCount = 5; })},
      {"cube not square", desc([](TextureDescriptor& d) {
         d.textureType = TextureType::TypeCube;
         d.height = 4;
       })},
      {"unknown format", desc([](TextureDescriptor& d) { d.pixelFormat = static_cast<PixelFormat>(999); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_validation(1, [&] { EXPECT_FALSE(device->newTextureWithDescriptor(c.d)); });
  }
}

TEST_F(GpuTexture, BadRegionsAreDropped) {
  // Level 1 is 4x4 here, the bound that most of the regions below break; with two levels, index 2
  // does not exist.
  auto t = texture(PixelFormat::RGBA8Unorm, 8, 8, 2);
  auto bc = texture(PixelFormat::BC1_RGBA, 8, 8);
  std::vector<uint8_t> bytes(8 * 8 * 4, 1);
  const std::vector<uint8_t> before = [&] {
    t->replaceRegion(RegionMake2D(0, 0, 4, 4), 1, bytes.data(), 16);
    std::vector<uint8_t> b(64);
    t->getBytes(b.data(), 16, RegionMake2D(0, 0, 4, 4), 1);
    return b;
  }();
  expect_validation(1, [&] { t->replaceRegion(RegionMake2D(0, 0, 5, 4), 1, bytes.data(), 20); });
  // Each side fits by itself, but x 3 plus width 2 ends at 5, past the level's 4.
  expect_validation(1, [&] { t->replaceRegion(RegionMake2D(3, 0, 2, 4), 1, bytes.data(), 8); });
  expect_validation(1, [&] { t->replaceRegion(RegionMake2D(0, 0, 1, 1), 2, bytes.data(), 4); });
  expect_validation(1, [&] { t->replaceRegion(RegionMake2D(0, 0, 1, 1), 0, 1, bytes.data(), 4, 0); });
  // A row of four RGBA8 pixels needs 16 bytes, so a pitch of 8 is too short.
  expect_validation(1, [&] { t->replaceRegion(RegionMake2D(0, 0, 4, 4), 1, bytes.data(), 8); });
  expect_validation(1, [&] { t->replaceRegion(RegionMake2D(0, 0, 4, 4), 1, nullptr, 16); });
  // The region stays inside the 8x8 level, as 2 + 4 = 6, but x 2 is not on a 4-pixel block edge.
  expect_validation(1, [&] { bc->replaceRegion(RegionMake2D(2, 0, 4, 4), 0, bytes.data(), 8); });
  expect_validation(1, [&] { t->getBytes(bytes.data(), 16, RegionMake2D(2, 2, 4, 4), 1); });
  std::vector<uint8_t> after(64);
  t->getBytes(after.data(), 16, RegionMake2D(0, 0, 4, 4), 1);
  EXPECT_EQ(after, before);
  // Views out of range or of another size class.
  auto viewable = texture(PixelFormat::RGBA8Unorm, 4, 4, 1, TextureUsageShaderRead | TextureUsagePixelFormatView);
  expect_validation(1, [&] { EXPECT_FALSE(viewable->newTextureViewWithPixelFormat(PixelFormat::RGBA16Float)); });
  // Equal pixel size is not enough: both formats take 4 bytes, yet the changed channel order is
  // refused.
  expect_validation(1, [&] { EXPECT_FALSE(viewable->newTextureViewWithPixelFormat(PixelFormat::BGRA8Unorm)); });
  expect_validation(1, [&] {
    EXPECT_FALSE(viewable->newTextureViewWithPixelFormat(PixelFormat::RGBA8Unorm, TextureType::Type2D, {1, 1}, {0, 1}));
  });
}

}  // namespace
}  // namespace gpu_test
