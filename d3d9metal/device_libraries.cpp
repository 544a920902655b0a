#include "d3d9metal/device_libraries.h"

namespace d3d9metal {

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

}  // namespace d3d9metal
