/*
 * Tests how Direct3D 9 token streams are decoded into instructions and summed up in a ShaderInfo.
 * Most streams come from AssembleShader, with some literal tokens for headers it would not write.
 * They pass through Decode for the instruction list and error text, or through ParseShader for
 * signatures, samplers, outputs, constant count and hash. The last test feeds the same source text
 * to MojoShader and expects both assemblers' streams to decode alike.
 */
#include "d3d9metal/shader_info.h"

#include <gtest/gtest.h>
#include <mojoshader.h>

#include <cstdio>
#include <cstring>
#include <ostream>

#include "d3d9metal/shader_tokens.h"
#include "shader_asm.h"

namespace d3d9metal {

// GoogleTest finds this by argument-dependent lookup when a comparison of instructions fails, so
// it has to stay in the namespace of Inst and outside the unnamed one.
void PrintTo(const Inst& in, std::ostream* os) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "op %u", in.opcode);
  *os << buf << " ctl " << in.control << " [";
  for (u32 p : in.params) {
    std::snprintf(buf, sizeof buf, " %08x", p);
    *os << buf;
  }
  *os << " ]";
}

namespace {

using testing::AssembleShader;
using Tokens = std::vector<u32>;

// The length is passed in tokens, not bytes.
Decoded DecodeAll(const Tokens& t, ShaderInfo& info) { return Decode(t.data(), t.size(), info); }

// A failed parse is reported and the test goes on with whatever info holds; an ASSERT macro could
// not be used in a function that returns a value.
ShaderInfo Parse(const Tokens& t) {
  ShaderInfo info;
  EXPECT_TRUE(ParseShader(t.data(), t.size(), info)) << info.error;
  return info;
}

TEST(ShaderDecode, RefusedStreams) {
  Tokens cut = AssembleShader("ps_2_0\nmov r0, r1\nadd r0, r0, r1");
  cut.resize(cut.size() - 2);  // no end token, and the last instruction loses a source
  // Rows give the error along with the version fields that must be filled in despite it. A lone
  // version token is "short" before its version is looked at, so isVS stays false even for
  // 0xFFFE0300, whereas the refused SM1 streams do report their type and version.
  struct Case {
    const char* what;
    Tokens tokens;
    const char* error;
    bool isVS;
    int major, minor;
  } cases[] = {
      {"empty", {}, "short", false, 0, 0},
      {"version only", {0xFFFE0300}, "short", false, 0, 0},
      {"vs_1_1", {0xFFFE0101, kEndToken}, "SM1 unsupported", true, 1, 1},
      {"ps_1_4", {0xFFFF0104, kEndToken}, "SM1 unsupported", false, 1, 4},
      {"no version", {0x00000200, kEndToken}, "bad version", false, 0, 0},
      {"cut instruction", cut, "truncated", false, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShaderInfo info;
    Decoded d = DecodeAll(c.tokens, info);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, c.error);
    EXPECT_TRUE(d.insts.empty());
    EXPECT_EQ(info.isVS, c.isVS);
    EXPECT_EQ(info.major, c.major);
    EXPECT_EQ(info.minor, c.minor);

    ShaderInfo parsed;
    EXPECT_FALSE(ParseShader(c.tokens.data(), c.tokens.size(), parsed));
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.isVS, c.isVS);
    // A refused shader is treated as using the full 256 constants, and its hash and position
    // register keep their unset values.
    EXPECT_EQ(parsed.floatConstCount, 256);
    EXPECT_EQ(parsed.hash, 0u);
    EXPECT_EQ(parsed.posReg, -1);
  }
}

TEST(ShaderDecode, InstructionsCommentsAndEnd) {
  Tokens t = AssembleShader(R"(
    vs_3_0
    comment 3
    mov r0, v1
    texldl r1, v2, s3
  )");
  ShaderInfo info;
  Decoded d = DecodeAll(t, info);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(info.isVS);
  EXPECT_EQ(info.major, 3);
  EXPECT_EQ(info.minor, 0);
  ASSERT_EQ(d.insts.size(), 2u);
  // The comment block leaves no instruction behind, so mov comes first. Its parameters are r0 with
  // the full mask and v1 with the .xyzw swizzle.
  EXPECT_EQ(d.insts[0], (Inst{kOpMov, 0, {0x800F0000, 0x90E40001}, false}));
  EXPECT_EQ(d.insts[1].opcode, kOpTexLdl);
  EXPECT_EQ(d.insts[1].params.size(), 3u);

  // Without the end token the stream ends with its last complete instruction.
  Tokens noEnd(t.begin(), t.end() - 1);
  EXPECT_EQ(DecodeAll(noEnd, info).insts, d.insts);

  // Tokens after the end token are not read.
  Tokens trailing = t;
  trailing.push_back(0x0F000001);
  EXPECT_EQ(DecodeAll(trailing, info).insts, d.insts);

  // A comment longer than the rest of the stream ends it without error.
  Tokens longComment = AssembleShader("ps_2_0\nmov r0, r1");
  // This overwrites the end token with a comment header claiming 0x7FFF tokens. The end token
  // pushed next is therefore inside the comment and is never seen as an end.
  longComment.back() = 0x7FFFFFFE;
  longComment.push_back(kEndToken);
  Decoded lc = DecodeAll(longComment, info);
  EXPECT_TRUE(lc.ok);
  EXPECT_EQ(lc.insts.size(), 1u);

  // Control bits and the PHASE opcode.
  Tokens phase = AssembleShader("ps_2_0\ntexldp r0, t0, s0\nraw 0x0000FFFD");
  Decoded p = DecodeAll(phase, info);
  ASSERT_EQ(p.insts.size(), 2u);
  EXPECT_EQ(p.insts[0].control, kTexProject);
  EXPECT_EQ(p.insts[1].opcode, kOpPhase);
}

