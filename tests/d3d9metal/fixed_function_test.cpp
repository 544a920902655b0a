// The fixed-function stand-ins: stage lists and their hash, the generated texts, and the
// cascade and the screen-to-clip mapping run on the CPU.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "d3d9metal/fixed_function.h"
#include "d3d9metal/msl_emitter.h"
#include "cpu_values.h"
#include "msl_host.h"

namespace d3d9metal {
namespace {

// D3DTA
enum : u32 { kDiffuse = 0, kCurrent = 1, kTexture = 2, kTFactor = 3, kSpecular = 4, kTemp = 5, kConstant = 6 };
// These are flag bits ORed into an argument number, so kTexture | kComplement is 0x12, the value
// that appears in the hash words further down. When both are set, the complement is taken first
// and its alpha is then replicated, giving (1.0 - cur).wwww.
constexpr u32 kComplement = 0x10, kAlphaReplicate = 0x20;
// D3DTOP
enum : u32 {
  // Enumerators without a value count up from the one before, so kModulate is 4 and kPremodulate
  // is 17. Inserting or reordering a name shifts the later ones and changes both the operations
  // tested and the expected hash words.
  kDisable = 1, kSelectArg1, kSelectArg2, kModulate, kModulate2x, kModulate4x, kAdd, kAddSigned, kAddSigned2x,
  kSubtract, kAddSmooth, kBlendDiffuseAlpha, kBlendTextureAlpha, kBlendFactorAlpha, kBlendTextureAlphaPM,
  kBlendCurrentAlpha, kPremodulate, kBumpEnvMap = 22, kDotProduct3 = 24, kMultiplyAdd = 25, kLerp = 26,
};

// An aggregate filled positionally. The argument 0 fields and the result target come last so that
// short lists can leave them out; a seventh value sets colorArg0 only, and the result goes to
// CURRENT unless a ninth value says otherwise.
struct Stage {
  u32 colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
  u32 colorArg0 = kCurrent, alphaArg0 = kCurrent, resultArg = kCurrent;
};

// A table with the given stages and every later stage disabled.
struct Table {
  StageStateTable tss{};
  explicit Table(const std::vector<Stage>& stages) {
    // Zero is not the same as disabled: a colour operation of 0 still makes a stage, one that
    // selects argument 1. Every stage is therefore disabled first, and the given ones overwrite
    // their own rows.
    for (int i = 0; i < kTextureStages; ++i) tss[i][1] = kDisable;
    for (size_t i = 0; i < stages.size(); ++i) {
      const Stage& s = stages[i];
      u32* t = tss[i];
      // The indices are D3DTEXTURESTAGESTATETYPE values. The colour and alpha settings are 1 to 6,
      // while argument 0 and the result target were numbered much later, at 26 to 28; the slots
      // between stay zero.
      t[1] = s.colorOp, t[2] = s.colorArg1, t[3] = s.colorArg2, t[4] = s.alphaOp, t[5] = s.alphaArg1, t[6] = s.alphaArg2;
      t[26] = s.colorArg0, t[27] = s.alphaArg0, t[28] = s.resultArg;
    }
  }
};

// Holds what BuildFFPixel derives from a stage list. The linked set enters only in Emit, so one
// Pixel can be emitted against several vertex outputs while its stages, info and hash stay the
// same.
struct Pixel {
  std::vector<FFStage> stages;
  ShaderInfo info;
  explicit Pixel(const std::vector<Stage>& s) { BuildFFPixel(Table(s).tss, stages, info); }
  std::string Emit(const std::set<int>& linked) const { return EmitFFPS(stages, info, linked, "main0"); }
};

// The line "    float4 r = ...;" of the only stage.
std::string ResultLine(const std::vector<Stage>& s) {
  // A linked entry is usage * 16 + usage index: COLOR0 is 10 * 16 + 0 = 160 and TEXCOORD0 is 5 *
  // 16 + 0 = 80. Both are linked here so that the single stage reads real inputs.
  std::string msl = Pixel(s).Emit({160, 80});
  size_t at = msl.find("    float4 r = ");
  return at == std::string::npos ? "<none>" : msl.substr(at + 4, msl.find('\n', at) - at - 4);
}

// An empty cascade still yields a complete shader that passes the diffuse colour through the alpha
// test.
TEST(FixedFunction, DisabledFirstStage) {
  // Stage 1 is never looked at once stage 0 is disabled.
  Pixel p({{kDisable, kTexture, kDiffuse, kSelectArg1, kTexture, kDiffuse}, {kModulate, kTexture, kCurrent, kDisable, 0, 0}});
  EXPECT_TRUE(p.stages.empty());
  // With no stages the only word hashed is the count, 0, so this is one round: (seed ^ 0) * prime,
  // with the seed and prime spelled out in the next test.
  EXPECT_EQ(p.info.hash, 0x44bd2bd473ccf799ull);
  EXPECT_FALSE(p.info.isVS);
  EXPECT_EQ(p.info.major, 3);
  // An entry is register, usage, usage index. COLOR0 is listed even without stages because CURRENT
  // starts as the diffuse colour.
  EXPECT_EQ(p.info.inputs, (std::vector<SigEntry>{{0, 10, 0}}));
  EXPECT_TRUE(p.info.outputs.empty());
  EXPECT_EQ(p.info.samplerTypes, (std::array<i32, kSamplerSlots>{}));
  EXPECT_EQ(p.info.colorOut, (std::array<bool, 4>{true, false, false, false}));
  EXPECT_EQ(p.info.posReg, -1);
  EXPECT_EQ(p.info.floatConstCount, 256);

  // Linking 80 adds no u5_0 here: the linked set only filters the shader's own inputs and never
  // adds to them.
  EXPECT_EQ(p.Emit({160, 80}), std::string(kMslPrelude) + R"(struct FIn {
  float4 pos [[position]];
  float4 u10_0 [[user(u10_0)]];
};
struct FOut { float4 c0 [[color(0)]]; };
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]]) {
  float4 dif = in.u10_0;
  float4 cur = dif, tmp = float4(0.0), tex = float4(0.0), tf = U.c[0];
)" + AlphaTest("cur") + R"(  FOut out; out.c0 = cur; return out;
}
)");
  // An input that is not linked must vanish from FIn as well as from the body. The diffuse colour
  // then falls back to white.
  std::string unlinked = p.Emit({});
  EXPECT_NE(unlinked.find("struct FIn {\n  float4 pos [[position]];\n};\n"), std::string::npos) << unlinked;
  EXPECT_NE(unlinked.find("  float4 dif = float4(1.0);\n"), std::string::npos) << unlinked;
}

