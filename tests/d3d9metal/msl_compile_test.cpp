// Translated programs checked by the host compiler against the stand-in <metal_stdlib>, and run
// on the CPU for their numbers.
#include <gtest/gtest.h>

#include <cstdio>

#include "d3d9metal/fixed_function.h"
#include "d3d9metal/msl_emitter.h"
#include "emitter_fixture.h"
#include "cpu_values.h"
#include "msl_host.h"
#include "msl_programs.h"

namespace d3d9metal {
namespace {

using testing::CheckMsl;
using testing::Emit;
using testing::MslProgram;

// CheckMsl returns one result per program, in the order given, which is what lets the loop at the
// end pair results[i] with programs[i]. It throws std::invalid_argument on a repeated name, so the
// two programs added here need names that ValidPrograms does not use.
TEST(MslCompile, TranslatedProgramsCompile) {
  std::vector<MslProgram> programs = testing::ValidPrograms();

  // The uniform layout the device fills byte for byte.
  programs.push_back({"uniform_layout", Emit("vs_3_0", {}) + R"(
static_assert(sizeof(VSU) == 4432 && sizeof(PSU) == 4496);
static_assert(__builtin_offsetof(VSU, c) == 0 && __builtin_offsetof(VSU, i) == 4096);
static_assert(__builtin_offsetof(VSU, b) == 4352 && __builtin_offsetof(VSU, misc) == 4416);
static_assert(__builtin_offsetof(PSU, c) == 0 && __builtin_offsetof(PSU, i) == 4096);
static_assert(__builtin_offsetof(PSU, b) == 4352 && __builtin_offsetof(PSU, misc) == 4416);
static_assert(__builtin_offsetof(PSU, lodb) == 4432);
)"});

  // Every sample expression form inside a small function with the frame's bindings.
  std::string samples = "#include <metal_stdlib>\nusing namespace metal;\n"
                        "struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };\n";
  // Indexed by sampler type minus 2: type 2 is the 2D texture, 3 the cube and 4 the volume.
  const char* types[] = {"texture2d<float>", "texturecube<float>", "texture3d<float>"};
  for (int isVS = 0; isVS < 2; ++isVS) {
    for (int type = 2; type <= 4; ++type) {
      ShaderInfo info;
      // The stage changes the names in the emitted text: register 1 is vt1_tex and vs1_smp in a
      // vertex shader, t1_tex and s1_smp in a pixel shader.
      info.isVS = isVS;
      info.samplerTypes[1] = type;
      std::set<int> linked;
      Emitter e(info, linked);
      // These become the parameter names of the function below, so they must match what sampleCall
      // writes or the function would refer to undeclared names.
      std::string tex = isVS ? "vt1_tex" : "t1_tex", smp = isVS ? "vs1_smp" : "s1_smp";
      // The two numbers keep the functions apart: stage 0 with type 3 gives sample03. U is a
      // parameter because a sample expression may read the bias from U.lodb.
      samples += "float4 sample" + std::to_string(isVS) + std::to_string(type) + "(constant PSU &U, " + types[type - 2] +
                 " " + tex + ", sampler " + smp + ", float4 r0, float4 r1, float4 r2) {\n  float4 r = float4(0.0);\n";
      // The x and y derivatives as one parenthesised pair. A 2D texture takes two components of
      // each, cube and volume textures take three.
      std::string gradient = type == 2 ? "((r1).xy, (r2).xy)" : "((r1).xyz, (r2).xyz)";
      // Modes 0 to 4 are summed into r, so one function holds five sample expressions. The
      // gradient text goes to kSampleGradient alone; the other modes get an empty string.
      for (int mode = 0; mode <= 4; ++mode)
        samples += "  r += " + e.sampleCall(1, "(r0).zwxy", mode, mode == kSampleGradient ? gradient : "") + ";\n";
      samples += "  return r;\n}\n";
    }
  }
  programs.push_back({"sample_forms", samples});

  std::vector<testing::MslCheck> results = CheckMsl(programs);
  // The loop below indexes both vectors with the same i, so a length mismatch has to stop the test
  // here.
  ASSERT_EQ(results.size(), programs.size());
  for (size_t i = 0; i < programs.size(); ++i)
    EXPECT_TRUE(results[i].ok) << programs[i].name << ":\n" << results[i].diagnostics << "\n" << programs[i].text;
}

// Texts that cannot compile, some on purpose (the device reports them), some made by breaking
// a good program: each must fail, for the reason named.
TEST(MslCompile, BrokenProgramsFail) {
  // Each case holds a name, the text and a phrase its diagnostics must contain. The failures make
  // CheckMsl run again with one unit per program, so an unbalanced brace in one case cannot put
  // its error on another.
  const std::vector<testing::BrokenProgram> cases = testing::BrokenPrograms();
  std::vector<MslProgram> programs;
  for (const auto& c : cases) programs.push_back({c.name, c.text});
  std::vector<testing::MslCheck> results = CheckMsl(programs);
  for (size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(results[i].ok) << programs[i].text;
    // Failing is not enough: without this check a case broken by some unrelated mistake would
    // still pass.
    EXPECT_NE(results[i].diagnostics.find(cases[i].mentions), std::string::npos) << results[i].diagnostics;
  }
}

using testing::PrintedFloats;

// Each case pairs a program with driver statements that fill its uniforms and inputs, call main0
// and report values under a key. The cases are built into one executable, so a single driver that
// does not compile fails the whole test. The expectations after the run read the values back as
// "case.key".
TEST(MslCompile, ProgramsRunOnTheCpu) {
  using testing::MslCpuCase;
  std::vector<MslCpuCase> cases;
  // The half-pixel shift is scaled by w so that it survives the perspective divide. With w = 2 and
  // misc.x = 1/640, x moves from 0.5 by 2/640 to 0.503125, and y moves down by 2/480.
  cases.push_back({{"half_pixel", Emit("vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0", {})}, R"(
    static VSU U;
    U.misc = float4(1.0 / 640.0, 1.0 / 480.0, 0.0, 0.0);
    VIn in;
    in.v0 = float4(0.5, -0.25, 0.3, 2.0);
    report("pos", main0(in, U).pos);
  )"});
  // Rows are comparison function, reference and alpha in 255ths. Function 0 turns the test off, so
  // row 0 keeps a fragment with alpha 0. Row 2 asks for 128 > 128 and discards, row 3 asks for 129
  // > 128 and keeps. The third argument of main0 is frontFacing.
  cases.push_back({{"alpha_test", Emit("ps_3_0\nmov oC0, c0", {})}, R"(
    static PSU U;
    const int table[][3] = {{0, 0, 0}, {0, 255, 1}, {5, 128, 128}, {5, 128, 129}, {1, 0, 255}, {8, 255, 0},
                            {3, 77, 77}, {3, 77, 78}, {2, 100, 99}, {7, 100, 99}};
    for (int k = 0; k < 10; ++k) {
      U.misc = float4(float(table[k][0]), float(table[k][1]), 0.0, 0.0);
      U.c[0] = float4(0.1, 0.2, 0.3, float(table[k][2]) / 255.0);
      FIn in;
      char key[16];
      std::snprintf(key, sizeof key, "d%d", k);
      report(key, discards([&] { main0(in, U, true); }));
    }
    U.misc = float4(0.0);
    U.c[0] = float4(0.1, 0.2, 0.3, 0.0);
    FIn in;
    report("color", main0(in, U, true).c0);
  )"});
  // texldp divides by w before sampling: (2, 4, 6, 2) becomes (1, 2) for the 2D texture and (1, 2,
  // 3) for the cube. The key 80 links texcoord0; without it t0 would read as zero.
  cases.push_back({{"projective", Emit("ps_2_0\ndcl t0\ndcl_2d s0\ndcl_cube s1\ntexldp r0, t0, s0\ntexldp oC0, t0, s1", {80})}, R"(
    static PSU U;
    FIn in;
    in.u5_0 = float4(2.0, 4.0, 6.0, 2.0);
    texture2d<float> t0_tex; texturecube<float> t1_tex; sampler s;
    sample_record flat, cube;
    t0_tex.record = &flat; t1_tex.record = &cube;
    main0(in, U, true, t0_tex, s, t1_tex, s);
    report("flat", flat.coord); report("flat_option", flat.option[0] == 'b'); report("flat_bias", flat.value);
    report("cube", cube.coord);
  )"});
  // The bias of sampler n sits in lodb[n / 4][n % 4], so s0 reads lodb[0][0] and s6 reads
  // lodb[1][2]. The 9.0 entries make a wrong index show up. texldb adds the coordinate's w to it:
  // 2.0 - 0.5 = 1.5.
  cases.push_back({{"lod_pixel", Emit("ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ndcl_volume s6\ntexld r0, v0, s0\ntexldb oC0, v0, s6", {80})}, R"(
    static PSU U;
    U.lodb[0] = float4(0.75, 9.0, 9.0, 9.0);
    U.lodb[1] = float4(9.0, 9.0, -0.5, 9.0);
    FIn in;
    in.u5_0 = float4(0.1, 0.2, 0.3, 2.0);
    texture2d<float> t0_tex; texture3d<float> t6_tex; sampler s;
    sample_record plain, biased;
    t0_tex.record = &plain; t6_tex.record = &biased;
    main0(in, U, true, t0_tex, s, t6_tex, s);
    report("plain", plain.value); report("biased", biased.value); report("biased_coord", biased.coord);
  )"});
  // In a vertex shader texldb samples at explicit level 0, and the 5.0 in w has no effect.
  cases.push_back({{"lod_vertex", Emit("vs_3_0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_2d s0\ntexldb o0, v1, s0", {})}, R"(
    static VSU U;
    VIn in;
    in.v1 = float4(0.1, 0.2, 0.3, 5.0);
    texture2d<float> t; sampler s; sample_record r; t.record = &r;
    main0(in, U, t, s);
    report("option", r.option[0] == 'l'); report("level", r.value);
  )"});
  // The position arrives at pixel centres, so 10.5 and 20.5 must come out as 10 and 20, with z and
  // w as 0.
  cases.push_back({{"pixel_position", Emit("ps_3_0\ndcl vPos.xy\nmov oC0, vPos", {})}, R"(
    static PSU U;
    FIn in;
    in.pos = float4(10.5, 20.5, 0.25, 1.0);
    report("vpos", main0(in, U, true).c0);
  )"});
  cases.push_back({{"swizzle_proxies", R"(#include <metal_stdlib>
using namespace metal;
float4 copy_one(float4 a, float4 b) { a.x = b.x; return a; }
float4 copy_masked(float4 a, float4 b) { a.yw = (b).xz; return a; }
)"}, R"(
    report("one", copy_one(float4(1.0, 2.0, 3.0, 4.0), float4(5.0, 6.0, 7.0, 8.0)));
    report("masked", copy_masked(float4(1.0, 2.0, 3.0, 4.0), float4(5.0, 6.0, 7.0, 8.0)));
  )"});

  std::map<std::string, std::string> r = testing::RunMslOnCpu(cases);

  // Exact comparison works because report prints nine significant digits, enough to identify a
  // float. A key that was never reported reads as an empty string here and fails the comparison.
  EXPECT_EQ(PrintedFloats(r["half_pixel.pos"]), (std::vector<float>{0.5f + 2.0f / 640.0f, -0.25f - 2.0f / 480.0f, 0.3f, 2.0f}));

  // One entry per row of the alpha_test table, in the same order; a row added there needs an entry
  // here and a higher count in both loops.
  const char* discarded[] = {"false", "false", "true", "false", "true", "false", "false", "true", "false", "true"};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(r["alpha_test.d" + std::to_string(k)], discarded[k]) << "row " << k;
  // With the function at 0 the colour passes through unchanged, alpha 0 included.
  EXPECT_EQ(PrintedFloats(r["alpha_test.color"]), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.0f}));

  EXPECT_EQ(PrintedFloats(r["projective.flat"]), (std::vector<float>{1, 2, 0, 0}));
  EXPECT_EQ(r["projective.flat_option"], "true");
  EXPECT_EQ(PrintedFloats(r["projective.flat_bias"]), (std::vector<float>{0}));
  EXPECT_EQ(PrintedFloats(r["projective.cube"]), (std::vector<float>{1, 2, 3, 0}));

  EXPECT_EQ(PrintedFloats(r["lod_pixel.plain"]), (std::vector<float>{0.75f}));
  EXPECT_EQ(PrintedFloats(r["lod_pixel.biased"]), (std::vector<float>{1.5f}));
  EXPECT_EQ(PrintedFloats(r["lod_pixel.biased_coord"]), (std::vector<float>{0.1f, 0.2f, 0.3f, 0}));

  EXPECT_EQ(r["lod_vertex.option"], "true");
  EXPECT_EQ(PrintedFloats(r["lod_vertex.level"]), (std::vector<float>{0}));

  // Pixel centres read as whole numbers from 0.
  EXPECT_EQ(PrintedFloats(r["pixel_position.vpos"]), (std::vector<float>{10, 20, 0, 0}));

  EXPECT_EQ(PrintedFloats(r["swizzle_proxies.one"]), (std::vector<float>{5, 2, 3, 4}));
  EXPECT_EQ(PrintedFloats(r["swizzle_proxies.masked"]), (std::vector<float>{1, 5, 3, 7}));
}

}  // namespace
}  // namespace d3d9metal
