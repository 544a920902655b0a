#include <metal_stdlib>
using namespace metal;
struct COut { float4 position [[position]]; };
struct CF {
  float4 c0 [[color(0)]];
  float4 c1 [[color(1)]];
  float4 c2 [[color(2)]];
  float4 c3 [[color(3)]];
};
vertex COut clear_vs(uint id [[vertex_id]], constant float4 &r [[buffer(0)]], constant float4 &zc [[buffer(1)]]) {
  float2 p = float2(float(id & 1u), float((id >> 1) & 1u));
  COut o;
  o.position = float4(mix(r.x, r.z, p.x), mix(r.y, r.w, p.y), zc.x, 1.0);
  return o;
}
fragment CF clear_fs(constant float4 &zc [[buffer(1)]], constant float4 &color [[buffer(2)]]) {
  CF o;
  o.c0 = color; o.c1 = color; o.c2 = color; o.c3 = color;
  return o;
}
