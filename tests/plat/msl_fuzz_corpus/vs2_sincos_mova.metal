#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct VIn {
  float4 v0 [[attribute(0)]];
};
struct VOut {
  float4 pos [[position]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]]) {
  float4 v0 = in.v0;
  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);
  float4 oD0 = float4(0.0), oD1 = float4(0.0);
  int4 a0 = int4(0);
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
  float4 r10 = float4(0.0);
  float4 r11 = float4(0.0);
  float4 r12 = float4(0.0);
  float4 r13 = float4(0.0);
  float4 r14 = float4(0.0);
  float4 r15 = float4(0.0);
  r0.xy = (float4(cos(((v0).xxxx).x), sin(((v0).xxxx).x), 0.0, 0.0)).xy;
  a0.x = int4((floor((r0).yyyy + 0.5))).x;
  oPos.xyzw = (U.c[clamp(4+a0.x, 0, 255)]).xyzw;
  r1.xyzw = (float4(exp2(((v0).zzzz).x))).xyzw;
  r2.xyzw = (float4(log2(abs(((-(v0).wwww)).x)))).xyzw;
  r3.xyzw = (float4(pow(abs(((r1).xxxx).x), ((r2).xxxx).x))).xyzw;
  r4.xyzw = (float4(1.0 / ((r3).yyyy).x)).xyzw;
  r5.xyzw = (float4(rsqrt(abs((r4).x)))).xyzw;
  r6.xyzw = (select(float4(0.0), float4(1.0), r4 < r5)).xyzw;
  r7.xyzw = (select(float4(0.0), float4(1.0), r4 >= r5)).xyzw;
  r8.xyzw = (fract(r7)).xyzw;
  r9.xyzw = (min(r8, r1)).xyzw;
  r10.xyzw = (max(r9, r2)).xyzw;
  r11.xyzw = (float4(dot((r10).xyz, (r9).xyz))).xyzw;
  r12.xyzw = (float4(dot(r11, r10))).xyzw;
  r13.xyz = (float4(cross((r12).xyz, (r11).xyz), 0.0)).xyz;
  r14.xyzw = (sign(r13)).xyzw;
  r15.xyzw = (abs(r14)).xyzw;
  oD0.xyzw = (r15 * (r1 - r2) + r2).xyzw;
  VOut out;
  out.pos = oPos;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
