// The device's own shader libraries, as MSL source.
#pragma once

namespace d3d9metal {

// blit_vs: one triangle over the target, uv across the float4 rectangle (left, top, right, bottom) at buffer
// 0; blit_fs: texture 0 through sampler 0 at level 0.
extern const char kBlitLibrary[];
// clear_vs: a triangle strip over the clip-space rectangle (left, top, right, bottom) at buffer 0, depth from
// buffer 1's x; clear_fs: buffer 2's colour to colour outputs 0-3.
extern const char kClearLibrary[];

}  // namespace d3d9metal