TEST(FixedFunction, TwoStagesAndTheirHash) {
  // Stage 0 writes TEMP and stage 1 reads it. Stage 1 also disables alpha alone, which keeps the
  // stage active and carries cur.w through.
  Pixel p({{kModulate, kTexture, kDiffuse, kSelectArg1, kTexture, kDiffuse, kCurrent, kCurrent, kTemp},
           {kAdd, kTemp, kTexture | kComplement, kDisable, kTexture, kDiffuse}});
  ASSERT_EQ(p.stages.size(), 2u);
  // COLOR0 comes first, followed by one texture coordinate set for each active stage.
  EXPECT_EQ(p.info.inputs, (std::vector<SigEntry>{{0, 10, 0}, {1, 5, 0}, {2, 5, 1}}));
  EXPECT_EQ(p.info.samplerTypes[0], 2);
  EXPECT_EQ(p.info.samplerTypes[1], 2);
  EXPECT_EQ(p.info.samplerTypes[2], 0);

  // FNV-1a over the nine fields of each stage in order, then the number of stages.
  const u32 words[] = {4, 1, 2, 0, 2, 1, 2, 0, 5, 7, 1, 5, 0x12, 1, 1, 2, 0, 1, 2};
  // The words list argument 0 before arguments 1 and 2, unlike Stage. Stage 0 gives 4 (modulate),
  // 1, 2, 0 for colour, then 2 (select), 1, 2, 0 for alpha, then 5 for TEMP. The final 2 is the
  // stage count.
  u64 h = 0x14650fb0739d0383ull;
  // Each round takes in a whole 32-bit word, where textbook FNV-1a goes byte by byte.
  for (u32 w : words) h = (h ^ w) * 0x100000001b3ull;
  EXPECT_EQ(p.info.hash, h);
  Pixel reordered({{kAdd, kTemp, kTexture | kComplement, kDisable, kTexture, kDiffuse},
                   {kModulate, kTexture, kDiffuse, kSelectArg1, kTexture, kDiffuse, kCurrent, kCurrent, kTemp}});
  // The same two stages in the other order draw differently, so they must not share a hash.
  EXPECT_NE(reordered.info.hash, p.info.hash);

  // Each stage has its own braces so that r can be declared again, while cur, tmp and tex live
  // outside them and carry values between stages. Stage 1 takes its alpha from cur.w, still the
  // diffuse alpha, because stage 0 wrote only tmp.
  EXPECT_EQ(p.Emit({160, 80, 81}), std::string(kMslPrelude) + R"(struct FIn {
  float4 pos [[position]];
  float4 u10_0 [[user(u10_0)]];
  float4 u5_0 [[user(u5_0)]];
  float4 u5_1 [[user(u5_1)]];
};
struct FOut { float4 c0 [[color(0)]]; };
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], texture2d<float> t0_tex [[texture(0)]], sampler s0_smp [[sampler(0)]], texture2d<float> t1_tex [[texture(1)]], sampler s1_smp [[sampler(1)]]) {
  float4 dif = in.u10_0;
  float4 cur = dif, tmp = float4(0.0), tex = float4(0.0), tf = U.c[0];
  { tex = t0_tex.sample(s0_smp, in.u5_0.xy);
    float4 r = float4(saturate(tex.xyz * dif.xyz), saturate(tex.w));
    tmp = r; }
  { tex = t1_tex.sample(s1_smp, in.u5_1.xy);
    float4 r = float4(saturate(tmp.xyz + (1.0 - tex).xyz), cur.w);
    cur = r; }
)" + AlphaTest("cur") + R"(  FOut out; out.c0 = cur; return out;
}
)");
}

