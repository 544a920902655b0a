#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct FIn {
  float4 pos [[position]];
  float4 u5_0 [[user(u5_0)]];
  float4 u5_3 [[user(u5_3)]];
  float4 u10_0 [[user(u10_0)]];
  float4 u10_1 [[user(u10_1)]];
};
struct FOut {
  float4 c0 [[color(0)]];
  float4 c1 [[color(1)]];
  float depth [[depth(any)]];
};
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]], texture2d<float> t0_tex [[texture(0)]], sampler s0_smp [[sampler(0)]], texturecube<float> t1_tex [[texture(1)]], sampler s1_smp [[sampler(1)]], texture3d<float> t15_tex [[texture(15)]], sampler s15_smp [[sampler(15)]]) {
  float4 fragPos = in.pos;
  float4 t0 = in.u5_0;
  float4 t3 = in.u5_3;
  float4 v0 = in.u10_0;
  float4 v1 = in.u10_1;
  float4 oC0 = float4(0.0);
  float4 oC1 = float4(0.0);
  float4 oDepthV = float4(0.0);
  float4 r0 = float4(0.0);
  float4 r1 = float4(0.0);
  float4 r2 = float4(0.0);
  float4 r3 = float4(0.0);
  float4 r4 = float4(0.0);
  r0.xyzw = (t0_tex.sample(s0_smp, (t0).xy, bias(U.lodb[0][0]))).xyzw;
  r1.xyzw = (t1_tex.sample(s1_smp, ((t3).xyz / (t3).w), bias(U.lodb[0][1]))).xyzw;
  r2.xyzw = (t15_tex.sample(s15_smp, (t3).xyz, bias((t3).w + U.lodb[3][3]))).xyzw;
  r3.xw = ((saturate(t0_tex.sample(s0_smp, ((-(t0).wzyx)).xy, bias(U.lodb[0][0])))) * 2.0).xw;
  r4.xyzw = ((t3 - 0.5)).xyzw;
  oC0.xyzw = (r0).xyzw;
  oC1.xyzw = (v1).xyzw;
  oDepthV.xyzw = ((r1).xxxx).xyzw;
  if (U.misc.x > 0.5) {
    int a8 = int(saturate(oC0.w) * 255.0 + 0.5); int rf = int(U.misc.y); int fn = int(U.misc.x);
    bool pass = fn == 1 ? false : fn == 2 ? a8 < rf : fn == 3 ? a8 == rf : fn == 4 ? a8 <= rf : fn == 5 ? a8 > rf : fn == 6 ? a8 != rf : fn == 7 ? a8 >= rf : true;
    if (!pass) discard_fragment();
  }
  FOut out;
  out.c0 = oC0;
  out.c1 = oC1;
  out.depth = oDepthV.x;
  return out;
}
