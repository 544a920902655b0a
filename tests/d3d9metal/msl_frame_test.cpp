/*
 * Translates small shaders and checks the text around their instructions: the structures, the
 * entry signature, the local registers and the copies into the output. Some tests compare a whole
 * program character by character, others search for the fragments that matter, and none of them
 * runs a compiler. The second argument of Emit is the set of linked keys, which decides which
 * pixel inputs read the vertex stage and which become zero. Tests that need error texts or another
 * entry name call ParseShader first and hand the info it fills to EmitMSL.
 */
#include <gtest/gtest.h>

#include "d3d9metal/msl_emitter.h"
#include "emitter_fixture.h"

namespace d3d9metal {
namespace {

using testing::Emit;

// Both uniform structures open the program whatever its stage, so the vertex and the pixel
// comparison share this text.
const std::string kPrelude =
    "#include <metal_stdlib>\n"
    "using namespace metal;\n"
    "struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };\n"
    "struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };\n";

TEST(MslFrame, Names) {
  // The same name is the user attribute on the vertex output and on the pixel input, so the two
  // stages meet through it. The linked keys used below pack the same pair: 5 * 16 + 0 = 80 and 10
  // * 16 + 1 = 161.
  EXPECT_EQ(Name(5, 0), "u5_0");
  EXPECT_EQ(Name(10, 1), "u10_1");
}

// Mixes declared and undeclared registers. v2 is read without a declaration, so it becomes a zero
// local instead of a stage input; o5 is written without one, so it gets a local but no member in
// VOut.
TEST(MslFrame, VertexFunction) {
  std::string msl = Emit(R"(
    vs_3_0
    dcl_position v0
    dcl_texcoord0 v3
    dcl_position o0
    dcl_texcoord0 o1
    dcl_2d s0
    dcl_volume s2
    mov o0, v0
    mov o1, v3
    mov r4.xy, v2
    mov o5, c[a0.x + 1]
  )", {});
  // The comparison is exact, so a change of spacing or declaration order in the emitter shows up
  // here. The relative constant index is clamped to 0..255 to stay inside c[256]. The position
  // shift comes after the copy to out.pos, since it needs the final w. Textures keep their sampler
  // number as slot: s2 binds at 2, leaving 1 unused.
  EXPECT_EQ(msl, kPrelude + R"(struct VIn {
  float4 v0 [[attribute(0)]];
  float4 v3 [[attribute(3)]];
};
struct VOut {
  float4 pos [[position]];
  float4 u5_0_r1 [[user(u5_0)]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]], texture2d<float> vt0_tex [[texture(0)]], sampler vs0_smp [[sampler(0)]], texture3d<float> vt2_tex [[texture(2)]], sampler vs2_smp [[sampler(2)]]) {
  float4 v0 = in.v0;
  float4 v3 = in.v3;
  float4 v2 = float4(0.0);
  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);
  float4 oD0 = float4(0.0), oD1 = float4(0.0);
  float4 o1 = float4(0.0);
  float4 o5 = float4(0.0);
  int4 a0 = int4(0);
  float4 r4 = float4(0.0);
  oPos.xyzw = (v0).xyzw;
  o1.xyzw = (v3).xyzw;
  r4.xy = (v2).xy;
  o5.xyzw = (U.c[clamp(1+a0.x, 0, 255)]).xyzw;
  VOut out;
  out.pos = oPos;
  out.u5_0_r1 = o1;
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  return out;
}
)");
}

// The linked key 80 has no effect on a vertex shader without declared outputs.
TEST(MslFrame, VertexShaderModel2) {
  // No declared outputs: only the position reaches the rasterizer; a sampler beyond s3 is not bound.
  std::string msl = Emit("vs_2_0\ndcl_position v0\ndcl_cube s5\nmov oPos, v0\nmov oT0, v0\nmov oD0, v0\nmov p0.x, v0", {80});
  EXPECT_NE(msl.find("struct VOut {\n  float4 pos [[position]];\n};\n"), std::string::npos) << msl;
  EXPECT_NE(msl.find("vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]]) {\n"), std::string::npos) << msl;
  // Writing oT0 still needs a local, o0, although its value goes nowhere. Predicates start as
  // false.
  EXPECT_NE(msl.find("  float4 o0 = float4(0.0);\n  bool4 p0 = bool4(false);\n  oPos.xyzw"), std::string::npos) << msl;
  EXPECT_EQ(msl.find("vt5_tex"), std::string::npos);
}