// Pins the expression for each operation, with colour and alpha chosen independently. Blends are
// mix(arg2, arg1, factor), so a factor of 1 gives argument 1; lerp takes its factor from argument
// 0. Specular, constant and the unknown argument 7 read as zero. A disabled alpha operation passes
// cur.w without saturate.
TEST(FixedFunction, OperationTexts) {
  struct Case {
    Stage stage;
    const char* line;
  } cases[] = {
      {{kModulate, kTexture, kDiffuse, kSelectArg1, kTexture, 0}, "float4 r = float4(saturate(tex.xyz * dif.xyz), saturate(tex.w));"},
      {{kLerp, kTemp, kDiffuse | kComplement, kDisable, 0, 0, kTFactor},
       "float4 r = float4(saturate(mix((1.0 - dif).xyz, tmp.xyz, tf.xyz)), cur.w);"},
      {{kSelectArg2, kTexture | kAlphaReplicate, kCurrent | kAlphaReplicate | kComplement, kModulate2x, kSpecular, kConstant},
       "float4 r = float4(saturate(((1.0 - cur)).wwww.xyz), saturate(2.0 * float4(0.0).w * float4(0.0).w));"},
      {{kModulate4x, kTemp, 7, kAddSigned2x, kTexture, kDiffuse},
       "float4 r = float4(saturate(4.0 * tmp.xyz * float4(0.0).xyz), saturate(2.0 * (tex.w + dif.w - 0.5)));"},
      {{kAddSigned, kTexture, kDiffuse, kSubtract, kTexture, kDiffuse},
       "float4 r = float4(saturate(tex.xyz + dif.xyz - 0.5), saturate(tex.w - dif.w));"},
      {{kBlendDiffuseAlpha, kTexture, kTFactor, kBlendTextureAlpha, kDiffuse, kCurrent},
       "float4 r = float4(saturate(mix(tf.xyz, tex.xyz, dif.w)), saturate(mix(cur.w, dif.w, tex.w)));"},
      {{kBlendFactorAlpha, kTexture | kComplement, kTFactor, kBlendCurrentAlpha, kDiffuse, kCurrent},
       "float4 r = float4(saturate(mix(tf.xyz, (1.0 - tex).xyz, tf.w)), saturate(mix(cur.w, dif.w, cur.w)));"},
      {{kMultiplyAdd, kTexture, kDiffuse, kAdd, kTexture, kDiffuse, kTFactor},
       "float4 r = float4(saturate(tf.xyz + tex.xyz * dif.xyz), saturate(tex.w + dif.w));"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ResultLine({c.stage}), c.line);
  }
  // Operations without a text of their own select argument 1.
  for (u32 op : std::initializer_list<u32>{0u, kSelectArg1, kAddSmooth, kBlendTextureAlphaPM, kPremodulate, 18u, kBumpEnvMap, 23u, kDotProduct3, 27u, 99u}) {
    SCOPED_TRACE(op);
    // Colour and alpha get different first arguments, tex and tf, and share dif as the second, so
    // mixing up the channels or picking argument 2 would show. kDisable is not in the list because
    // it would leave no stage and no line.
    EXPECT_EQ(ResultLine({{op, kTexture, kDiffuse, op, kTFactor, kDiffuse}}),
              "float4 r = float4(saturate(tex.xyz), saturate(tf.w));");
  }
}