// Fixed values pin the hash function down, since another one would give the same shader a new
// identity. The empty stream has a nonzero hash, and a single zero token changes it.
TEST(ShaderHash, FnvOverWholeTokens) {
  struct Case {
    Tokens tokens;
    u64 hash;
  } cases[] = {
      {{}, 0x14650fb0739d0383ull},
      {{0}, 0x44bd2bd473ccf799ull},
      {{0xFFFF0200, 0x0000FFFF}, 0x117a278565d39752ull},
      {{0xFFFE0300, 0x02000001, 0x800F0000, 0x90E40000, 0x0000FFFF}, 0x93981fc13fcb4a35ull},
  };
  for (const Case& c : cases) EXPECT_EQ(HashTokens(c.tokens.data(), c.tokens.size()), c.hash);

  Tokens vs = cases[3].tokens;
  EXPECT_EQ(Parse(vs).hash, cases[3].hash);
  // A failed parse leaves the hash to the caller, who gets the same value from HashTokens.
  Tokens sm1 = {0xFFFE0101, kEndToken};
  ShaderInfo info;
  EXPECT_FALSE(ParseShader(sm1.data(), sm1.size(), info));
  EXPECT_EQ(info.hash, 0u);
  EXPECT_EQ(HashTokens(sm1.data(), sm1.size()), HashTokens(sm1.data(), sm1.size()));
}

