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
  float4 u10_1_r2 [[user(u10_1)]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]]) {
  float4 v0 = in.v0;
  float4 v3 = in.v3;
  float4 v7 = float4(0.0);
  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);
  float4 oD0 = float4(0.0), oD1 = float4(0.0);
  float4 o1 = float4(0.0);
  float4 o2 = float4(0.0);
  float4 o6 = float4(0.0);
  int4 a0 = int4(0);
  oPos.xyzw = (v0).xyzw;
  o1.xy = (v3).xy;
  o2.xyzw = (v7).xyzw;
  o6.xyzw = (U.c[clamp(3+a0.z, 0, 255)]).xyzw;
  o2.w = ((-(U.c[clamp(1+0, 0, 255)]).xxxx)).w;
  VOut out;
  out.pos = oPos;
  out.u5_0_r1 = o1;
  out.u10_1_r2 = o2;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