// Checks how declaration inputs are matched to the outputs the pixel stage wants, by usage and
// usage index.
TEST(FixedFunction, PretransformedVertexText) {
  // POSITIONT and COLOR0 in the declaration, feeding a pixel stage that reads COLOR0 and TEXCOORD0.
  std::string msl = EmitPretransformedVS({{0, 9, 0}, {1, 10, 0}}, {{0, 10, 0}, {1, 5, 0}, {2, 10, 0}}, "main0");
  // The requested outputs name COLOR0 twice, yet VOut declares it once. P.w holds 1/w, so w is
  // recovered first and multiplied into x, y and z, which the rasteriser's later divide cancels.
  EXPECT_EQ(msl, std::string(kMslPrelude) + R"(struct VIn {
  float4 v0 [[attribute(0)]];
  float4 v1 [[attribute(1)]];
};
struct VOut {
  float4 pos [[position]];
  float4 u10_0 [[user(u10_0)]];
  float4 u5_0 [[user(u5_0)]];
};
vertex VOut main0(VIn in [[stage_in]], constant VSU &U [[buffer(0)]]) {
  VOut out;
  float4 P = in.v0;
  float w = 1.0 / P.w;
  out.pos = float4((P.x * U.misc.x * 2.0 - 1.0 - U.misc.z * 2.0) * w, (1.0 - P.y * U.misc.y * 2.0 + U.misc.w * 2.0) * w, P.z * w, w);
  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;
  out.u10_0 = in.v1;
  out.u5_0 = float4(0.0, 0.0, 0.0, 1.0);
  return out;
}
)");
  // Without a position the vertex sits at the origin; a colour nobody supplies is white; a
  // POSITIONT input feeds no output.
  std::string bare = EmitPretransformedVS({{3, 5, 1}, {4, 9, 0}}, {{0, 10, 1}, {1, 5, 1}, {2, 9, 0}}, "main0");
  // The position is found by its usage, 9, wherever it sits in the declaration: here register 4,
  // not 0.
  EXPECT_NE(bare.find("  float4 P = in.v4;\n"), std::string::npos) << bare;
  EXPECT_NE(bare.find("  out.u10_1 = float4(1.0);\n  out.u5_1 = in.v3;\n  out.u9_0 = float4(0.0, 0.0, 0.0, 1.0);\n"),
            std::string::npos)
      << bare;
  // The default position has w = 1, so the 1.0 / P.w that follows stays finite.
  EXPECT_NE(EmitPretransformedVS({{0, 5, 0}}, {}, "main0").find("  float4 P = float4(0.0, 0.0, 0.0, 1.0);\n"),
            std::string::npos);
}

