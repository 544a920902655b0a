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
  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);
  float4 oD0 = float4(0.0), oD1 = float4(0.0);
  int4 a0 = int4(0);
  bool4 p0 = bool4(false);
  float4 r0 = float4(0.0);
  float4 r1 = float4(0.0);
  float4 r2 = float4(0.0);
  float4 r3 = float4(0.0);
  float4 r4 = float4(0.0);
  float4 r5 = float4(0.0);
  float4 r6 = float4(0.0);
  float4 r7 = float4(0.0);
  float4 r8 = float4(0.0);
  float4 r9 = float4(0.0);
  r0.xyzw = (float4(int4(1, -2, 3, 4))).xyzw;
  r1.xyzw = (float4(U.i[5])).xyzw;
  r2.xyzw = (float4(1.0)).xyzw;
  r3.xyzw = (float4(U.b[1][2] != 0u ? 1.0 : 0.0)).xyzw;
  r4.xyzw = (float4(0)).xyzw;
  r5.xyzw = (float4(p0)).xyzw;
  r6.xyzw = (float4(0.5, -0.0, 1e+10, -1.0)).xyzw;
  r7.xyzw = (U.c[200]).xyzw;
  a0.xy = int4((r6)).xy;
  r8.xyzw = (U.c[clamp(4+a0.y, 0, 255)]).xyzw;
  oPos.xy = (abs(r8)).xy;
  r9.x = (U.c[clamp(2049+a0.x, 0, 255)]).x;
  VOut out;
  out.pos = oPos;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
