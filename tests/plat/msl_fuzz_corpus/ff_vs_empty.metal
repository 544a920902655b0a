#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct VIn {
};
struct VOut {
  float4 pos [[position]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]]) {
  VOut out;
  float4 P = float4(0.0, 0.0, 0.0, 1.0);
  float w = 1.0 / P.w;
  out.pos = float4((P.x * U.misc.x * 2.0 - 1.0 - U.misc.z * 2.0) * w, (1.0 - P.y * U.misc.y * 2.0 + U.misc.w * 2.0) * w, P.z * w, w);
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
