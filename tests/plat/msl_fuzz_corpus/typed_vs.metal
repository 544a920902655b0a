#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct VIn {
  float4 v0 [[attribute(0)]];
  float4 v3 [[attribute(3)]];
};
struct VOut {
  float4 pos [[position]];
  float4 u5_0_r1 [[user(u5_0)]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]], texture2d<float> vt0_tex [[texture(0)]], sampler vs0_smp [[sampler(0)]]) {
  float4 v0 = in.v0;
  float4 r0 = float4(0.0);
  bool4 p0 = bool4(false);
  p0.xy = (v0 >= 0.0).xy;
  r0 = select(r0, v0, p0.wzyx);
  r0.x = float(r0.y == v0.z);
  p0 = r0 == v0;
  r0 += vt0_tex.sample(vs0_smp, v0.xy, level(0.0));
  VOut out;
  out.pos = r0;
  out.u5_0_r1 = in.v3;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