// The two keys link both inputs, t0 to u5_0 and v1 to u10_1, so each is read from FIn.
TEST(MslFrame, PixelShaderModel2WithAlphaTest) {
  std::string msl = Emit(R"(
    ps_2_0
    dcl t0
    dcl v1
    dcl_2d s0
    texld r0, t0, s0
    mov oC0, r0
  )", {80, 161});
  // Writing oC0 brings in the alpha test, which is switched at run time by U.misc.x. Alpha is
  // rounded to 0..255 before comparing, so 0.5 gives int(127.5 + 0.5) = 128. The test has to come
  // before the copy to FOut.
  EXPECT_EQ(msl, kPrelude + R"(struct FIn {
  float4 pos [[position]];
  float4 u5_0 [[user(u5_0)]];
  float4 u10_1 [[user(u10_1)]];
};
struct FOut {
  float4 c0 [[color(0)]];
};
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]], texture2d<float> t0_tex [[texture(0)]], sampler s0_smp [[sampler(0)]]) {
  float4 fragPos = in.pos;
  float4 t0 = in.u5_0;
  float4 v1 = in.u10_1;
  float4 oC0 = float4(0.0);
  float4 r0 = float4(0.0);
  r0.xyzw = (t0_tex.sample(s0_smp, (t0).xy, bias(U.lodb[0][0]))).xyzw;
  oC0.xyzw = (r0).xyzw;
  if (U.misc.x > 0.5) {
    int a8 = int(saturate(oC0.w) * 255.0 + 0.5); int rf = int(U.misc.y); int fn = int(U.misc.x);
    bool pass = fn == 1 ? false : fn == 2 ? a8 < rf : fn == 3 ? a8 == rf : fn == 4 ? a8 <= rf : fn == 5 ? a8 > rf : fn == 6 ? a8 != rf : fn == 7 ? a8 >= rf : true;
    if (!pass) discard_fragment();
  }
  FOut out;
  out.c0 = oC0;
  return out;
}
)");
}

// Only texcoord0 is linked. v0 and v2 both declare it, so FIn gets one member and two locals read
// it; color1 is declared but not linked and v3 is not declared, so both start at zero.
TEST(MslFrame, PixelInputsFollowTheLinkedOutputs) {
  const char* ps = "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord0 v2\ndcl_color1 v1\nmov oC1, v0\nmov oC1, v1\nmov r0, v3";
  std::string linked = Emit(ps, {80});
  EXPECT_NE(linked.find("struct FIn {\n  float4 pos [[position]];\n  float4 u5_0 [[user(u5_0)]];\n};\n"), std::string::npos)
      << linked;
  EXPECT_NE(linked.find("  float4 v0 = in.u5_0;\n  float4 v2 = in.u5_0;\n  float4 v1 = float4(0.0);\n"
                        "  float4 v3 = float4(0.0);\n  float4 oC1 = float4(0.0);\n"),
            std::string::npos)
      << linked;
  // Only oC1: no alpha test; the output structure holds c1.
  EXPECT_EQ(linked.find("U.misc.x > 0.5"), std::string::npos);
  EXPECT_NE(linked.find("struct FOut {\n  float4 c1 [[color(1)]];\n};\n"), std::string::npos);
  EXPECT_NE(linked.find("  FOut out;\n  out.c1 = oC1;\n  return out;\n}\n"), std::string::npos);

  // With nothing linked, even a declared input turns into zero and FIn keeps only the position.
  std::string alone = Emit(ps, {});
  EXPECT_NE(alone.find("struct FIn {\n  float4 pos [[position]];\n};\n"), std::string::npos) << alone;
  EXPECT_NE(alone.find("  float4 v0 = float4(0.0);\n"), std::string::npos);
  // A key the shader does not declare changes nothing.
  EXPECT_EQ(Emit(ps, {80, 999}), linked);
}

