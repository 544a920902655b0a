#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct VIn {
  float4 v0 [[attribute(0)]];
  float4 v1 [[attribute(1)]];
};
struct VOut {
  float4 pos [[position]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]]) {
  float4 v0 = in.v0;
  float4 v1 = in.v1;
  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);
  float4 oD0 = float4(0.0), oD1 = float4(0.0);
  float4 o0 = float4(0.0);
  float4 o7 = float4(0.0);
  float4 r0 = float4(0.0);
  float4 r1 = float4(0.0);
  float4 r2 = float4(0.0);
  float4 r3 = float4(0.0);
  float4 r4 = float4(0.0);
  oPos.xyzw = (v0).xyzw;
  oFog.x = ((v1).wwww).x;
  oPts.x = (v1).x;
  oD0.xyzw = (v1).xyzw;
  oD1.xyz = ((2.0 * (v1 - 0.5))).xyz;
  o0.xyzw = (v0).xyzw;
  o7.xy = ((-(v1).zwww)).xy;
  r0.xyzw = (oPos).xyzw;
  r1.xyzw = (oD1).xyzw;
  r2.xyzw = (oFog).xyzw;
  r3.xyzw = (oPts).xyzw;
  r4.xyzw = (o0).xyzw;
  VOut out;
  out.pos = oPos;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
