/*
 * Maps Direct3D 9 formats to GPU pixel formats and works out the sizes of mip levels. GetFmt
 * searches one constant table, built on first use, and returns a pointer into it that stays valid
 * while the process runs. Such an entry is what SwizzleFor, LevelPitch and LevelRows work from;
 * they keep no state of their own.
 */
#include "d3d9metal/formats.h"

#include <algorithm>
#include <array>
#include <utility>

namespace d3d9metal {

namespace {

using plat::gpu::PixelFormat;
using plat::gpu::TextureSwizzle;

constexpr FmtInfo Plain(PixelFormat mtl, PixelFormat srgb, i32 bpp) {
  return {mtl, srgb, bpp, false, false, {0, 1, 2, 3}, false};
}
// X8R8G8B8 passes 0, 1, 2, 5, so its alpha reads one whatever the unused byte holds. L8 passes 0,
// 0, 0, 5, which spreads its single channel over red, green and blue.
constexpr FmtInfo Swizzled(PixelFormat mtl, PixelFormat srgb, i32 bpp, u32 r, u32 g, u32 b, u32 a) {
  return {mtl, srgb, bpp, false, false, {r, g, b, a}, true};
}
// Here bpp is the size of a 4x4 block: 8 bytes for DXT1, 16 for the other DXT formats.
constexpr FmtInfo Block(PixelFormat mtl, PixelFormat srgb, i32 bpp) {
  return {mtl, srgb, bpp, true, false, {0, 1, 2, 3}, false};
}
constexpr FmtInfo Depth() {
  return {PixelFormat::Depth32Float_Stencil8, PixelFormat::Invalid, 4, false, true, {0, 1, 2, 3}, false};
}

constexpr PixelFormat kNone = PixelFormat::Invalid;

// Premultiplied DXT2 and DXT4 are stored like DXT3 and DXT5; every depth format is 32-bit float with stencil.
const std::array<std::pair<D3DFORMAT, FmtInfo>, 29>& Table() {
  // The length must match the rows: an array declared too long would be padded with zero keys, and
  // GetFmt would then find an entry for format 0.
  static const std::array<std::pair<D3DFORMAT, FmtInfo>, 29> table = {{
      {D3DFMT_A8R8G8B8, Plain(PixelFormat::BGRA8Unorm, PixelFormat::BGRA8Unorm_sRGB, 4)},
      {D3DFMT_X8R8G8B8, Swizzled(PixelFormat::BGRA8Unorm, PixelFormat::BGRA8Unorm_sRGB, 4, 0, 1, 2, 5)},
      {D3DFMT_A8B8G8R8, Plain(PixelFormat::RGBA8Unorm, PixelFormat::RGBA8Unorm_sRGB, 4)},
      {D3DFMT_A8, Plain(PixelFormat::A8Unorm, kNone, 1)},
      {D3DFMT_L8, Swizzled(PixelFormat::R8Unorm, PixelFormat::R8Unorm_sRGB, 1, 0, 0, 0, 5)},
      {D3DFMT_A8L8, Swizzled(PixelFormat::RG8Unorm, kNone, 2, 0, 0, 0, 1)},
      {D3DFMT_R16F, Plain(PixelFormat::R16Float, kNone, 2)},
      {D3DFMT_G16R16F, Plain(PixelFormat::RG16Float, kNone, 4)},
      {D3DFMT_A16B16G16R16F, Plain(PixelFormat::RGBA16Float, kNone, 8)},
      {D3DFMT_R32F, Plain(PixelFormat::R32Float, kNone, 4)},
      {D3DFMT_G32R32F, Plain(PixelFormat::RG32Float, kNone, 8)},
      {D3DFMT_A32B32G32R32F, Plain(PixelFormat::RGBA32Float, kNone, 16)},
      {D3DFMT_A16B16G16R16, Plain(PixelFormat::RGBA16Unorm, kNone, 8)},
      {D3DFMT_G16R16, Plain(PixelFormat::RG16Unorm, kNone, 4)},
      {D3DFMT_A2R10G10B10, Plain(PixelFormat::BGR10A2Unorm, kNone, 4)},
      {D3DFMT_A2B10G10R10, Plain(PixelFormat::RGB10A2Unorm, kNone, 4)},
      {D3DFMT_DXT1, Block(PixelFormat::BC1_RGBA, PixelFormat::BC1_RGBA_sRGB, 8)},
      {D3DFMT_DXT2, Block(PixelFormat::BC2_RGBA, PixelFormat::BC2_RGBA_sRGB, 16)},
      {D3DFMT_DXT3, Block(PixelFormat::BC2_RGBA, PixelFormat::BC2_RGBA_sRGB, 16)},
      {D3DFMT_DXT4, Block(PixelFormat::BC3_RGBA, PixelFormat::BC3_RGBA_sRGB, 16)},
      {D3DFMT_DXT5, Block(PixelFormat::BC3_RGBA, PixelFormat::BC3_RGBA_sRGB, 16)},
      {D3DFMT_D24S8, Depth()},
      {D3DFMT_D24X8, Depth()},
      {D3DFMT_D32, Depth()},
      {D3DFMT_D16, Depth()},
      {D3DFMT_D24X4S4, Depth()},
      {D3DFMT_D15S1, Depth()},
      {D3DFMT_D32F_LOCKABLE, Depth()},
      {D3DFMT_D24FS8, Depth()},
  }};
  return table;
}

TextureSwizzle Channel(u32 code) {
  constexpr TextureSwizzle kChannels[] = {TextureSwizzle::Red, TextureSwizzle::Green, TextureSwizzle::Blue,
                                          TextureSwizzle::Alpha, TextureSwizzle::Zero};
  return code < 5 ? kChannels[code] : TextureSwizzle::One;
}

}  // namespace

const FmtInfo* GetFmt(D3DFORMAT format) {
  // Bound by reference, so the address returned is that of the table's own entry and not of a loop
  // copy.
  for (const auto& [key, info] : Table())
    if (key == format) return &info;
  return nullptr;
}

plat::gpu::TextureSwizzleChannels SwizzleFor(const FmtInfo& fmt) {
  return {Channel(fmt.swz[0]), Channel(fmt.swz[1]), Channel(fmt.swz[2]), Channel(fmt.swz[3])};
}

u32 FullChainLevels(u32 width, u32 height, u32 depth) {
  u32 largest = std::max({width, height, depth}), levels = 1;
  // Adds a level for each halving down to 1: a largest dimension of 640 is halved 9 times (640,
  // 320, ... 5, 2), giving 10 levels.
  for (; largest >= 2; largest >>= 1) levels++;
  return levels;
}

u32 LevelPitch(const FmtInfo& fmt, u32 width) {
  // Partial blocks count as whole ones: a DXT1 row 10 pixels wide takes (10 + 3) / 4 = 3 blocks,
  // or 24 bytes. Even a width of 0 gives one block, while an uncompressed format gives 0 bytes.
  if (fmt.compressed) return std::max<u32>(1, (width + 3) / 4) * static_cast<u32>(fmt.bpp);
  return width * static_cast<u32>(fmt.bpp);
}

// Multiplied by LevelPitch this gives a level's bytes: 10x10 in DXT1 is 3 block rows of 24 bytes,
// 72 in all.
u32 LevelRows(const FmtInfo& fmt, u32 height) { return fmt.compressed ? std::max<u32>(1, (height + 3) / 4) : height; }

}  // namespace d3d9metal
