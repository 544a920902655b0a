// The body text each instruction translates to.
#include <gtest/gtest.h>

#include "d3d9metal/msl_emitter.h"
#include "emitter_fixture.h"

namespace d3d9metal {
namespace {

using testing::Translate;

// Hands back the emitted text even when translation fails, because gtest's fatal ASSERT macros
// can't be used in a function that returns a value. A failing shader is reported here with its
// error, and its text then goes on to the caller's own comparison. The body is copied out because
// t is local to this call.
std::string Body(const std::string& shader) {
  auto t = Translate(shader);
  EXPECT_TRUE(t->ok) << shader << ": " << t->e.error;
  return t->e.body;
}

// The table holds only the expression; the loop below adds the write around it. Scalar operations
// such as RCP, EXP and POW take .x of the swizzled operand and spread the result with float4, so
// r1.w becomes (r1).wwww and its .x is w. CND and CMP pass r3 before r2 because Metal's select
// returns its second argument where the condition holds: with r1.x = 0.7, CND yields r2.x, and
// with r1.x = 0.5 it yields r3.x.
TEST(MslInstructions, Arithmetic) {
  struct Case {
    const char* inst;
    const char* expr;
  } cases[] = {
      {"mov r0, r1", "r1"},
      {"add r0, r1, r2", "r1 + r2"},
      {"sub r0, r1, r2", "r1 - r2"},
      {"mad r0, r1, r2, r3", "fma(r1, r2, r3)"},
      {"mul r0, r1, r2", "r1 * r2"},
      {"rcp r0, r1.w", "float4(1.0 / ((r1).wwww).x)"},
      {"rsq r0, r1", "float4(rsqrt(abs((r1).x)))"},
      {"dp3 r0, r1, r2", "float4(dot((r1).xyz, (r2).xyz))"},
      {"dp4 r0, r1, r2", "float4(dot(r1, r2))"},
      {"min r0, r1, r2", "min(r1, r2)"},
      {"max r0, r1, r2", "max(r1, r2)"},
      {"slt r0, r1, r2", "select(float4(0.0), float4(1.0), r1 < r2)"},
      {"sge r0, r1, r2", "select(float4(0.0), float4(1.0), r1 >= r2)"},
      {"exp r0, r1", "float4(exp2((r1).x))"},
      {"log r0, r1", "float4(log2(abs((r1).x)))"},
      {"dst r0, r1, r2", "float4(1.0, (r1).y * (r2).y, (r1).z, (r2).w)"},
      {"lrp r0, r1, r2, r3", "r1 * (r2 - r3) + r3"},
      {"frc r0, r1", "fract(r1)"},
      {"pow r0, r1, r2", "float4(pow(abs((r1).x), (r2).x))"},
      {"crs r0, r1, r2", "float4(cross((r1).xyz, (r2).xyz), 0.0)"},
      {"sgn r0, r1, r2, r3", "sign(r1)"},
      {"abs r0, r1", "abs(r1)"},
      {"nrm r0, r1", "(r1) * rsqrt(dot((r1).xyz, (r1).xyz))"},
      {"sincos r0, r1", "float4(cos((r1).x), sin((r1).x), 0.0, 0.0)"},
      {"cnd r0, r1, r2, r3", "select(r3, r2, r1 > 0.5)"},
      {"cmp r0, r1, r2, r3", "select(r3, r2, r1 >= 0.0)"},
      {"dp2add r0, r1, r2, r3", "float4(dot((r1).xy, (r2).xy) + (r3).x)"},
      {"dsx r0, r1", "dfdx(r1)"},
      {"dsy r0, r1", "dfdy(r1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inst);
    // The match is exact down to spaces and the newline, so a change to the shared write wrapper
    // fails every row of the table at once.
    EXPECT_EQ(Body(std::string("ps_3_0\n") + c.inst), std::string("  r0.xyzw = (") + c.expr + ").xyzw;\n");
  }
}

// The cosine lands in x and the sine in y, so the xy mask keeps both and the two zeros are never
// stored. The operand r1.x is first spread to xxxx, and the .x after it gives the trigonometric
// calls a single scalar.
TEST(MslInstructions, SinCosAndMova) {
  // The shader model 2 form's two constant operands are read and dropped.
  const char* line = "  r0.xy = (float4(cos(((r1).xxxx).x), sin(((r1).xxxx).x), 0.0, 0.0)).xy;\n";
  EXPECT_EQ(Body("vs_3_0\nsincos r0.xy, r1.x"), line);
  EXPECT_EQ(Body("vs_2_0\nsincos r0.xy, r1.x, c1, c2"), line);

  // MOVA rounds to the nearest integer by adding 0.5 and taking the floor, so 1.5 becomes 2 and
  // -1.5 becomes -1. The rounding comes before int4, whose conversion alone would cut toward zero.
  auto t = Translate("vs_3_0\nmova a0.x, r1.y");
  ASSERT_TRUE(t->ok);
  EXPECT_EQ(t->e.body, "  a0.x = int4((floor((r1).yyyy + 0.5))).x;\n");
  // The write alone sets this flag, since no operand of the shader reads a0.
  EXPECT_TRUE(t->e.usesA0);
}

// LIT needs helper variables, so it opens a brace scope that keeps lt, lx, ly and lw from clashing
// with those of another LIT. The source is copied to lt first and used from there. With r1 = (0.5,
// 0.25, 0, 2) the y result is 0.5 and z is 0.25 squared, 0.0625; if x or y is not above zero, z is
// 0 and pow is not evaluated.
TEST(MslInstructions, Lit) {
  EXPECT_EQ(Body("vs_3_0\nlit r0.yz, r1"),
            "  { float4 lt = r1;\n"
            "    float lx = max(lt.x, 0.0), ly = max(lt.y, 0.0);\n"
            "    float lw = clamp(lt.w, -127.9961, 127.9961);\n"
            "  r0.yz = (float4(1.0, lx, (lt.x > 0.0 && lt.y > 0.0) ? pow(ly, lw) : 0.0, 1.0)).yz;\n"
            "  }\n");
}

// The integer constant supplies count, start and step in x, y and z. With i0 = (3, 1, 2, 0) the
// first loop runs three times and aL takes 1, 3 and 5. The separate al0_n variable counts the
// passes, so the step can't change how often the body runs. A constant set by DEFI is written out
// as a literal, while i1 and i2 are read from U.i.
TEST(MslInstructions, FlowControlNestsBlocks) {
  auto t = Translate(R"(vs_3_0
    defi i0, 3, 1, 2, 0
    loop aL, i0
      rep i1
        mov r0, c[aL + 4]
        if b2
          break
        else
          ifc_lt r0.x, c1.y
            breakc_ne r1.z, r2
          endif
        endif
      endrep
      mov r1, aL
    endloop
    loop aL, i2
    endloop)");
  ASSERT_TRUE(t->ok) << t->e.error;
  // Loop variables take their number from one counter shared by LOOP and REP, which gives al0,
  // rep1 and al2 and keeps nested names distinct. IF takes no number. Bool registers are packed
  // four to a vector, so b2 is U.b[0][2].
  EXPECT_EQ(t->e.body,
            "  for (int al0 = int((float4(int4(3, 1, 2, 0))).y), al0_n = 0; al0_n < int((float4(int4(3, 1, 2, 0))).x); "
            "++al0_n, al0 += int((float4(int4(3, 1, 2, 0))).z)) {\n"
            "    for (int rep1 = 0; rep1 < int((float4(U.i[1])).x); ++rep1) {\n"
            "      r0.xyzw = (U.c[clamp(4+al0, 0, 255)]).xyzw;\n"
            "      if ((float4(U.b[0][2] != 0u ? 1.0 : 0.0)).x != 0.0) {\n"
            "        break;\n"
            "      } else {\n"
            "        if (((r0).xxxx).x < ((U.c[1]).yyyy).x) {\n"
            "          if (((r1).zzzz).x != (r2).x) break;\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "    r1.xyzw = (float4(al0)).xyzw;\n"
            "  }\n"
            "  for (int al2 = int((float4(U.i[2])).y), al2_n = 0; al2_n < int((float4(U.i[2])).x); ++al2_n, al2 += "
            "int((float4(U.i[2])).z)) {\n"
            "  }\n");
  // Three loops were opened. The counter keeps rising after a loop closes, so names are not used
  // again.
  EXPECT_EQ(t->e.loopCounter, 3);
  // Each closer must remove the name its opener pushed, or a later aL would resolve to a loop that
  // has already ended.
  EXPECT_TRUE(t->e.loopStack.empty());
  // Depth 1 is the function body's own level, two spaces of indentation, and balanced blocks
  // return to it.
  EXPECT_EQ(t->e.depth, 1);
}

TEST(MslInstructions, LoopRegisterIsTheInnermostLoopsCounter) {
  // A REP has no counter register of its own: aL inside it stays the enclosing LOOP's, and a REP
  // outside every LOOP leaves aL unset.
  auto t = Translate(
      "vs_3_0\nloop aL, i0\nloop aL, i1\nrep i2\nmov r0, aL\nmov r1, c[aL + 1]\nendrep\nendloop\nmov r2, aL\nendloop\n"
      "rep i3\nmov r3, aL\nmov r4, c[aL + 1]\nendrep");
  ASSERT_TRUE(t->ok);
  const std::string& b = t->e.body;
  // Only the lines that use aL are looked up, as the loop headers are covered by the nesting test.
  // A substring search accepts extra indentation in front: the r0 line sits eight spaces deep and
  // still matches its six. The r2 line shows that closing the inner LOOP brings al0 back, and the
  // last two show that an unset aL reads as 0.
  for (const char* line : {"      r0.xyzw = (float4(al1)).xyzw;\n", "      r1.xyzw = (U.c[clamp(1+al1, 0, 255)]).xyzw;\n",
                           "    r2.xyzw = (float4(al0)).xyzw;\n", "    r3.xyzw = (float4(0)).xyzw;\n",
                           "    r4.xyzw = (U.c[clamp(1+0, 0, 255)]).xyzw;\n"})
    EXPECT_NE(b.find(line), std::string::npos) << line << b;
}

// Popping an empty loop stack and indenting at a negative depth must both be harmless, because
// closers are translated without checking that a block is open.
TEST(MslInstructions, UnbalancedBlocksStillTranslate) {
  // Closers without an open block lower the depth below the function's and lose their indentation.
  auto t = Translate("vs_3_0\nendif\nelse\nendrep\nendloop\nmov r0, r1");
  ASSERT_TRUE(t->ok);
  EXPECT_EQ(t->e.body, "}\n} else {\n}\n}\nr0.xyzw = (r1).xyzw;\n");
  // Depth starts at 1 and three closers take one each, giving -2. ELSE closes one level and opens
  // another, so it leaves the depth as it was.
  EXPECT_EQ(t->e.depth, -2);
  // Blocks left open leave the depth raised.
  auto open = Translate("vs_3_0\nrep i0\nif b0");
  ASSERT_TRUE(open->ok);
  EXPECT_EQ(open->e.depth, 3);
  // Only the REP appears here; the open IF raises the depth but is not pushed.
  EXPECT_EQ(open->e.loopStack, (std::vector<std::string>{"rep0"}));
}

// The sampler's declared type sets how many coordinates are used: xy for 2D, xyz for cube and
// volume, and xy when nothing is declared. Plain, projected and biased samples add the per-sampler
// bias, packed four to a vector, so s5 reads U.lodb[1][1]. Explicit level and gradient samples
// leave it out. Vertex samplers get the names vt and vs. TEXKILL tests x, y and z whatever mask
// its register carries.
TEST(MslInstructions, Texturing) {
  struct Case {
    const char* shader;
    const char* line;
  } cases[] = {
      {"ps_3_0\ndcl_2d s5\ntexld r0, r1, s5", "  r0.xyzw = (t5_tex.sample(s5_smp, (r1).xy, bias(U.lodb[1][1]))).xyzw;\n"},
      {"ps_3_0\ndcl_2d s5\ntexldp r0, r1, s5",
       "  r0.xyzw = (t5_tex.sample(s5_smp, ((r1).xy / (r1).w), bias(U.lodb[1][1]))).xyzw;\n"},
      {"ps_3_0\ndcl_2d s5\ntexldb r0, r1, s5",
       "  r0.xyzw = (t5_tex.sample(s5_smp, (r1).xy, bias((r1).w + U.lodb[1][1]))).xyzw;\n"},
      // A texld control that names no variant samples plainly.
      {"ps_3_0\ndcl_2d s5\nraw 0x03030042 0x800F0000 0x80E40001 0xA0E40805",
       "  r0.xyzw = (t5_tex.sample(s5_smp, (r1).xy, bias(U.lodb[1][1]))).xyzw;\n"},
      {"ps_3_0\ndcl_2d s5\ntexldl r0, r1, s5", "  r0.xyzw = (t5_tex.sample(s5_smp, (r1).xy, level((r1).w))).xyzw;\n"},
      {"vs_3_0\ndcl_2d s0\ntexldl r0, v1, s0", "  r0.xyzw = (vt0_tex.sample(vs0_smp, (v1).xy, level((v1).w))).xyzw;\n"},
      {"ps_3_0\ndcl_2d s5\ntexldd r0, r1, s5, r2, r3",
       "  r0.xyzw = (t5_tex.sample(s5_smp, (r1).xy, gradient2d((r2).xy, (r3).xy))).xyzw;\n"},
      {"ps_3_0\ntexldd r0, r1, s5, r2, r3",
       "  r0.xyzw = (t5_tex.sample(s5_smp, (r1).xy, gradient2d((r2).xy, (r3).xy))).xyzw;\n"},
      {"ps_3_0\ndcl_cube s2\ntexldd r0, r1, s2, r2.x, -r3",
       "  r0.xyzw = (t2_tex.sample(s2_smp, (r1).xyz, gradientcube(((r2).xxxx).xyz, ((-r3)).xyz))).xyzw;\n"},
      {"ps_3_0\ndcl_volume s2\ntexldd r0, r1, s2, r2, r3",
       "  r0.xyzw = (t2_tex.sample(s2_smp, (r1).xyz, gradient3d((r2).xyz, (r3).xyz))).xyzw;\n"},
      // Samplers beyond the declared slots take the 2D form throughout.
      {"ps_3_0\ntexldd r0, r1, s25, r2, r3",
       "  r0.xyzw = (t25_tex.sample(s25_smp, (r1).xy, gradient2d((r2).xy, (r3).xy))).xyzw;\n"},
      {"ps_2_0\ntexkill t1", "  if (any((t1).xyz < 0.0)) discard_fragment();\n"},
      {"ps_3_0\ntexkill r2.xy", "  if (any((r2).xyz < 0.0)) discard_fragment();\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    EXPECT_EQ(Body(c.shader), c.line);
  }
}

// The comparison is made on whole vectors and the mask then picks the components to store, so the
// first SETP changes p0.x and leaves y, z and w alone.
TEST(MslInstructions, SetPredicate) {
  auto t = Translate("ps_3_0\nsetp_gt p0.x, r1, c2\nsetp_le p0, r1.w, -r2");
  ASSERT_TRUE(t->ok);
  EXPECT_EQ(t->e.body, "  p0.x = ((r1 > U.c[2])).x;\n  p0.xyzw = (((r1).wwww <= (-r2))).xyzw;\n");
  EXPECT_TRUE(t->e.usesP0);
  // SETP always writes p0, whatever number its destination names; an empty mask writes nothing.
  EXPECT_EQ(Body("ps_3_0\nraw 0x0301005E 0xB0031003 0x80E40001 0x80E40002"), "  p0.xy = ((r1 > r2)).xy;\n");
  EXPECT_EQ(Body("ps_3_0\nraw 0x0301005E 0xB0001000 0x80E40001 0x80E40002"), "");
}

// The operation is computed in full, then select keeps the old destination value wherever the
// predicate is false, and the write mask comes last. Inversion swaps the first two arguments of
// select and leaves the predicate text unchanged. For TEXKILL a blocked component becomes 0.0,
// which is not below zero and so can't discard. The old a0 goes through float4 because select
// needs both values of one type.
TEST(MslInstructions, PredicatedInstructions) {
  struct Case {
    const char* shader;
    const char* body;
  } cases[] = {
      {"ps_3_0\n(p0) mov r0, r1", "  r0.xyzw = (select(r0, r1, p0)).xyzw;\n"},
      // The predicate applies after saturate and shift; not inverts it.
      {"ps_3_0\n(!p0.x) add_sat_x2 r0.xz, r1, r2", "  r0.xz = (select((saturate(r1 + r2)) * 2.0, r0, p0.xxxx)).xz;\n"},
      {"vs_3_0\n(p0.wzyx) mova a0.x, r1", "  a0.x = int4((select(float4(a0), floor(r1 + 0.5), p0.wzyx))).x;\n"},
      {"ps_3_0\ndcl_2d s0\n(p0.y) texld r0, r1, s0",
       "  r0.xyzw = (select(r0, t0_tex.sample(s0_smp, (r1).xy, bias(U.lodb[0][0])), p0.yyyy)).xyzw;\n"},
      {"ps_3_0\n(p0) lit r0, r1",
       "  { float4 lt = r1;\n"
       "    float lx = max(lt.x, 0.0), ly = max(lt.y, 0.0);\n"
       "    float lw = clamp(lt.w, -127.9961, 127.9961);\n"
       "  r0.xyzw = (select(r0, float4(1.0, lx, (lt.x > 0.0 && lt.y > 0.0) ? pow(ly, lw) : 0.0, 1.0), p0)).xyzw;\n"
       "  }\n"},
      {"ps_3_0\n(p0) sincos r0.xy, r1.x",
       "  r0.xy = (select(r0, float4(cos(((r1).xxxx).x), sin(((r1).xxxx).x), 0.0, 0.0), p0)).xy;\n"},
      {"ps_3_0\n(!p0.z) texkill r2", "  if (any((select(r2, float4(0.0), p0.zzzz)).xyz < 0.0)) discard_fragment();\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    // The result is kept here, where Body would drop it, because the p0 flag is checked along with
    // the text.
    auto t = Translate(c.shader);
    ASSERT_TRUE(t->ok) << t->e.error;
    EXPECT_EQ(t->e.body, c.body);
    EXPECT_TRUE(t->e.usesP0);
  }
  // The predicate operand is p0 or nothing.
  auto bad = Translate("ps_3_0\nraw 0x13000001 0x800F0000 0x80E40001 0x80E40002");
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->e.error, "predicate type 0");
}

// An output index is known only at run time and the outputs are separate variables, so the write
// becomes a switch with one case for each declared output. An index that matches none, such as 2
// here, writes nothing. The source expression, saturate and mask are repeated in each case, and o0
// goes by its position name oPos.
TEST(MslInstructions, IndexedOutputWrites) {
  auto t = Translate(R"(vs_3_0
    dcl_position o0
    dcl_texcoord0 o1
    dcl_color0 o3
    loop aL, i0
      mov_sat o[aL + 1].xy, r1
    endloop
    mov o[a0.y], r2)");
  ASSERT_TRUE(t->ok) << t->e.error;
  EXPECT_EQ(t->e.body,
            "  for (int al0 = int((float4(U.i[0])).y), al0_n = 0; al0_n < int((float4(U.i[0])).x); ++al0_n, al0 += "
            "int((float4(U.i[0])).z)) {\n"
            "    switch (1+al0) {\n"
            "      case 0: oPos.xy = (saturate(r1)).xy; break;\n"
            "      case 1: o1.xy = (saturate(r1)).xy; break;\n"
            "      case 3: o3.xy = (saturate(r1)).xy; break;\n"
            "    }\n"
            "  }\n"
            "  switch (0+a0.y) {\n"
            "    case 0: oPos.xyzw = (r2).xyzw; break;\n"
            "    case 1: o1.xyzw = (r2).xyzw; break;\n"
            "    case 3: o3.xyzw = (r2).xyzw; break;\n"
            "  }\n");
  EXPECT_TRUE(t->e.usesA0);
  // Both declared outputs are recorded, as either could be the target. The position output is left
  // out of this set.
  EXPECT_EQ(t->e.outsUsed, (std::set<int>{1, 3}));

  // The relative-address token is taken with its destination, so the sources stay in place.
  EXPECT_EQ(Body("vs_3_0\ndcl_texcoord0 o1\n(p0) add o[aL].x, r1, r2"),
            "  switch (0+0) {\n    case 1: o1.x = (select(o1, r1 + r2, p0)).x; break;\n  }\n");

  // Only shader model 3 vertex outputs take an index.
  struct Case {
    const char* shader;
    const char* error;
  } failures[] = {
      {"vs_3_0\nmov r0[aL], r1", "relative dst type 0"},
      {"vs_2_0\nmov oT[a0.x + 1], r1", "relative dst type 6"},
      {"ps_3_0\nmov oC0[aL], r1", "relative dst type 8"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.shader);
    auto f = Translate(c.shader);
    EXPECT_FALSE(f->ok);
    EXPECT_EQ(f->e.error, c.error);
  }
}

// The MOV before the instruction and the one after it show where translation ends. The opcode is
// reported in decimal from the low 16 bits of the token, so 0xFFFC appears as 65532.
TEST(MslInstructions, UnsupportedOpcodesStopTheTranslation) {
  struct Case {
    const char* inst;
    unsigned opcode;
  } cases[] = {
      {"m4x4 r0, v0, c0", 20},   {"m4x3 r0, v0, c0", 21},   {"m3x4 r0, v0, c0", 22},   {"m3x3 r0, v0, c0", 23},
      {"m3x2 r0, v0, c0", 24},   {"call l0", 25},           {"callnz l0, b0", 26},     {"ret", 28},
      {"label l0", 30},          {"raw 0x00000031", 49},    {"raw 0x0000003F", 63},    {"texcoord r0", 64},
      {"texbem r0, r1", 67},     {"raw 0x0000004B", 75},    {"expp r0, r1", 78},       {"logp r0, r1", 79},
      {"raw 0x00000052", 82},    {"raw 0x00000057", 87},    {"bem r0, r1, r2", 89},    {"breakp p0.x", 96},
      {"raw 0x00000061", 97},    {"raw 0x0000FFFC", 65532}, {"raw 0x0000FFFB", 65531},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inst);
    auto t = Translate(std::string("vs_3_0\nmov r1, r2\n") + c.inst + "\nmov r3, r4");
    EXPECT_FALSE(t->ok);
    EXPECT_EQ(t->e.error, "unsupported opcode " + std::to_string(c.opcode));
    // Text emitted before the failure stays in the body, and the second MOV never reaches it. A
    // caller must check ok before it uses the body.
    EXPECT_EQ(t->e.body, "  r1.xyzw = (r2).xyzw;\n");
  }
}

// Each instruction here carries fewer operand tokens than its opcode needs. Reading on would take
// tokens that belong to whatever follows, so the emitter stops with an error that names the opcode
// in decimal: 0x42 is reported as 66.
TEST(MslInstructions, OperandsNeverReadPastTheInstruction) {
  struct Case {
    const char* raw;
    const char* error;
  } cases[] = {
      {"raw 0x01000002 0x800F0000", "missing operand of opcode 2"},
      {"raw 0x0000001B", "missing operand of opcode 27"},
      {"raw 0x0100005E 0xB00F0000", "missing operand of opcode 94"},
      {"raw 0x02000042 0x800F0000 0x80E40001", "missing operand of opcode 66"},
      // A predicated instruction without its predicate.
      {"raw 0x11000001 0x800F0000", "missing operand of opcode 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto t = Translate(std::string("ps_3_0\n") + c.raw);
    EXPECT_FALSE(t->ok);
    EXPECT_EQ(t->e.error, c.error);
  }
}

}  // namespace
}  // namespace d3d9metal