using testing::ExpectFloats;
using testing::Float4Literal;
using V = testing::Float4Value;

// The same inputs for every set-up; the expected colours follow from them by the stage mapping.
const V kDif = {0.8f, 0.6f, 0.4f, 0.5f};
// The alphas of diffuse, factor and the three texels are 0.5, 0.8, 0.75, 0.2 and 1.0, all
// different, so a blend using the wrong alpha gives a different colour.
const V kTf = {0.2f, 0.4f, 0.6f, 0.8f};
// Indexed by stage, so a case may have at most three stages.
const V kTexel[3] = {{0.5f, 0.25f, 1.0f, 0.75f}, {0.3f, 0.9f, 0.1f, 0.2f}, {1.0f, 0.0f, 0.5f, 1.0f}};

// The name becomes part of the program name and of the key its result is read back under, so it
// must be unique.
struct CascadeCase {
  const char* name;
  std::vector<Stage> stages;
  V expect;
  std::set<int> linked = {160, 80, 81, 82};
};

// Runs the generated shaders as C++ and compares numbers, which catches errors that the text
// comparisons would merely repeat.
TEST(FixedFunction, CascadeOnTheCpu) {
  // Lerp in red is mix(0.2, 0.5, 0.8) = 0.2 + 0.3 * 0.8 = 0.44. The three_stages case shows that
  // every stage saturates: blue is 1.0 + 0.1, clamped to 1.0, then minus 0.5 gives 0.5, where an
  // unclamped sum would give 0.6.
  const CascadeCase cases[] = {
      {"modulate", {{kModulate, kTexture, kDiffuse, kSelectArg1, kTexture, kDiffuse}}, {0.4f, 0.15f, 0.4f, 0.75f}},
      {"select", {{kSelectArg1, kTFactor, kTexture, kSelectArg2, kTexture, kDiffuse}}, {0.2f, 0.4f, 0.6f, 0.5f}},
      {"select2_alpha_disabled", {{kSelectArg2, kTFactor, kTexture, kDisable, kTexture, kTexture}}, {0.5f, 0.25f, 1.0f, 0.5f}},
      {"add", {{kAdd, kTexture, kDiffuse, kAdd, kTexture, kDiffuse}}, {1.0f, 0.85f, 1.0f, 1.0f}},
      {"add_signed", {{kAddSigned, kTexture, kDiffuse, kAddSigned, kTexture, kDiffuse}}, {0.8f, 0.35f, 0.9f, 0.75f}},
      {"subtract", {{kSubtract, kTexture, kDiffuse, kSubtract, kTexture, kDiffuse}}, {0.0f, 0.0f, 0.6f, 0.25f}},
      {"blend_diffuse_alpha", {{kBlendDiffuseAlpha, kTexture, kTFactor, kBlendDiffuseAlpha, kTexture, kTFactor}},
       {0.35f, 0.325f, 0.8f, 0.775f}},
      {"blend_texture_current",
       {{kBlendTextureAlpha, kDiffuse, kTFactor, kBlendCurrentAlpha, kTexture, kTFactor}},
       {0.65f, 0.55f, 0.45f, 0.775f}},
      {"multiply_add", {{kMultiplyAdd, kTexture, kDiffuse, kMultiplyAdd, kTexture, kDiffuse, kTFactor, kTFactor}},
       {0.6f, 0.55f, 1.0f, 1.0f}},
      {"lerp", {{kLerp, kTexture, kTFactor, kLerp, kTexture, kTFactor, kDiffuse, kDiffuse}}, {0.44f, 0.31f, 0.76f, 0.775f}},
      {"modulate_2x_4x", {{kModulate2x, kTexture, kDiffuse, kModulate4x, kTexture, kDiffuse}}, {0.8f, 0.3f, 0.8f, 1.0f}},
      {"dot_product3", {{kDotProduct3, kTexture, kDiffuse, kDotProduct3, kTexture, kDiffuse}}, {0.5f, 0.25f, 1.0f, 0.75f}},
      {"modifiers",
       {{kSelectArg1, kTexture | kComplement | kAlphaReplicate, kDiffuse, kSelectArg1, kDiffuse | kComplement, kDiffuse}},
       {0.25f, 0.25f, 0.25f, 0.5f}},
      // Stage 0 into TEMP leaves CURRENT as the diffuse colour for stage 1, which reads texture 1.
      {"temp_result",
       {{kSelectArg1, kTexture, kDiffuse, kSelectArg1, kTexture, kDiffuse, kCurrent, kCurrent, kTemp},
        {kModulate, kTemp, kCurrent, kSelectArg1, kTexture, kDiffuse}},
       {0.4f, 0.15f, 0.4f, 0.2f}},
      {"temp_is_not_the_output",
       {{kSelectArg1, kTexture, kDiffuse, kSelectArg1, kTexture, kDiffuse, kCurrent, kCurrent, kTemp}},
       {0.8f, 0.6f, 0.4f, 0.5f}},
      {"three_stages",
       {{kSelectArg1, kTexture, kDiffuse, kSelectArg1, kTexture, kDiffuse},
        {kAdd, kCurrent, kTexture, kModulate, kCurrent, kTexture},
        {kSubtract, kCurrent, kTexture, kAdd, kCurrent, kTexture}},
       {0.0f, 1.0f, 0.5f, 1.0f}},
      {"disabled", {}, {0.8f, 0.6f, 0.4f, 0.5f}},
      {"no_diffuse_linked", {{kSelectArg1, kDiffuse, kTexture, kSelectArg1, kDiffuse, kTexture}}, {1, 1, 1, 1}, {80}},
  };
  std::vector<testing::MslCpuCase> programs;
  for (const CascadeCase& c : cases) {
    Pixel p(c.stages);
    // U is static so that the fields not set here, such as misc, start at zero.
    std::string driver = "static PSU U;\nU.c[0] = " + Float4Literal(kTf) + ";\nFIn in;\n";
    // FIn has the member u10_0 only when 160 is linked; assigning it otherwise would not compile.
    if (c.linked.count(160)) driver += "in.u10_0 = " + Float4Literal(kDif) + ";\n";
    std::string call = "main0(in, U";
    for (size_t i = 0; i < p.stages.size(); ++i) {
      const std::string n = std::to_string(i);
      // The coordinate's y is the stage number, so a recorded coordinate tells which set was
      // sampled. The assignment is unconditional, so a case must link a texture coordinate for
      // each of its active stages.
      driver += "in.u5_" + n + " = float4(0.25, " + n + ".0, 0.0, 1.0);\n";
      // The texture keeps pointers to the texel and the record, so both are named locals that
      // outlive the call to main0.
      driver += "texture2d<float> t" + n + "; sampler s" + n + "; sample_record r" + n + "; const float4 x" + n + " = " +
                Float4Literal(kTexel[i]) + "; t" + n + ".texel = &x" + n + "; t" + n + ".record = &r" + n + ";\n";
      // The order must follow main0's parameters: in, U, then a texture and sampler pair per
      // stage.
      call += ", t" + n + ", s" + n;
    }
    driver += "report(\"c0\", " + call + ").c0);\n";
    // r1 is declared only when there is a second stage.
    if (p.stages.size() > 1) driver += "report(\"coord1\", r1.coord);\n";
    programs.push_back({{std::string("ff_") + c.name, p.Emit(c.linked)}, driver});
  }
  // The alpha test on the cascade's result: diffuse alpha 0.5 is 128 of 255.
  programs.push_back({{"ff_alpha_test", Pixel({}).Emit({160})}, R"(
    static PSU U;
    FIn in;
    in.u10_0 = float4(1.0, 1.0, 1.0, 0.5);
    U.misc = float4(5.0, 128.0, 0.0, 0.0);
    report("greater_128", discards([&] { main0(in, U); }));
    U.misc = float4(5.0, 127.0, 0.0, 0.0);
    report("greater_127", discards([&] { main0(in, U); }));
  )"});
  // Screen position (x, y, z, rhw) to clip space on a 640 x 480 viewport.
  programs.push_back({{"ff_pretransformed", EmitPretransformedVS({{0, 9, 0}, {1, 10, 0}}, {{0, 10, 0}, {1, 5, 0}}, "main0")}, R"(
    static VSU U;
    U.misc = float4(1.0 / 640.0, 1.0 / 480.0, 0.0, 0.0);
    const float4 screen[] = {float4(0.0, 0.0, 0.25, 2.0), float4(319.5, 239.5, 0.5, 1.0), float4(640.0, 480.0, 1.0, 0.25)};
    for (int k = 0; k < 3; ++k) {
      VIn in;
      in.v0 = screen[k];
      in.v1 = float4(0.1, 0.2, 0.3, 0.4);
      VOut out = main0(in, U);
      report(k == 0 ? "corner" : k == 1 ? "centre" : "far", out.pos);
      if (k == 0) { report("color", out.u10_0); report("texcoord", out.u5_0); }
    }
  )"});

  // All programs go through one run, and results are keyed as program name, dot, report label.
  // Looking up a key that was not reported yields an empty string.
  std::map<std::string, std::string> r = testing::RunMslOnCpu(programs);
  for (const CascadeCase& c : cases) ExpectFloats(c.name, r[std::string("ff_") + c.name + ".c0"], c.expect, 1e-6f);
  // The driver sets w to 1, but the shader samples with .xy only, so the last two components are
  // expected as zero.
  ExpectFloats("stage 1 coordinate", r["ff_temp_result.coord1"], {0.25f, 1.0f, 0.0f, 0.0f}, 1e-6f);
  // Function 5 is D3DCMP_GREATER. 128 > 128 is false, so the pixel is discarded; against 127 it
  // passes.
  EXPECT_EQ(r["ff_alpha_test.greater_128"], "true");
  EXPECT_EQ(r["ff_alpha_test.greater_127"], "false");

  // (2x/W - 1 + 1/W, 1 - 2y/H - 1/H, z, 1) / rhw
  auto clip = [](float x, float y, float z, float rhw) {
    // Clip space spans 2 units over 640 pixels, so 1/640 is half a pixel: Direct3D 9 puts pixel
    // centres on whole coordinates. Dividing by rhw multiplies by w. The corner's x is (-1 +
    // 1/640) / 2, about -0.4992.
    return V{(2 * x / 640 - 1 + 1.0f / 640) / rhw, (1 - 2 * y / 480 - 1.0f / 480) / rhw, z / rhw, 1 / rhw};
  };
  ExpectFloats("corner", r["ff_pretransformed.corner"], clip(0, 0, 0.25f, 2), 1e-6f);
  // 319.5 is the middle once the half pixel is added: 639/640 - 1 + 1/640 = 0.
  ExpectFloats("centre", r["ff_pretransformed.centre"], {0, 0, 0.5f, 1}, 1e-6f);
  // An rhw of 0.25 scales everything by 4, giving x = 4.00625, so the rounding error grows too and
  // the tolerance is wider.
  ExpectFloats("far", r["ff_pretransformed.far"], clip(640, 480, 1, 0.25f), 1e-5f);
  ExpectFloats("color", r["ff_pretransformed.color"], {0.1f, 0.2f, 0.3f, 0.4f}, 1e-6f);
  ExpectFloats("texcoord", r["ff_pretransformed.texcoord"], {0, 0, 0, 1}, 1e-6f);
}

}  // namespace
}  // namespace d3d9metal
