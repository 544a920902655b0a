#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct FIn {
  float4 pos [[position]];
};
struct FOut {
  float depth [[depth(any)]];
};
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]]) {
  float4 fragPos = in.pos;
  float4 oDepthV = float4(0.0);
  oDepthV.xyzw = ((U.c[1]).zzzz).xyzw;
  FOut out;
  out.depth = oDepthV.x;
  return out;
}
