#include <metal_stdlib>
using namespace metal;
struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };
struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };
struct FIn {
  float4 pos [[position]];
};
struct FOut {
  float4 c0 [[color(0)]];
};
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]]) {
  float4 fragPos = in.pos;
  float4 oC0 = float4(0.0);
} else {
  oC0.xyzw = (U.c[0]).xyzw;
  if (U.misc.x > 0.5) {
    int a8 = int(saturate(oC0.w) * 255.0 + 0.5); int rf = int(U.misc.y); int fn = int(U.misc.x);
    bool pass = fn == 1 ? false : fn == 2 ? a8 < rf : fn == 3 ? a8 == rf : fn == 4 ? a8 <= rf : fn == 5 ? a8 > rf : fn == 6 ? a8 != rf : fn == 7 ? a8 >= rf : true;
    if (!pass) discard_fragment();
  }
  FOut out;
  out.c0 = oC0;
  return out;
}
