// Avatars decoded from images the test writes.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/ui/cocoa_settings.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using qelt::host::avatar_decode;
using qelt::host::kAvatarBytes;
using qelt::host::kAvatarSide;
using Rgba = std::array<std::uint8_t, 4>;

// Writes PNG files into a temporary folder and decodes them into out, which starts zeroed.
// Decoding draws over what the buffer holds, so its earlier contents matter to the result.
class AvatarDecode : public testing::Test {
 protected:
  // A PNG of side x side straight RGBA pixels, colour(x, y) each.
  template <typename Colour>
  std::string png(const std::string& name, int side, Colour colour) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const Rgba c = colour(x, y);
        pixels.insert(pixels.end(), c.begin(), c.end());
      }
    const std::string path = dir / name;
    // The last argument is the row stride: four bytes a pixel with no padding.
    EXPECT_TRUE(stbi_write_png(path.c_str(), side, side, 4, pixels.data(), side * 4));
    return path;
  }

  TempDir dir;
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kAvatarBytes);
};

// Allows a difference of 1 in each channel, for rounding in scaling and blending.
void expect_near(const std::uint8_t* got, const std::array<double, 4>& want_bgra, const std::string& where) {
  for (int c = 0; c < 4; ++c)
    EXPECT_LE(std::abs(got[c] - want_bgra[c]), 1.0) << where << " channel " << c << ": " << int(got[c]) << " against "
                                                   << want_bgra[c];
}

TEST_F(AvatarDecode, AnOpaqueImageOfTheAvatarSizeComesBackUnchangedAsBgraTopRowFirst) {
  const Rgba quadrant[4] = {{200, 10, 20, 255}, {30, 180, 40, 255}, {50, 60, 170, 255}, {250, 240, 5, 255}};
  // Four different colours expose a flipped or mirrored image. For example x = 40, y = 10 gives
  // index 0 * 2 + 1 = 1, the top right colour.
  auto colour = [&](int x, int y) { return quadrant[(y >= 32) * 2 + (x >= 32)]; };
  ASSERT_TRUE(avatar_decode(png("quadrants.png", kAvatarSide, colour).c_str(), out.data()));
  for (int y = 0; y < kAvatarSide; ++y)
    for (int x = 0; x < kAvatarSide; ++x) {
      const Rgba c = colour(x, y);
      expect_near(&out[(size_t(y) * kAvatarSide + x) * 4], {double(c[2]), double(c[1]), double(c[0]), 255},
                  "pixel " + std::to_string(x) + "," + std::to_string(y));
    }
}

TEST_F(AvatarDecode, ASmallTranslucentImageIsScaledPremultipliedAndDrawnOverTheBuffer) {
  const Rgba src = {240, 120, 60, 128};
  const Rgba dst_bgra = {20, 100, 200, 255};
  // Starts from an opaque colour, since over a zeroed buffer the background's share of the blend
  // would not show.
  for (size_t i = 0; i < kAvatarBytes; i += 4) std::copy(dst_bgra.begin(), dst_bgra.end(), &out[i]);
  ASSERT_TRUE(avatar_decode(png("small.png", 16, [&](int, int) { return src; }).c_str(), out.data()));
  const double a = src[3] / 255.0;
  // With a = 128 / 255, about 0.502, blue is 60 * 0.502 + 20 * 0.498, about 40. Green comes to
  // about 110, red to 220 and alpha to 128 + 127 = 255.
  const std::array<double, 4> want = {src[2] * a + dst_bgra[0] * (1 - a), src[1] * a + dst_bgra[1] * (1 - a),
                                      src[0] * a + dst_bgra[2] * (1 - a), src[3] + dst_bgra[3] * (1 - a)};
  // The source has a single colour, so scaling leaves it alone and each pixel has the same
  // expected value.
  for (size_t i = 0; i < kAvatarBytes; i += 4) expect_near(&out[i], want, "byte " + std::to_string(i));
}

TEST_F(AvatarDecode, AMissingOrUndecodableFileLeavesTheBufferAlone) {
  write_file(dir / "notes.png", "not an image at all\n");
  // A path that does not exist, a text file with an image's name, and a folder.
  for (const std::string& path : {dir / "missing.png", dir / "notes.png", dir.path}) {
    std::vector<std::uint8_t> buffer(kAvatarBytes, 0x5A);
    EXPECT_FALSE(avatar_decode(path.c_str(), buffer.data())) << path;
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(kAvatarBytes, 0x5A)) << path;
  }
}

}  // namespace
