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
  float4 v0 = float4(0.0);
  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);
  float4 oD0 = float4(0.0), oD1 = float4(0.0);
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
  r0.x = ((v0).xxxx).x;
  r1.y = (saturate((v0).yyyy)).y;
  r2.xy = (((v0).zzzz) * 2.0).xy;
  r3.z = (((v0).wwww) * 4.0).z;
  r4.xz = (((v0).yxxx) * 8.0).xz;
  r5.yz = (((v0).zwxx) * 0.5).yz;
  r6.xyz = (((v0).wzyx) * 0.25).xyz;
  r7.w = ((v0) * 0.125).w;
  r8.xw = ((v0).xxxx).xw;
  r9.yw = (saturate((v0).yyyy)).yw;
  r10.xyw = (((v0).zzzz) * 2.0).xyw;
  r11.zw = (((v0).wwww) * 4.0).zw;
  r12.xzw = (((v0).yxxx) * 8.0).xzw;
  r13.yzw = (((v0).zwxx) * 0.5).yzw;
  r14.xyzw = (((v0).wzyx) * 0.25).xyzw;
  VOut out;
  out.pos = oPos;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
