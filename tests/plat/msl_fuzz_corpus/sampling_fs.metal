#include <metal_stdlib>
using namespace metal;
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct FIn {
  float4 pos [[position]];
  float4 u5_0 [[user(u5_0)]];
};
struct FOut {
  float4 c0 [[color(0)]];
  float4 c2 [[color(2)]];
  float depth [[depth(any)]];
};
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]], texture2d<float> t0_tex [[texture(0)]], sampler s0_smp [[sampler(0)]], texturecube<float> t1_tex [[texture(1)]], sampler s1_smp [[sampler(1)]], texture3d<float> t2_tex [[texture(2)]], sampler s2_smp [[sampler(2)]]) {
  float4 r0 = in.u5_0, sample = float4(frontFacing ? 1.0 : -1.0);
  r0 += t0_tex.sample(s0_smp, r0.xy);
  r0 += t0_tex.sample(s0_smp, r0.xy, bias(U.lodb[0][0]));
  r0 += t1_tex.sample(s1_smp, r0.xyz, level(r0.w));
  r0 += t2_tex.sample(s2_smp, r0.xyz, gradient3d(r0.xyz, sample.xyz));
  r0 += t1_tex.sample(s1_smp, r0.xyz, gradientcube(r0.xyz, sample.xyz));
  r0 += t0_tex.sample(s0_smp, r0.xy, gradient2d(r0.xy, sample.xy));
  r0.w = saturate(rsqrt(dfdx(r0.x)) + dfdy(r0.y)) + as_type<float>(0x7fc00000u) + INFINITY;
  if (any(r0.xyz < 0.0)) discard_fragment();
  FOut out;
  out.c0 = r0 * sample;
  out.c2 = in.pos;
  out.depth = r0.z;
  return out;
}
