#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct VIn {
  float4 v0 [[attribute(0)]];
};
struct VOut {
  float4 pos [[position]];
  float4 u5_0_r1 [[user(u5_0)]];
  float4 u5_1_r2 [[user(u5_1)]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]], texture2d<float> vt0_tex [[texture(0)]], sampler vs0_smp [[sampler(0)]]) {
  float4 v0 = in.v0;
  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);
  float4 oD0 = float4(0.0), oD1 = float4(0.0);
  float4 o1 = float4(0.0);
  float4 o2 = float4(0.0);
  int4 a0 = int4(0);
  float4 r0 = float4(0.0);
  float4 r1 = float4(0.0);
  float4 r2 = float4(0.0);
  float4 r3 = float4(0.0);
  float4 r4 = float4(0.0);
  float4 r5 = float4(0.0);
  float4 r6 = float4(0.0);
  float4 r7 = float4(0.0);
  a0.xy = int4((floor(float4(0.5, 1.5, -2.0, 0.0) + 0.5))).xy;
  for (int al0 = int((float4(int4(4, 0, 1, 0))).y), al0_n = 0; al0_n < int((float4(int4(4, 0, 1, 0))).x); ++al0_n, al0 += int((float4(int4(4, 0, 1, 0))).z)) {
    for (int rep1 = 0; rep1 < int((float4(U.i[1])).x); ++rep1) {
      r0.xyzw = (r0 + U.c[clamp(8+al0, 0, 255)]).xyzw;
      if (((r0).xxxx).x > ((U.c[clamp(2+a0.y, 0, 255)]).xxxx).x) break;
      if ((float4(U.b[0][3] != 0u ? 1.0 : 0.0)).x != 0.0) {
        r1.xyzw = (fma(r0, U.c[1], (-r2))).xyzw;
        break;
      } else {
        if (((r0).yyyy).x != ((U.c[2]).wwww).x) {
          switch (1+al0) {
            case 0: oPos.xy = (saturate(r1)).xy; break;
            case 1: o1.xy = (saturate(r1)).xy; break;
            case 2: o2.xy = (saturate(r1)).xy; break;
          }
        }
      }
    }
    r3.xyzw = (vt0_tex.sample(vs0_smp, (U.c[clamp(0+al0, 0, 255)]).xy, level((U.c[clamp(0+al0, 0, 255)]).w))).xyzw;
    { float4 lt = r3;
      float lx = max(lt.x, 0.0), ly = max(lt.y, 0.0);
      float lw = clamp(lt.w, -127.9961, 127.9961);
    r4.xyzw = (float4(1.0, lx, (lt.x > 0.0 && lt.y > 0.0) ? pow(ly, lw) : 0.0, 1.0)).xyzw;
    }
    r5.xyzw = (float4(1.0, (r3).y * (r4).y, (r3).z, (r4).w)).xyzw;
  }
  r6.xy = (float4(cos(((r5).zzzz).x), sin(((r5).zzzz).x), 0.0, 0.0)).xy;
  r7.xyzw = ((r6) * rsqrt(dot((r6).xyz, (r6).xyz))).xyzw;
  oPos.xyzw = (v0).xyzw;
  o2.xyzw = (r7).xyzw;
  VOut out;
  out.pos = oPos;
  out.u5_0_r1 = o1;
  out.u5_1_r2 = o2;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