// A shader that writes no output still returns a structure with one member, a dummy colour set to
// zero.
TEST(MslFrame, PixelOutputs) {
  std::string none = Emit("ps_3_0\nmov r0, vPos\nmov r1, vFace", {});
  EXPECT_NE(none.find("struct FOut {\n  float4 dummy [[color(0)]];\n};\n"), std::string::npos) << none;
  EXPECT_NE(none.find("  FOut out;\n  out.dummy = float4(0.0);\n  return out;\n"), std::string::npos);

  // Colour members follow the register number, not the order of writing, and keep it as their
  // attribute: oC3 is color(3) although c1 and c2 are absent. Depth is held as a float4 local and
  // its x is returned.
  std::string depth = Emit("ps_3_0\nmov oC0, r0\nmov oDepth, r0.z\nmov oC3, r1", {});
  EXPECT_NE(depth.find("struct FOut {\n  float4 c0 [[color(0)]];\n  float4 c3 [[color(3)]];\n  float depth [[depth(any)]];\n};\n"),
            std::string::npos)
      << depth;
  EXPECT_NE(depth.find("  float4 oC0 = float4(0.0);\n  float4 oC3 = float4(0.0);\n  float4 oDepthV = float4(0.0);\n"),
            std::string::npos);
  EXPECT_NE(depth.find("  }\n  FOut out;\n  out.c0 = oC0;\n  out.c3 = oC3;\n  out.depth = oDepthV.x;\n  return out;\n}\n"),
            std::string::npos);

  // A depth output alone is enough to make the structure non-empty, so no dummy is added.
  std::string depthOnly = Emit("ps_3_0\nmov oDepth, r0.z", {});
  EXPECT_EQ(depthOnly.find("dummy"), std::string::npos);

  // Samplers s16..s19 are never bound; s15 is.
  std::string samplers = Emit("ps_3_0\ndcl_2d s15\ndcl_2d s16\ndcl_cube s19\nmov oC0, r0", {});
  EXPECT_NE(samplers.find(", texture2d<float> t15_tex [[texture(15)]], sampler s15_smp [[sampler(15)]]) {"),
            std::string::npos);
  EXPECT_EQ(samplers.find("t16_tex"), std::string::npos);
  EXPECT_EQ(samplers.find("t19_tex"), std::string::npos);
}

TEST(MslFrame, Failures) {
  // The tokens of a shader and the exact error text expected for it. The handwritten rows break
  // the stream itself; the assembled ones are well formed but use something the emitter refuses.
  struct Case {
    std::vector<u32> tokens;
    const char* error;
  } cases[] = {
      {{}, "short"},
      {{0x00000200, 0x0000FFFF}, "bad version"},
      {{0xFFFE0101, 0x0000FFFF}, "SM1 unsupported"},
      {{0xFFFF0200, 0x02000001, 0x800F0000}, "truncated"},
      {testing::AssembleShader("vs_3_0\nmov r0, v0\nm4x4 r1, v0, c0\nmov r2, v0"), "unsupported opcode 20"},
      {testing::AssembleShader("vs_3_0\ncall l0\nmov r0, v0"), "unsupported opcode 25"},
      {testing::AssembleShader("ps_3_0\nmov r0, s0"), "reg type 10"},
      {testing::AssembleShader("ps_3_0\nmov c1, r0"), "dst type 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ShaderInfo info;
    // ParseShader sees the broken tokens as well, and its result is not looked at: the error has
    // to come from EmitMSL.
    ParseShader(c.tokens.data(), c.tokens.size(), info);
    std::string msl = "untouched", error;
    EXPECT_FALSE(EmitMSL(c.tokens.data(), c.tokens.size(), info, {}, "main0", msl, error));
    EXPECT_EQ(error, c.error);
    // The caller's text must survive a failure, even when instructions before the bad one were
    // already translated, as with the mov in front of m4x4.
    EXPECT_EQ(msl, "untouched");
  }
}

// Declarations, constant definitions, nop and phase must translate without adding a line to the
// body.
TEST(MslFrame, EmptyAndDeclarationOnlyBodies) {
  for (const char* shader : {"vs_3_0", "ps_2_0\ndcl t0\ndef c0, 1, 2, 3, 4\ndefi i0, 1, 2, 3, 4\ndefb b0, true\nnop\nphase"}) {
    auto t = testing::Translate(shader);
    EXPECT_TRUE(t->ok) << shader;
    EXPECT_EQ(t->e.body, "");
  }
  // The entry name is the caller's.
  std::vector<u32> t = testing::AssembleShader("ps_3_0\nmov oC0, r0");
  // info has to be filled by ParseShader before EmitMSL reads it.
  ShaderInfo info;
  ParseShader(t.data(), t.size(), info);
  std::string msl, error;
  ASSERT_TRUE(EmitMSL(t.data(), t.size(), info, {}, "shade", msl, error));
  EXPECT_NE(msl.find("fragment FOut shade(FIn in"), std::string::npos);
}

}  // namespace
}  // namespace d3d9metal
