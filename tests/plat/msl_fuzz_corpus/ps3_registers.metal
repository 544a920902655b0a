#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct FIn {
  float4 pos [[position]];
  float4 u5_0 [[user(u5_0)]];
};
struct FOut {
  float4 c0 [[color(0)]];
};
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]]) {
  float4 fragPos = in.pos;
  float4 v0 = in.u5_0;
  float4 v1 = in.u5_0;
  float4 v2 = float4(0.0);
  float4 v9 = float4(0.0);
  float4 oC0 = float4(0.0);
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
  r0.xyzw = (float4(fragPos.xy - 0.5, 0.0, 0.0)).xyzw;
  r1.xyzw = (float4(frontFacing ? 1.0 : -1.0)).xyzw;
  r2.xyzw = ((v0 / v0.z)).xyzw;
  r3.xyzw = ((v1 / v1.w)).xyzw;
  r4.xyzw = ((1.0 - v2)).xyzw;
  r5.xyzw = ((float4(1.0) - v2)).xyzw;
  r6.xyzw = ((-(v2 * 2.0))).xyzw;
  r7.xyzw = ((-abs(v0))).xyzw;
  r8.xyzw = (v9).xyzw;
  r9.xyzw = ((float4(0.25, 0.5, 0.75, 1.0)).yyyy).xyzw;
  r10.xyzw = ((U.c[3]).xzyw).xyzw;
  r11.xyzw = ((-(U.c[clamp(0+0, 0, 255)]).zxyy)).xyzw;
  oC0.xyz = (r0).xyz;
  oC0.w = ((float4(0.25, 0.5, 0.75, 1.0)).xxxx).w;
  if (U.misc.x > 0.5) {
    int a8 = int(saturate(oC0.w) * 255.0 + 0.5); int rf = int(U.misc.y); int fn = int(U.misc.x);
    bool pass = fn == 1 ? false : fn == 2 ? a8 < rf : fn == 3 ? a8 == rf : fn == 4 ? a8 <= rf : fn == 5 ? a8 > rf : fn == 6 ? a8 != rf : fn == 7 ? a8 >= rf : true;
    if (!pass) discard_fragment();
  }
  FOut out;
  out.c0 = oC0;
  return out;
}
