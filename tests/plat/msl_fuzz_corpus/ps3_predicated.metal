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
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]], texturecube<float> t1_tex [[texture(1)]], sampler s1_smp [[sampler(1)]], texture3d<float> t2_tex [[texture(2)]], sampler s2_smp [[sampler(2)]], texture2d<float> t3_tex [[texture(3)]], sampler s3_smp [[sampler(3)]]) {
  float4 fragPos = in.pos;
  float4 v0 = in.u5_0;
  float4 oC0 = float4(0.0);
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
  float4 r10 = float4(0.0);
  float4 r11 = float4(0.0);
  float4 r12 = float4(0.0);
  p0.xyzw = ((v0 >= U.c[0])).xyzw;
  p0.x = (((v0).yyyy < U.c[0])).x;
  r0.xyzw = (select(r0, v0, p0)).xyzw;
  r0.xw = (select(saturate(r0 + U.c[1]), r0, p0.zzzz)).xw;
  r1.xyzw = (select(r1, t1_tex.sample(s1_smp, (v0).xyz, bias(U.lodb[0][1])), p0.yyyy)).xyzw;
  { float4 lt = r1;
    float lx = max(lt.x, 0.0), ly = max(lt.y, 0.0);
    float lw = clamp(lt.w, -127.9961, 127.9961);
  r2.xyzw = (select(r2, float4(1.0, lx, (lt.x > 0.0 && lt.y > 0.0) ? pow(ly, lw) : 0.0, 1.0), p0)).xyzw;
  }
  r3.xy = (select(r3, float4(cos(((r2).xxxx).x), sin(((r2).xxxx).x), 0.0, 0.0), p0.xxxx)).xy;
  if (any((select(r3, float4(0.0), p0)).xyz < 0.0)) discard_fragment();
  r4.xyzw = (t1_tex.sample(s1_smp, (v0).xyz, gradientcube((U.c[2]).xyz, (U.c[3]).xyz))).xyzw;
  r5.xyzw = (t2_tex.sample(s2_smp, (v0).xyz, gradient3d((U.c[2]).xyz, (U.c[3]).xyz))).xyzw;
  r6.xyzw = (t3_tex.sample(s3_smp, (v0).xy, gradient2d((U.c[2]).xy, (U.c[3]).xy))).xyzw;
  r7.xyzw = (t2_tex.sample(s2_smp, (v0).xyz, level((v0).w))).xyzw;
  r8.xyzw = (select(r6, r5, r4 > 0.5)).xyzw;
  r9.xyzw = (select((-r6), r7, r8 >= 0.0)).xyzw;
  r10.xyzw = (float4(dot((r9).xy, (r8).xy) + ((U.c[0]).xxxx).x)).xyzw;
  r11.xyzw = (dfdx(r10)).xyzw;
  r12.xyzw = (dfdy(r11)).xyzw;
  oC0.xyzw = (r12 * r0).xyzw;
  if (((float4(p0)).xxxx).x != 0.0) {
    oC0.w = ((U.c[4]).xxxx).w;
  }
  if (U.misc.x > 0.5) {
    int a8 = int(saturate(oC0.w) * 255.0 + 0.5); int rf = int(U.misc.y); int fn = int(U.misc.x);
    bool pass = fn == 1 ? false : fn == 2 ? a8 < rf : fn == 3 ? a8 == rf : fn == 4 ? a8 <= rf : fn == 5 ? a8 > rf : fn == 6 ? a8 != rf : fn == 7 ? a8 >= rf : true;
    if (!pass) discard_fragment();
  }
  FOut out;
  out.c0 = oC0;
  return out;
}
