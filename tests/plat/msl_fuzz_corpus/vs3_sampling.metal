#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct VIn {
  float4 v1 [[attribute(1)]];
};
struct VOut {
  float4 pos [[position]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]], texture2d<float> vt0_tex [[texture(0)]], sampler vs0_smp [[sampler(0)]], texturecube<float> vt1_tex [[texture(1)]], sampler vs1_smp [[sampler(1)]], texture3d<float> vt3_tex [[texture(3)]], sampler vs3_smp [[sampler(3)]]) {
  float4 v1 = in.v1;
  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);
  float4 oD0 = float4(0.0), oD1 = float4(0.0);
  float4 r0 = float4(0.0);
  float4 r1 = float4(0.0);
  float4 r2 = float4(0.0);
  r0.xyzw = (vt0_tex.sample(vs0_smp, (v1).xy, level(0.0))).xyzw;
  r1.xyzw = (vt1_tex.sample(vs1_smp, (v1).xyz, level(0.0))).xyzw;
  r2.xyzw = (vt3_tex.sample(vs3_smp, ((v1).xyz / (v1).w), level(0.0))).xyzw;
  oPos.xyzw = (r0).xyzw;
  VOut out;
  out.pos = oPos;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
