#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct FIn {
  float4 pos [[position]];
  float4 u10_0 [[user(u10_0)]];
  float4 u5_0 [[user(u5_0)]];
  float4 u5_1 [[user(u5_1)]];
  float4 u5_2 [[user(u5_2)]];
  float4 u5_3 [[user(u5_3)]];
  float4 u5_4 [[user(u5_4)]];
  float4 u5_5 [[user(u5_5)]];
  float4 u5_6 [[user(u5_6)]];
  float4 u5_7 [[user(u5_7)]];
};
struct FOut { float4 c0 [[color(0)]]; };
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], texture2d<float> t0_tex [[texture(0)]], sampler s0_smp [[sampler(0)]], texture2d<float> t1_tex [[texture(1)]], sampler s1_smp [[sampler(1)]], texture2d<float> t2_tex [[texture(2)]], sampler s2_smp [[sampler(2)]], texture2d<float> t3_tex [[texture(3)]], sampler s3_smp [[sampler(3)]], texture2d<float> t4_tex [[texture(4)]], sampler s4_smp [[sampler(4)]], texture2d<float> t5_tex [[texture(5)]], sampler s5_smp [[sampler(5)]], texture2d<float> t6_tex [[texture(6)]], sampler s6_smp [[sampler(6)]], texture2d<float> t7_tex [[texture(7)]], sampler s7_smp [[sampler(7)]]) {
  float4 dif = in.u10_0;
  float4 cur = dif, tmp = float4(0.0), tex = float4(0.0), tf = U.c[0];
  { tex = t0_tex.sample(s0_smp, in.u5_0.xy);
    float4 r = float4(saturate(dif.xyz), cur.w);
    tmp = r; }
  { tex = t1_tex.sample(s1_smp, in.u5_1.xy);
    float4 r = float4(saturate(((1.0 - float4(0.0))).wwww.xyz + (1.0 - cur).xyz * float4(0.0).xyz), saturate(tex.w));
    cur = r; }
  { tex = t2_tex.sample(s2_smp, in.u5_2.xy);
    float4 r = float4(saturate(mix((tmp).wwww.xyz, tex.xyz, ((1.0 - float4(0.0))).wwww.xyz)), saturate(float4(0.0).w));
    cur = r; }
  { tex = t3_tex.sample(s3_smp, in.u5_3.xy);
    float4 r = float4(saturate((1.0 - tf).xyz), saturate(float4(0.0).w * tmp.w));
    tmp = r; }
  { tex = t4_tex.sample(s4_smp, in.u5_4.xy);
    float4 r = float4(saturate(float4(0.0).xyz), saturate(2.0 * ((1.0 - tmp)).wwww.w * float4(0.0).w));
    cur = r; }
  { tex = t5_tex.sample(s5_smp, in.u5_5.xy);
    float4 r = float4(saturate((1.0 - tmp).xyz), saturate(4.0 * ((1.0 - float4(0.0))).wwww.w * float4(0.0).w));
    cur = r; }
  { tex = t6_tex.sample(s6_smp, in.u5_6.xy);
    float4 r = float4(saturate(float4(0.0).xyz), saturate(((1.0 - float4(0.0))).wwww.w + dif.w));
    tmp = r; }
  { tex = t7_tex.sample(s7_smp, in.u5_7.xy);
    float4 r = float4(saturate((tex).wwww.xyz), saturate(((1.0 - dif)).wwww.w + cur.w - 0.5));
    cur = r; }
  if (U.misc.x > 0.5) {
    int a8 = int(saturate(cur.w) * 255.0 + 0.5); int rf = int(U.misc.y); int fn = int(U.misc.x);
    bool pass = fn == 1 ? false : fn == 2 ? a8 < rf : fn == 3 ? a8 == rf : fn == 4 ? a8 <= rf : fn == 5 ? a8 > rf : fn == 6 ? a8 != rf : fn == 7 ? a8 >= rf : true;
    if (!pass) discard_fragment();
  }
  FOut out; out.c0 = cur; return out;
}
