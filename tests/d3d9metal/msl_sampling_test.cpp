/*
 * Pins the exact Metal text produced for texture sampling, at two levels. The first test calls the
 * emitter's sampleCall directly with a chosen sampler type, coordinate and mode; the second sends
 * whole shaders through Translate and compares the emitted body, which adds destination masks,
 * saturation and source modifiers around the same call. Comparison is by string equality, so a
 * change in spacing or parentheses fails here even if the meaning is the same.
 */
#include <gtest/gtest.h>

#include "d3d9metal/msl_emitter.h"
#include "emitter_fixture.h"

namespace d3d9metal {
namespace {

using testing::Translate;

// Uses a new ShaderInfo and Emitter for each call, so no case can influence another.
std::string Sample(bool isVS, int type, u32 n, const std::string& coord, int mode, const std::string& gradient = "") {
  ShaderInfo info;
  info.isVS = isVS;
  // Numbers past the table are not recorded. Sampler 20 therefore keeps no type, and its expected
  // text uses .xy coordinates like type 0.
  if (n < kSamplerSlots) info.samplerTypes[n] = type;
  std::set<int> linked;
  Emitter e(info, linked);
  return e.sampleCall(n, coord, mode, gradient);
}

// Types 0 and 2 take .xy, the others .xyz. The bias of sampler n is read from lodb[n / 4][n % 4],
// so sampler 15 uses [3][3]. Vertex shaders have no implicit derivatives, so plain, projective and
// bias modes all become level(0.0) there.
TEST(MslSampling, ModesAndTypes) {
  struct Case {
    bool isVS;
    int type;
    u32 n;
    const char* coord;
    int mode;
    // The argument list with its own parentheses, appended directly to gradient2d, gradientcube or
    // gradient3d.
    const char* gradient;
    const char* text;
  } cases[] = {
      {false, 2, 5, "t0", kSamplePlain, "", "t5_tex.sample(s5_smp, (t0).xy, bias(U.lodb[1][1]))"},
      {false, 2, 5, "t0", kSampleProjective, "", "t5_tex.sample(s5_smp, ((t0).xy / (t0).w), bias(U.lodb[1][1]))"},
      {false, 2, 5, "t0", kSampleBias, "", "t5_tex.sample(s5_smp, (t0).xy, bias((t0).w + U.lodb[1][1]))"},
      {false, 2, 5, "t0", kSampleLevel, "", "t5_tex.sample(s5_smp, (t0).xy, level((t0).w))"},
      {false, 2, 5, "t0", kSampleGradient, "((r1).xy, (r2).xy)",
       "t5_tex.sample(s5_smp, (t0).xy, gradient2d((r1).xy, (r2).xy))"},
      {false, 3, 2, "r0", kSamplePlain, "", "t2_tex.sample(s2_smp, (r0).xyz, bias(U.lodb[0][2]))"},
      {false, 3, 2, "r0", kSampleProjective, "", "t2_tex.sample(s2_smp, ((r0).xyz / (r0).w), bias(U.lodb[0][2]))"},
      {false, 3, 2, "r0", kSampleGradient, "((r1).xyz, (r2).xyz)",
       "t2_tex.sample(s2_smp, (r0).xyz, gradientcube((r1).xyz, (r2).xyz))"},
      {false, 4, 12, "v1", kSampleGradient, "((r1).xyz, (r2).xyz)",
       "t12_tex.sample(s12_smp, (v1).xyz, gradient3d((r1).xyz, (r2).xyz))"},
      {false, 4, 15, "v1", kSampleBias, "", "t15_tex.sample(s15_smp, (v1).xyz, bias((v1).w + U.lodb[3][3]))"},
      {false, 0, 3, "v1", kSamplePlain, "", "t3_tex.sample(s3_smp, (v1).xy, bias(U.lodb[0][3]))"},
      {false, 9, 1, "v1", kSamplePlain, "", "t1_tex.sample(s1_smp, (v1).xyz, bias(U.lodb[0][1]))"},
      {false, 9, 1, "v1", kSampleGradient, "(a, b)", "t1_tex.sample(s1_smp, (v1).xyz, gradient3d(a, b))"},
      {false, 0, 20, "v1", kSamplePlain, "", "t20_tex.sample(s20_smp, (v1).xy, bias(U.lodb[5][0]))"},
      {true, 2, 0, "v1", kSampleLevel, "", "vt0_tex.sample(vs0_smp, (v1).xy, level((v1).w))"},
      {true, 2, 0, "v1", kSamplePlain, "", "vt0_tex.sample(vs0_smp, (v1).xy, level(0.0))"},
      {true, 2, 0, "v1", kSampleBias, "", "vt0_tex.sample(vs0_smp, (v1).xy, level(0.0))"},
      {true, 3, 1, "v1", kSampleProjective, "", "vt1_tex.sample(vs1_smp, ((v1).xyz / (v1).w), level(0.0))"},
      {true, 4, 2, "v1", kSampleGradient, "(a, b)", "vt2_tex.sample(vs2_smp, (v1).xyz, gradient3d(a, b))"},
      {false, 2, 0, "(r0).zwxy", kSamplePlain, "", "t0_tex.sample(s0_smp, ((r0).zwxy).xy, bias(U.lodb[0][0]))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Sample(c.isVS, c.type, c.n, c.coord, c.mode, c.gradient), c.text);
  }
}

// The write mask appears on both sides of the assignment, and a negated source is wrapped in
// parentheses before .xyz is taken from it.
TEST(MslSampling, TextureInstructions) {
  struct Case {
    const char* shader;
    const char* line;
  } cases[] = {
      {"ps_2_0\ndcl_2d s5\ntexld r0, t0, s5", "  r0.xyzw = (t5_tex.sample(s5_smp, (t0).xy, bias(U.lodb[1][1]))).xyzw;\n"},
      {"ps_2_0\ndcl_2d s5\ntexldp r0, t0, s5",
       "  r0.xyzw = (t5_tex.sample(s5_smp, ((t0).xy / (t0).w), bias(U.lodb[1][1]))).xyzw;\n"},
      {"ps_2_0\ndcl_2d s5\ntexldb r0, t0, s5",
       "  r0.xyzw = (t5_tex.sample(s5_smp, (t0).xy, bias((t0).w + U.lodb[1][1]))).xyzw;\n"},
      // Control 3 samples plainly.
      {"ps_2_0\ndcl_2d s5\nraw 0x03030042 0x800F0000 0xB0E40000 0xA0E40805",
       "  r0.xyzw = (t5_tex.sample(s5_smp, (t0).xy, bias(U.lodb[1][1]))).xyzw;\n"},
      {"ps_3_0\ndcl_cube s2\ntexld_sat r1.xy, -r0.zwxy, s2",
       "  r1.xy = (saturate(t2_tex.sample(s2_smp, ((-(r0).zwxy)).xyz, bias(U.lodb[0][2])))).xy;\n"},
      {"vs_3_0\ndcl_2d s0\ntexld r0, v1, s0", "  r0.xyzw = (vt0_tex.sample(vs0_smp, (v1).xy, level(0.0))).xyzw;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    auto t = Translate(c.shader);
    // Stops at a failed translation and prints its error, as comparing the body would then say
    // little.
    ASSERT_TRUE(t->ok) << t->e.error;
    EXPECT_EQ(t->e.body, c.line);
  }
}

}  // namespace
}  // namespace d3d9metal
