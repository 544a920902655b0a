/*
 * Holds two Metal shader sources as text, one for copying a texture rectangle and one for
 * clearing; both compute their vertices from the vertex index alone.
 */
#include "d3d9metal/device_libraries.h"

namespace d3d9metal {

// Vertices 0 to 2 land at (-1, 1), (3, 1) and (-1, -3), so one oversized triangle covers the
// target and the visible part spans exactly the uv rectangle.
const char kBlitLibrary[] = R"(#include <metal_stdlib>
using namespace metal;
struct BOut {
  float4 position [[position]];
  float2 uv;
};
vertex BOut blit_vs(uint vid [[vertex_id]], constant float4 &r [[buffer(0)]]) {
  float2 p = float2(float((vid << 1) & 2u), float(vid & 2u));
  BOut o;
  o.position = float4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
  o.uv = float2(r.x + p.x * (r.z - r.x), r.y + p.y * (r.w - r.y));
  return o;
}
fragment float4 blit_fs(BOut in [[stage_in]], texture2d<float> tex [[texture(0)]], sampler smp [[sampler(0)]]) {
  return tex.sample(smp, in.uv, level(0.0));
}
)";

// Indices 0 to 3 give left-top, right-top, left-bottom and right-bottom. With w at 1, zc.x is the
// depth itself.
const char kClearLibrary[] = R"(#include <metal_stdlib>
using namespace metal;
struct COut {
  float4 position [[position]];
};
struct CF {
  float4 c0 [[color(0)]];
  float4 c1 [[color(1)]];
  float4 c2 [[color(2)]];
  float4 c3 [[color(3)]];
};
vertex COut clear_vs(uint vid [[vertex_id]], constant float4 &r [[buffer(0)]], constant float4 &zc [[buffer(1)]]) {
  float2 p = float2(float(vid & 1u), float((vid >> 1) & 1u));
  COut o;
  o.position = float4(mix(r.x, r.z, p.x), mix(r.y, r.w, p.y), zc.x, 1.0);
  return o;
}
fragment CF clear_fs(COut in [[stage_in]], constant float4 &fzc [[buffer(1)]], constant float4 &color [[buffer(2)]]) {
  CF o;
  o.c0 = color;
  o.c1 = color;
  o.c2 = color;
  o.c3 = color;
  return o;
}
)";

}  // namespace d3d9metal
