/*
 * Checks how single operands, destination writes and literals turn into Metal source text. Most
 * tests translate a one-line shader and compare either the whole body or, through Source, just the
 * expression inside the final write to r0. Others call the Emitter's write and its static text
 * helpers directly, with no shader at all. Beyond the text, the tests check which registers the
 * emitter records as used and which error it leaves when a register can't be expressed.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "d3d9metal/msl_emitter.h"
#include "d3d9metal/shader_tokens.h"
#include "emitter_fixture.h"

namespace d3d9metal {
namespace {

using testing::Translate;

// The source text of the last line "  r0.xyzw = (SOURCE).xyzw;" of a translated shader.
std::string Source(const std::string& shader) {
  auto t = Translate(shader);
  EXPECT_TRUE(t->ok) << t->e.error;
  const std::string& b = t->e.body;
  // The search runs from the end, so a write to r0 earlier in the body is passed over. The line
  // found must be the last in the body, because the cut below counts back from the body's end.
  size_t start = b.rfind("  r0.xyzw = (");
  // The prefix has 13 characters and the tail ").xyzw;" with its newline has 8, so 22 is the
  // shortest line with a source in it. Testing for npos first keeps the addition from wrapping
  // around.
  if (start == std::string::npos || b.size() < start + 22) return "<no line>";
  start += 13;
  // For "r7" as the body's only line the size is 23, so the cut starts at 13 and takes 23 - 13 - 8
  // = 2 characters.
  return b.substr(start, b.size() - start - 8);
}

// Bool registers are packed four to a vector, so b6 is U.b[1][2]. A relative constant index is
// clamped to 0..255, so c[a0.x + 300] with a0.x = 0 reads entry 255. It also reads the uniform
// array even where DEF gave the base register a literal, because the index is known only at run
// time. Types 11, 12 and 13 add 2048, 4096 and 6144 to the register number. The 0.5 taken from
// fragPos turns Metal's pixel centres into whole numbers. A DEF with three values in place of four
// defines nothing.
TEST(MslOperands, RegisterTexts) {
  struct Case {
    const char* shader;
    const char* text;
  } cases[] = {
      {"vs_3_0\nmov r0, r7", "r7"},
      {"vs_3_0\nmov r0, v2", "v2"},
      {"vs_3_0\nmov r0, c9", "U.c[9]"},
      {"vs_3_0\nmov r0, a0", "float4(a0)"},
      {"ps_2_0\nmov r0, t3", "t3"},
      {"vs_2_0\nmov r0, oPos", "oPos"},
      {"vs_2_0\nmov r0, oFog", "oFog"},
      {"vs_2_0\nmov r0, oPts", "oPts"},
      {"vs_2_0\nmov r0, oD1", "oD1"},
      {"vs_3_0\nmov r0, o4", "o4"},
      {"vs_3_0\ndcl_position o4\nmov r0, o4", "oPos"},
      {"vs_3_0\nmov r0, i3", "float4(U.i[3])"},
      {"vs_3_0\ndefi i3, 1, -2, 3, 4\nmov r0, i3", "float4(int4(1, -2, 3, 4))"},
      {"ps_3_0\nmov r0, oC2", "oC2"},
      {"ps_3_0\nmov r0, oDepth", "oDepthV"},
      {"vs_3_0\nmov r0, b6", "float4(U.b[1][2] != 0u ? 1.0 : 0.0)"},
      {"vs_3_0\ndefb b6, true\nmov r0, b6", "float4(1.0)"},
      {"vs_3_0\ndefb b6, false\nmov r0, b6", "float4(0.0)"},
      {"vs_3_0\nmov r0, aL", "float4(0)"},
      {"ps_3_0\nmov r0, vPos", "float4(fragPos.xy - 0.5, 0.0, 0.0)"},
      {"ps_3_0\nmov r0, vFace", "float4(frontFacing ? 1.0 : -1.0)"},
      {"ps_3_0\nmov r0, p0", "float4(p0)"},
      // Relative addressing: only float constants honour it.
      {"vs_3_0\nmov r0, c[a0.x + 300]", "U.c[clamp(300+a0.x, 0, 255)]"},
      {"vs_3_0\nmov r0, c[a0.y + 12]", "U.c[clamp(12+a0.y, 0, 255)]"},
      {"vs_3_0\nmov r0, c[aL + 2]", "U.c[clamp(2+0, 0, 255)]"},
      {"vs_3_0\ndef c5, 1, 1, 1, 1\nmov r0, c[a0.w + 5]", "U.c[clamp(5+a0.w, 0, 255)]"},
      {"vs_3_0\nmov r0, $11:3[a0.x]", "U.c[clamp(2051+a0.x, 0, 255)]"},
      {"vs_3_0\nmov r0, $12:3[a0.x]", "U.c[clamp(4099+a0.x, 0, 255)]"},
      {"vs_3_0\nmov r0, $13:3[a0.z]", "U.c[clamp(6147+a0.z, 0, 255)]"},
      {"vs_3_0\nmov r0, r2[a0.x]", "r2"},
      // DEF literals, wherever the definition stands; the later of two wins.
      {"vs_3_0\ndef c3, 1, 2, 3, 4\nmov r0, -c3.wzyx", "(-(float4(1.0, 2.0, 3.0, 4.0)).wzyx)"},
      {"vs_3_0\nmov r0, c3\ndef c3, 0.5, -0, 1e10, 100000", "float4(0.5, -0.0, 1e+10, 100000.0)"},
      {"vs_3_0\ndef c3, 1, 1, 1, 1\ndef c3, 2, 2, 2, 2\nmov r0, c3", "float4(2.0, 2.0, 2.0, 2.0)"},
      {"vs_3_0\nraw 0x04000051 0xA00F0003 0 0 0\nmov r0, c3", "U.c[3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    EXPECT_EQ(Source(c.shader), c.text);
  }
}

// The swizzle is applied first, then the modifier, and negation outermost. A full xyzw swizzle
// adds no text, and a short one repeats its last component, so xy becomes xyyy. Arithmetic results
// are wrapped in parentheses so that they can be placed inside a larger expression. As a worked
// value, _bx2 turns 0.75 into 2 * (0.75 - 0.5) = 0.5.
TEST(MslOperands, SwizzlesAndModifiers) {
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"r1", "r1"},
      {"r1.xyzw", "r1"},
      {"r1.x", "(r1).xxxx"},
      {"r1.yzwx", "(r1).yzwx"},
      {"r1.wzyx", "(r1).wzyx"},
      {"r1.xy", "(r1).xyyy"},
      {"-r1", "(-r1)"},
      {"r1_bias", "(r1 - 0.5)"},
      {"-r1_bias", "(-(r1 - 0.5))"},
      {"r1_bx2", "(2.0 * (r1 - 0.5))"},
      {"-r1_bx2", "(-(2.0 * (r1 - 0.5)))"},
      {"1-r1", "(1.0 - r1)"},
      {"r1_x2", "(r1 * 2.0)"},
      {"-r1_x2", "(-(r1 * 2.0))"},
      {"r1_dz", "(r1 / r1.z)"},
      {"r1_dw", "(r1 / r1.w)"},
      {"r1_abs", "abs(r1)"},
      {"-r1_abs", "(-abs(r1))"},
      {"!r1", "(float4(1.0) - r1)"},
      {"-r1.yzwx", "(-(r1).yzwx)"},
      {"r1_abs.zzzz", "abs((r1).zzzz)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Source(std::string("vs_3_0\nmov r0, ") + c.source), c.text);
  }
  // Modifiers 14 and 15 leave the text alone.
  EXPECT_EQ(Source("vs_3_0\nraw 0x02000001 0x800F0000 0x8EE40001"), "r1");
  EXPECT_EQ(Source("vs_3_0\nraw 0x02000001 0x800F0000 0x8FE40001"), "r1");
}

// Saturate comes before the shift, so _sat_x2 on 1.5 clamps to 1 and then stores 2. Shifts become
// plain factors, from 8.0 down to 0.125. Some destinations are renamed: oT3 is written as o3, a
// declared position output as oPos, and oDepth as oDepthV. Writes to a0 convert to int4 because it
// holds integers.
TEST(MslOperands, WritesAndRecordedUse) {
  struct Case {
    const char* shader;
    const char* line;
  } cases[] = {
      {"vs_3_0\nmov r2.xz, v0", "  r2.xz = (v0).xz;\n"},
      {"vs_3_0\nmov_sat r2, v0", "  r2.xyzw = (saturate(v0)).xyzw;\n"},
      {"vs_3_0\nmov_sat_x2 r2, v0", "  r2.xyzw = ((saturate(v0)) * 2.0).xyzw;\n"},
      {"ps_2_0\nmov_x4 r2, v0", "  r2.xyzw = ((v0) * 4.0).xyzw;\n"},
      {"ps_2_0\nmov_x8 r2, v0", "  r2.xyzw = ((v0) * 8.0).xyzw;\n"},
      {"ps_2_0\nmov_d2 r2, v0", "  r2.xyzw = ((v0) * 0.5).xyzw;\n"},
      {"ps_2_0\nmov_d4 r2, v0", "  r2.xyzw = ((v0) * 0.25).xyzw;\n"},
      {"ps_2_0\nmov_d8 r2, v0", "  r2.xyzw = ((v0) * 0.125).xyzw;\n"},
      {"vs_3_0\nmov a0.x, v0", "  a0.x = int4((v0)).x;\n"},
      {"ps_2_0\nmov t1.xy, v0", "  t1.xy = (v0).xy;\n"},
      {"vs_2_0\nmov oPos, v0", "  oPos.xyzw = (v0).xyzw;\n"},
      {"vs_2_0\nmov oFog.x, v0", "  oFog.x = (v0).x;\n"},
      {"vs_2_0\nmov oPts.x, v0", "  oPts.x = (v0).x;\n"},
      {"vs_2_0\nmov oD1, v0", "  oD1.xyzw = (v0).xyzw;\n"},
      {"vs_2_0\nmov oT3.xy, v0", "  o3.xy = (v0).xy;\n"},
      {"vs_3_0\ndcl_position o2\nmov o2, v0", "  oPos.xyzw = (v0).xyzw;\n"},
      {"ps_3_0\nmov oC3, v0", "  oC3.xyzw = (v0).xyzw;\n"},
      {"ps_3_0\nmov oDepth, v0.x", "  oDepthV.xyzw = ((v0).xxxx).xyzw;\n"},
      {"ps_3_0\nmov p0.yw, v0", "  p0.yw = (v0).yw;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    auto t = Translate(c.shader);
    EXPECT_TRUE(t->ok) << t->e.error;
    EXPECT_EQ(t->e.body, c.line);
  }

  auto t = Translate("vs_3_0\ndcl_position o0\nmov r5, v3\nmov o2, r5\nmov o0, r1\nmov a0.x, c[a0.y + 1]\nmov r9.x, p0");
  ASSERT_TRUE(t->ok);
  // Reads and writes both count: r1 is only read, r9 is only written, and r5 is both.
  EXPECT_EQ(t->e.temps, (std::set<int>{1, 5, 9}));
  EXPECT_EQ(t->e.inputsUsed, (std::set<int>{3}));
  // Only o2 is listed, because o0 was declared as the position and is written as oPos.
  EXPECT_EQ(t->e.outsUsed, (std::set<int>{2}));
  EXPECT_TRUE(t->e.usesA0);
  EXPECT_TRUE(t->e.usesP0);

  // An empty write mask writes and records nothing.
  auto empty = Translate("vs_3_0\nraw 0x02000001 0x80000005 0x90E40001");
  ASSERT_TRUE(empty->ok);
  EXPECT_EQ(empty->e.body, "");
  EXPECT_TRUE(empty->e.temps.empty());
  EXPECT_EQ(empty->e.inputsUsed, (std::set<int>{1}));  // the source was still read
}

// Calls write on a bare Emitter, so depth and mask can be set by hand with no shader parsed.
TEST(MslOperands, WriteAtDepthWithDefinedConstant) {
  ShaderInfo info;
  std::set<int> linked;
  Emitter e(info, linked);
  Param dst;
  dst.type = kRegTemp;
  dst.num = 2;
  // Bit 0 is x and bit 2 is z, so 5 selects xz.
  dst.writeMask = 5;
  e.depth = 3;
  e.write(dst, "v0 * U.c[1]");
  EXPECT_EQ(e.body, "      r2.xz = (v0 * U.c[1]).xz;\n");
  e.depth = 0;
  e.write(dst, "v0");
  // The body grows with each call, so the first line is cut off before the second is compared. At
  // depth 0 there is no indentation.
  EXPECT_EQ(e.body.substr(e.body.find('\n') + 1), "r2.xz = (v0).xz;\n");
}

// A source that can't be expressed reports "reg type" and a destination "dst type", each with the
// register type number. Types 11, 12 and 13 fail here because they have no relative address;
// RegisterTexts shows them accepted with one. The source is read before the destination is
// written, which is why the destination's error replaces the source's when both fail.
TEST(MslOperands, UnexpressibleRegistersFail) {
  struct Case {
    const char* shader;
    const char* error;
  } cases[] = {
      {"ps_3_0\nmov r0, s0", "reg type 10"},
      {"vs_3_0\nmov r0, $11:3", "reg type 11"},
      {"vs_3_0\nmov r0, $12:0", "reg type 12"},
      {"vs_3_0\nmov r0, $13:0", "reg type 13"},
      {"vs_3_0\nmov r0, $16:0", "reg type 16"},
      {"vs_3_0\nmov r0, l0", "reg type 18"},
      {"vs_3_0\nmov r0, $20:0", "reg type 20"},
      {"vs_3_0\nmov $1:0, r0", "dst type 1"},
      {"vs_3_0\nmov c0, r0", "dst type 2"},
      {"vs_3_0\nmov i0, r0", "dst type 7"},
      {"ps_3_0\nmov s0, r0", "dst type 10"},
      {"vs_3_0\nmov b0, r0", "dst type 14"},
      {"ps_3_0\nmov vFace, r0", "dst type 17"},
      // Of two errors in one instruction the later one stands.
      {"ps_3_0\nmov c0, s1", "dst type 2"},
      // An instruction that runs out of operand tokens.
      {"vs_3_0\nraw 0x01000001 0x800F0000", "missing operand of opcode 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    auto t = Translate(c.shader);
    EXPECT_FALSE(t->ok);
    EXPECT_EQ(t->e.error, c.error);
  }
  // The reading that failed still yields a value, and translation stops after that instruction.
  auto t = Translate("ps_3_0\nmov r0, s0\nmov r1, r2");
  // float4(0) stands in for the source that failed, and the missing r1 line shows that the second
  // MOV was not translated.
  EXPECT_EQ(t->e.body, "  r0.xyzw = (float4(0)).xyzw;\n");
  // A failing destination writes nothing.
  EXPECT_EQ(Translate("vs_3_0\nmov c0, r1")->e.body, "");
}

TEST(MslOperands, TextHelpers) {
  const char* masks[16] = {"",  "x",  "y",  "xy",  "z",  "xz",  "yz",  "xyz",
                           "w", "xw", "yw", "xyw", "zw", "xzw", "yzw", "xyzw"};
  // Bits 0 to 3 stand for x, y, z and w, and letters come out in that order, so 10 gives "yw".
  for (u32 m = 0; m < 16; ++m) EXPECT_EQ(Emitter::maskStr(m), masks[m]);

  // Codes 1 to 6 each have their own operator. 0 and 7 name no comparison and fall back to "<=".
  const char* ops[] = {"<=", ">", "==", ">=", "<", "!=", "<=", "<="};
  for (u32 code = 0; code < 8; ++code)
    EXPECT_EQ(Emitter::cmpStr(code, "a", "b"), std::string("(a ") + ops[code] + " b)");
  // Operand texts are inserted as they are, so swizzles and parentheses in them survive.
  EXPECT_EQ(Emitter::cmpStr(5, "(r0).x", "(c0).x"), "((r0).x != (c0).x)");

  struct Case {
    float x;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {-0.0f, "-0.0"},
      {1e10f, "1e+10"},
      {100000.0f, "100000.0"},
      {3.14159265358979f, "3.14159274"},
      {16777216.0f, "16777216.0"},
      {-2.5e-7f, "-2.49999999e-07"},
      {std::numeric_limits<float>::infinity(), "INFINITY"},
      {-std::numeric_limits<float>::infinity(), "(-INFINITY)"},
      {std::numeric_limits<float>::quiet_NaN(), "as_type<float>(0x7fc00000u)"},
      {std::bit_cast<float>(0xFFC00001u), "as_type<float>(0x7fc00000u)"},
  };
  // Nine significant digits are enough for a float to read back as the same value. Whole numbers
  // gain ".0" so that they don't become integer literals, while 1e+10 needs none because its
  // exponent already makes it floating point. Negative zero keeps its sign. NaNs with different
  // sign or payload bits share one quiet NaN text.
  for (const Case& c : cases) EXPECT_EQ(Emitter::f(c.x), c.text);
}

}  // namespace
}  // namespace d3d9metal