// An entry reads as register, usage, usage index: dcl_texcoord0 v3 becomes {3, 5, 0}. The
// POSITION0 output is missing from outputs and shows up as posReg instead.
TEST(ShaderInfoParse, Signatures) {
  ShaderInfo vs = Parse(AssembleShader(R"(
    vs_3_0
    dcl_position v0
    dcl_texcoord0 v3
    dcl_position o0
    dcl_texcoord o1
    dcl_color1 o2
  )"));
  EXPECT_TRUE(vs.isVS);
  EXPECT_EQ(vs.posReg, 0);
  EXPECT_EQ(vs.inputs, (std::vector<SigEntry>{{0, 0, 0}, {3, 5, 0}}));
  EXPECT_EQ(vs.outputs, (std::vector<SigEntry>{{1, 5, 0}, {2, 10, 1}}));

  ShaderInfo ps2 = Parse(AssembleShader("ps_2_0\ndcl t0\ndcl t3\ndcl v1"));
  EXPECT_FALSE(ps2.isVS);
  // Shader model 2 declarations carry no usage, so it follows from the register: t3 becomes
  // register 19 with texcoord 3, and v1 becomes colour 1.
  EXPECT_EQ(ps2.inputs, (std::vector<SigEntry>{{16, 5, 0}, {19, 5, 3}, {1, 10, 1}}));
  EXPECT_TRUE(ps2.outputs.empty());
  EXPECT_EQ(ps2.posReg, -1);

  ShaderInfo ps3 = Parse(AssembleShader("ps_3_0\ndcl_texcoord2 v0\ndcl_color1 v4\ndcl vPos.xy\ndcl vFace"));
  // vPos and vFace are declared above but make no input entries.
  EXPECT_EQ(ps3.inputs, (std::vector<SigEntry>{{0, 5, 2}, {4, 10, 1}}));

  // A vertex shader position other than POSITION0 is an ordinary output.
  ShaderInfo vs2 = Parse(AssembleShader("vs_3_0\ndcl_position1 o3\ndcl_psize o4"));
  EXPECT_EQ(vs2.posReg, -1);
  EXPECT_EQ(vs2.outputs, (std::vector<SigEntry>{{3, 0, 1}, {4, 4, 0}}));
}

TEST(ShaderInfoParse, SamplerTypesAndOutputs) {
  ShaderInfo ps = Parse(AssembleShader(R"(
    ps_3_0
    dcl_2d s0
    dcl_cube s2
    dcl_volume s7
    dcl_type9 s8
    dcl_2d s19
    dcl_cube s20
    mov oC1, r0
    mov oDepth, r0.x
  )"));
  // Indexed by sampler register. s19 is recorded, while s20 leaves no trace here and does not make
  // the parse fail.
  std::array<i32, kSamplerSlots> types{};
  types[0] = 2;
  types[2] = 3;
  types[7] = 4;
  types[8] = 9;
  types[19] = 2;
  EXPECT_EQ(ps.samplerTypes, types);
  EXPECT_EQ(ps.colorOut, (std::array<bool, 4>{false, true, false, false}));
  EXPECT_TRUE(ps.depthOut);

  // Vertex shaders record no colour or depth outputs.
  ShaderInfo vs = Parse(AssembleShader("vs_3_0\nmov $8:0, r0\nmov $9:0, r0"));
  EXPECT_EQ(vs.colorOut, (std::array<bool, 4>{}));
  EXPECT_FALSE(vs.depthOut);
}

// The count is the highest constant index read plus 4, capped at 256: c10 gives 14, c251 gives
// 255, c252 and up give 256. A relative read could reach any constant and gives 256, as do the raw
// register types 11 and 13. A def without a read adds nothing.
TEST(ShaderInfoParse, FloatConstantCount) {
  struct Case {
    const char* body;
    int count;
  } cases[] = {
      {"mov r0, c0", 4},
      {"add r0, c10, c3", 14},
      {"mov r0, c251", 255},
      {"mov r0, c252", 256},
      {"mov r0, c255", 256},
      {"mova a0.x, r0.x\nmov r0, c[a0.x + 5]", 256},
      {"mov r0, c[aL + 2]", 256},
      {"mov r0, $11:3", 256},
      {"mov r0, $13:0", 256},
      {"mov r0, r1", 0},
      {"def c200, 1, 2, 3, 4\nmov r0, r1", 0},
      {"dcl_position v0\nmov r0, v0", 0},
      {"mad r0, v0, c7, c2", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Parse(AssembleShader(std::string("vs_3_0\n") + c.body)).floatConstCount, c.count);
  }
}

// Streams from an independent assembler must decode as our own assembler's streams do.
TEST(ShaderDecode, AgreesWithAnIndependentAssembler) {
  const char* sources[] = {
      "vs_3_0\ndcl_position v0\ndcl_texcoord3 v3\ndcl_position o0\ndcl_texcoord0 o1\nmov o0, v0\nmov o1.xy, -v3.yxzw\n",
      "ps_2_0\ndcl t0\ndcl v1\ndcl_2d s0\ndcl_cube s1\ntexld r0, t0, s0\ntexldp r1, t0, s1\nmov_sat oC0, r0\n",
      // (ps_3_0 input declarations are left out: that assembler drops their usage.)
      "ps_3_0\ndcl_volume s3\ndef c4, 1.5, -2, 0.25, 8\ntexldl r2, c4, s3\nmov oC0.xz, c4.w\nmov oDepth, r2.y\n",
      "vs_2_0\ndcl_position v0\nmova a0.x, v0.x\nmov oPos, c[a0.x + 7]\nmov oD0, c3\nmov oT1.xy, v0\n",
      "vs_2_0\nmov r0, c0\nsincos r2.xy, r0.x, c1, c2\nmova a0.x, r0.x\n",
      "vs_3_0\nmov r0, c0\nsetp_gt p0.xy, r0, c0\nloop aL, i0\nmov r1, c[aL + 2]\nbreak\nendloop\nrep i1\nendrep\n"
      "if b0\nelse\nendif\n",
      "ps_3_0\ndcl_2d s0\ntexldd r0, c0, s0, c1, c2\ntexkill r0\nlit r1, r0\nsincos r2.xy, r0.x\nmov oC0, r1\n",
  };
  for (const char* src : sources) {
    SCOPED_TRACE(src);
    const MOJOSHADER_parseData* mojo = MOJOSHADER_assemble("shader", src, static_cast<unsigned>(std::strlen(src)), nullptr,
                                                           0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The message is evaluated only on failure, when there is a first error to print.
    ASSERT_EQ(mojo->error_count, 0) << mojo->errors[0].error;
    // output_len is in bytes, so it is divided by four. The tokens are copied out before the parse
    // data that owns them is freed.
    Tokens theirs(static_cast<size_t>(mojo->output_len) / 4);
    std::memcpy(theirs.data(), mojo->output, theirs.size() * 4);
    MOJOSHADER_freeParseData(mojo);

    Tokens ours = AssembleShader(src);
    ShaderInfo a, b;
    Decoded da = DecodeAll(theirs, a), db = DecodeAll(ours, b);
    ASSERT_TRUE(da.ok) << da.error;
    // Decoded instructions are compared instead of raw tokens, so the streams may differ in what
    // the decoder drops, such as comment blocks.
    EXPECT_EQ(da.insts, db.insts);

    // The hash is left out here because it covers the whole stream, which need not match token for
    // token.
    ShaderInfo ia = Parse(theirs), ib = Parse(ours);
    EXPECT_EQ(ia.isVS, ib.isVS);
    EXPECT_EQ(ia.inputs, ib.inputs);
    EXPECT_EQ(ia.outputs, ib.outputs);
    EXPECT_EQ(ia.samplerTypes, ib.samplerTypes);
    EXPECT_EQ(ia.colorOut, ib.colorOut);
    EXPECT_EQ(ia.posReg, ib.posReg);
    EXPECT_EQ(ia.floatConstCount, ib.floatConstCount);
  }
}

}  // namespace
}  // namespace d3d9metal
