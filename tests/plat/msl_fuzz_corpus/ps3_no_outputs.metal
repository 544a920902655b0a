#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct FIn {
  float4 pos [[position]];
};
struct FOut {
  float4 dummy [[color(0)]];
};
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]]) {
  float4 fragPos = in.pos;
  float4 r0 = float4(0.0);
  r0.xyzw = (U.c[1]).xyzw;
  FOut out;
  out.dummy = float4(0.0);
  return out;
}
