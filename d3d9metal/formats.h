// The surface formats the renderer supports: each one's GPU pixel format, sRGB twin, storage geometry and
// the channel swizzle its samples need, with the size rules of mip levels.
#pragma once
#include "d3d9metal/d3d9_types.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

struct FmtInfo {
  plat::gpu::PixelFormat mtl;   // never Invalid for a table entry
  plat::gpu::PixelFormat srgb;  // Invalid when there is no sRGB twin
  i32 bpp;                      // bytes per pixel, or per 4x4 block when compressed
  bool compressed;
  bool depth;
  u32 swz[4];     // the channel red, green, blue and alpha read: 0-3 a channel, 4 zero, 5 and up one
  bool swizzled;  // textures need SwizzleFor; otherwise swz is the identity
};

// Null for an unsupported format.
const FmtInfo* GetFmt(D3DFORMAT format);
plat::gpu::TextureSwizzleChannels SwizzleFor(const FmtInfo& fmt);
// 1 + floor(log2(largest dimension)); 1 for a largest dimension of 0 or 1.
u32 FullChainLevels(u32 width, u32 height, u32 depth);
// Bytes of one row of a level of the given width: whole 4x4 blocks for compressed formats.
u32 LevelPitch(const FmtInfo& fmt, u32 width);
// Rows of a level of the given height: block rows for compressed formats.
u32 LevelRows(const FmtInfo& fmt, u32 height);

}  // namespace d3d9metal
