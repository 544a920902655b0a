// Translated instructions run on the CPU against the stand-in <metal_stdlib>: every opcode with
// chosen inputs, against the values the Direct3D 9 instruction definitions give (RSQ, LOG and
// POW of the absolute value, MOVA rounding halves up, LIT's power clamped to +-127.9961, NRM
// without a guard for the zero vector).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "d3d9metal/msl_emitter.h"
#include "emitter_fixture.h"
#include "cpu_values.h"
#include "msl_host.h"

namespace d3d9metal {
namespace {

using testing::Emit;
using testing::MslCpuCase;
using testing::ExpectFloats;
using testing::Float4Literal;
using V = testing::Float4Value;

constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN is unequal to itself, so a row expecting it has to go through ExpectFloats and not a plain
// EXPECT_EQ.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One run of a case. The rows of a case share one static U, so a constant that a row leaves out
// keeps the value of the row before. That is why mova_index lists empty entries: they reset c1 to
// c4 to zero between its rows.
struct Row {
  std::vector<V> c;  // c0, c1, ... of the row
  V expect;
};

// A vertex shader whose body leaves its result in r0 from the float constants of each row.
struct OpCase {
  // Becomes part of a namespace name, so it may hold letters, digits and '_' only, and must differ
  // from the other names in both tables.
  const char* name;
  // Assembly placed between the output declarations and the final mov o1, r0. It has to leave its
  // result in r0; components it does not write stay at the zero that registers start with.
  const char* body;
  std::vector<Row> rows;
  // 0 asks for the exact numbers. Rows that go through pow, sincos or a square root with inexact
  // results set a small value instead.
  float tolerance = 0.0f;
};

// Turns a case into a program and its driver. The shader is translated once and main0 runs once
// per row, so the rows differ only in the constants loaded before the call.
MslCpuCase VertexCase(const OpCase& c) {
  std::string shader = std::string("vs_3_0\ndcl_position o0\ndcl_texcoord0 o1\n") + c.body + "\nmov o1, r0";
  std::string driver = "static VSU U;\nVIn in;\n";
  for (size_t r = 0; r < c.rows.size(); ++r) {
    // Entry k of the row goes to constant ck. The statements are plain text that the host compiler
    // reads later, inside the namespace of the program.
    for (size_t k = 0; k < c.rows[r].c.size(); ++k)
      driver += "U.c[" + std::to_string(k) + "] = " + Float4Literal(c.rows[r].c[k]) + ";\n";
    // The row number is the key, so row 1 of rcp is printed as op_rcp.1. The member u5_0_r1 is
    // where o1, declared as texcoord0, leaves the vertex shader.
    driver += "report(\"" + std::to_string(r) + "\", main0(in, U).u5_0_r1);\n";
  }
  // The prefix must stay the same as the one used for the lookup after the run.
  return {{std::string("op_") + c.name, Emit(shader, {})}, driver};
}

// The nearest float is slightly off the true value, so the cosine of kPi / 2 comes out near -4e-8
// and not 0; the tolerance of the sincos rows absorbs it.
const float kPi = 3.14159265f;

// One entry per arithmetic opcode: name, body, rows of constants with the expected r0, and an
// optional tolerance. Inputs are chosen so that components give different answers, or so that an
// unused component would spoil the result if it were read. dp3 has 100 in both w components: 1*4 +
// 2*5 + 3*6 = 32 holds only when they are ignored.
std::vector<OpCase> Arithmetic() {
  // Some rows sit on a boundary. cnd picks c1 above 0.5, so 0.5 itself takes c2; cmp picks c1 from
  // zero up, and -0.0 counts as zero. frc subtracts the floor: -1.25 - (-2) = 0.75. mova rounds
  // halves up, so -1.5 becomes -1, and mova_index then reads c[-1 + 2], which is c1. lrp blends
  // from c2 towards c1: 6 + 0.25 * (10 - 6) = 7. crs and sincos write part of r0, and the expected
  // zeros are the untouched rest.
  return {
      {"mov", "mov r0, -c0.yxwz", {{{{1, 2, 3, 4}}, {-2, -1, -4, -3}}}},
      {"add", "add r0, c0, c1", {{{{1, 2, 3, 4}, {10, 20, 30, 40}}, {11, 22, 33, 44}}}},
      {"sub", "sub r0, c0, c1", {{{{1, 2, 3, 4}, {10, 20, 30, 40}}, {-9, -18, -27, -36}}}},
      {"mad", "mad r0, c0, c1, c2", {{{{1, 2, 3, 4}, {2, 3, 4, 5}, {1, 1, 1, -1}}, {3, 7, 13, 19}}}},
      {"mul", "mul r0, c0, c1", {{{{1, 2, 3, 4}, {2, -3, 0.5, 0}}, {2, -6, 1.5, 0}}}},
      {"rcp", "rcp r0, c0.w", {{{{0, 0, 0, 4}}, {0.25, 0.25, 0.25, 0.25}}, {{{0, 0, 0, 0}}, {kInf, kInf, kInf, kInf}}}},
      {"rsq", "rsq r0, c0", {{{{4, 9, 9, 9}}, {0.5, 0.5, 0.5, 0.5}}, {{{-16, 1, 1, 1}}, {0.25, 0.25, 0.25, 0.25}},
                             {{{0, 1, 1, 1}}, {kInf, kInf, kInf, kInf}}}},
      {"dp3", "dp3 r0, c0, c1", {{{{1, 2, 3, 100}, {4, 5, 6, 100}}, {32, 32, 32, 32}}}},
      {"dp4", "dp4 r0, c0, c1", {{{{1, 2, 3, 4}, {4, 5, 6, -1}}, {28, 28, 28, 28}}}},
      {"min", "min r0, c0, c1", {{{{1, -2, 3, 4}, {0, 5, -6, 4}}, {0, -2, -6, 4}}}},
      {"max", "max r0, c0, c1", {{{{1, -2, 3, 4}, {0, 5, -6, 4}}, {1, 5, 3, 4}}}},
      {"slt", "slt r0, c0, c1", {{{{1, -2, 3, 4}, {0, 5, -6, 4}}, {0, 1, 0, 0}}}},
      {"sge", "sge r0, c0, c1", {{{{1, -2, 3, 4}, {0, 5, -6, 4}}, {1, 0, 1, 1}}}},
      {"exp", "exp r0, c0.y", {{{{0, 3, 0, 0}}, {8, 8, 8, 8}}, {{{0, -1, 0, 0}}, {0.5, 0.5, 0.5, 0.5}}}},
      {"log", "log r0, c0", {{{{8, 0, 0, 0}}, {3, 3, 3, 3}}, {{{-0.25, 0, 0, 0}}, {-2, -2, -2, -2}},
                             {{{0, 0, 0, 0}}, {-kInf, -kInf, -kInf, -kInf}}}},
      {"dst", "dst r0, c0, c1", {{{{9, 2, 3, 9}, {9, 5, 9, 7}}, {1, 10, 3, 7}}}},
      {"lrp", "lrp r0, c0, c1, c2", {{{{0, 0.5, 1, 0.25}, {10, 10, 10, 10}, {2, 2, 2, 6}}, {2, 6, 10, 7}}}},
      {"frc", "frc r0, c0", {{{{1.25, -1.25, 3, -0.5}}, {0.25, 0.75, 0, 0.5}}}},
      {"pow", "pow r0, c0.x, c1.y", {{{{2, 0, 0, 0}, {0, 3, 0, 0}}, {8, 8, 8, 8}},
                                     {{{-8, 0, 0, 0}, {0, 1.0f / 3, 0, 0}}, {2, 2, 2, 2}},
                                     {{{-2, 0, 0, 0}, {0, 3, 0, 0}}, {8, 8, 8, 8}}},
       1e-6f},
      {"crs", "crs r0.xyz, c0, c1", {{{{1, 0, 0, 5}, {0, 1, 0, 5}}, {0, 0, 1, 0}}, {{{1, 2, 3, 0}, {4, 5, 6, 0}}, {-3, 6, -3, 0}}}},
      {"sgn", "sgn r0, c0, r1, r2", {{{{-3, 0, 0.5, -0.0}}, {-1, 0, 1, 0}}}},
      {"abs", "abs r0, c0", {{{{-3, 0, 0.5, -2}}, {3, 0, 0.5, 2}}}},
      // No guard for the zero vector: 0 * inf in x, y and z.
      {"nrm", "nrm r0, c0", {{{{3, 0, 4, 2}}, {0.6, 0, 0.8, 0.4}}, {{{0, 0, 0, 1}}, {kNaN, kNaN, kNaN, kInf}}}, 1e-6f},
      {"sincos",
       "sincos r0.xy, c0.x",
       {{{{0, 0, 0, 0}}, {1, 0, 0, 0}},
        {{{kPi / 6, 0, 0, 0}}, {std::cos(kPi / 6), 0.5f, 0, 0}},
        {{{kPi / 2, 0, 0, 0}}, {0, 1, 0, 0}},
        {{{-2.5f, 0, 0, 0}}, {std::cos(-2.5f), std::sin(-2.5f), 0, 0}},
        {{{3 * kPi, 0, 0, 0}}, {-1, 0, 0, 0}}},
       1e-6f},
      // The shader model 2 form with its constant operands.
      {"sincos_sm2", "sincos r0.xy, c0.y, c1, c2", {{{{0, kPi / 3, 0, 0}}, {0.5f, std::sin(kPi / 3), 0, 0}}}, 1e-6f},
      {"mova", "mova a0, c0\nmov r0, a0", {{{{1.5, 0.5, -1.5, -2.6}}, {2, 1, -1, -3}}, {{{-0.5, 2.4, 0.49, 7}}, {0, 2, 0, 7}}}},
      {"mova_index", "mova a0.y, c0.x\nmov r0, c[a0.y + 2]",
       {{{{1.5, 0, 0, 0}, {}, {}, {}, {40, 41, 42, 43}}, {40, 41, 42, 43}},
        {{{-1.5, 0, 0, 0}, {10, 11, 12, 13}, {}, {}, {}}, {10, 11, 12, 13}}}},
      {"cnd", "cnd r0, c0, c1, c2", {{{{0.6, 0.5, 0.4, 1}, {10, 20, 30, 40}, {50, 60, 70, 80}}, {10, 60, 70, 40}}}},
      {"cmp", "cmp r0, c0, c1, c2", {{{{1, -1, 0, -0.0}, {10, 20, 30, 40}, {50, 60, 70, 80}}, {10, 60, 30, 40}}}},
      {"dp2add", "dp2add r0, c0, c1, c2.w", {{{{1, 2, 30, 40}, {3, 4, 50, 60}, {0, 0, 0, 0.5}}, {11.5, 11.5, 11.5, 11.5}}}},
      // Derivatives are 0 on the CPU.
      {"dsx", "dsx r0, c0", {{{{1, 2, 3, 4}}, {0, 0, 0, 0}}}},
      {"dsy", "dsy r0, c0", {{{{1, 2, 3, 4}}, {0, 0, 0, 0}}}},
      {"lit",
       "lit r0, c0",
       {// N.L and N.H (x, y), power (w)
        {{{0.5, 0.8, 0, 2}}, {1, 0.5, 0.64f, 1}},
        {{{-0.5, 0.8, 0, 2}}, {1, 0, 0, 1}},
        {{{0.5, -0.8, 0, 2}}, {1, 0.5, 0, 1}},
        {{{-0.5, -0.8, 0, 2}}, {1, 0, 0, 1}},
        {{{0.25, 0.99f, 0, 200}}, {1, 0.25, std::pow(0.99f, 127.9961f), 1}},
        {{{0.25, 0.99f, 0, -200}}, {1, 0.25, std::pow(0.99f, -127.9961f), 1}},
        {{{0.25, 0.5, 0, 0}}, {1, 0.25, 1, 1}}},
       1e-5f},
  };
}

// Loops, branches and predicates in the same table form. The integer constant of a loop holds the
// count, the first aL and the step; rep uses the count alone. Most bodies add a constant on each
// pass, so the sum tells which passes ran and how often.
std::vector<OpCase> FlowControl() {
  // In loop_step aL is 1 and then 3, so r0 is c1 + c3 = (1, 2, 0, 0), and adding the last aL gives
  // (4, 5, 3, 3). In breakc_nested with c0.x = 2 the inner loop adds at aL 0 and 1 and leaves at
  // 2, three times over: 6. In predicated_not the y component of p0, inverted, governs the whole
  // write, while setp_x sets x alone and relies on the other predicate components starting as
  // false.
  return {
      // aL from 2 in steps of 1, three times: c2 + c3 + c4; from 1 in steps of 2, twice: c1 + c3.
      {"loop_al", "defi i0, 3, 2, 1, 0\nmov r0, c0\nloop aL, i0\nadd r0, r0, c[aL]\nendloop",
       {{{{0, 0, 0, 0}, {1, 1, 1, 1}, {10, 0, 0, 0}, {0, 100, 0, 0}, {0, 0, 1000, 0}, {1, 2, 3, 4}}, {10, 100, 1000, 0}}}},
      {"loop_step", "defi i0, 2, 1, 2, 0\nmov r0, c0\nloop aL, i0\nadd r0, r0, c[aL]\nmov r1, aL\nendloop\nadd r0, r0, r1",
       {{{{0, 0, 0, 0}, {1, 0, 0, 0}, {100, 0, 0, 0}, {0, 2, 0, 0}}, {4, 5, 3, 3}}}},
      {"rep", "defi i0, 4, 0, 0, 0\nmov r0, c0\nrep i0\nadd r0, r0, c1\nendrep", {{{{1, 2, 3, 4}, {1, 0, 0.5, 0}}, {5, 2, 5, 4}}}},
      // Inside a REP nested in a LOOP, aL still counts the LOOP: c1 and c3, twice each.
      {"rep_in_loop", "defi i0, 2, 1, 2, 0\ndefi i1, 2, 0, 0, 0\nmov r0, c0\nloop aL, i0\nrep i1\nadd r0, r0, c[aL]\nendrep\nendloop",
       {{{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 100, 0, 0}, {0, 0, 10, 0}}, {2, 0, 20, 0}}}},
      // breakc leaves the inner loop only: 3 outer passes of min(c0.x, 5) inner ones.
      {"breakc_nested",
       "defi i0, 3, 0, 1, 0\ndefi i1, 5, 0, 1, 0\nmov r0, c2\nrep i0\nloop aL, i1\nbreakc_ge aL, c0.x\nadd r0, r0, c1\n"
       "endloop\nendrep",
       {{{{2, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}, {6, 0, 0, 0}},
        {{{10, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}, {15, 0, 0, 0}},
        {{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, 0}}}},
      // break ends the outer loop once r0.x reaches c3.x.
      {"break_outer",
       "defi i0, 10, 0, 1, 0\nmov r0, c2\nloop aL, i0\nadd r0, r0, c1\nifc_ge r0.x, c3.x\nbreak\nendif\nendloop",
       {{{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {4, 0, 0, 0}}, {4, 0, 0, 0}},
        {{{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {40, 0, 0, 0}}, {10, 0, 0, 0}}}},
      {"ifc_else", "ifc_gt c0.x, c1.y\nmov r0, c2\nelse\nmov r0, c3\nendif",
       {{{{2, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}}, {1, 1, 1, 1}},
        {{{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}}, {2, 2, 2, 2}}}},
      {"if_bool", "defb b3, true\ndefb b4, false\nmov r0, c0\nif b3\nadd r0, r0, c1\nendif\nif b4\nadd r0, r0, c2\nendif",
       {{{{1, 1, 1, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}}, {2, 1, 1, 1}}}},
      // Per-component predicate, inverted and replicated predicates, SETP of x alone.
      {"predicated", "setp_gt p0, c0, c1\nmov r0, c2\n(p0) mov r0, c3",
       {{{{1, 0, 3, -1}, {0, 0, 2, 0}, {1, 2, 3, 4}, {10, 20, 30, 40}}, {10, 2, 30, 4}}}},
      {"predicated_not", "setp_gt p0, c0, c1\nmov r0, c2\n(!p0.y) add r0.xzw, c3, c3",
       {{{{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 3, 4}, {10, 20, 30, 40}}, {20, 2, 60, 80}},
        {{{0, 5, 0, 0}, {1, 1, 1, 1}, {1, 2, 3, 4}, {10, 20, 30, 40}}, {1, 2, 3, 4}}}},
      {"setp_x", "mov r0, c3\nsetp_lt p0.x, c0, c1\n(p0) mov r0, c2",
       {{{{0, 0, 0, 0}, {1, 1, 1, 1}, {5, 6, 7, 8}, {1, 2, 3, 4}}, {5, 2, 3, 4}}}},
  };
}

// Builds the table cases and a few handwritten ones into one executable, runs it once and compares
// the printed values. The handwritten cases cover what the VertexCase pattern cannot: several
// outputs, pixel shaders, discarded fragments and the arguments of texture calls.
TEST(MslInstructionsRun, EveryOpcodeOnTheCpu) {
  std::vector<OpCase> cases = Arithmetic();
  // The temporary vector lives until the loop ends, so its elements can be moved out of it.
  for (OpCase& c : FlowControl()) cases.push_back(std::move(c));
  std::vector<MslCpuCase> programs;
  // cases is kept beside programs because the expected values and tolerances are looked up there
  // after the run.
  for (const OpCase& c : cases) programs.push_back(VertexCase(c));

  // Indexed output writes: o[aL + 1] reaches o1, o2 and o3 in turn.
  programs.push_back({{"indexed_outputs", Emit(R"(vs_3_0
      dcl_position o0
      dcl_texcoord0 o1
      dcl_texcoord1 o2
      dcl_texcoord2 o3
      defi i0, 3, 0, 1, 0
      loop aL, i0
        mul o[aL + 1], c[aL], c4
      endloop)", {})}, R"(
    static VSU U;
    U.c[0] = float4(1.0, 2.0, 3.0, 4.0); U.c[1] = float4(5.0); U.c[2] = float4(-1.0); U.c[4] = float4(2.0);
    VIn in;
    VOut out = main0(in, U);
    report("o1", out.u5_0_r1); report("o2", out.u5_1_r2); report("o3", out.u5_2_r3);
  )"});
  // Pixel-stage instructions: texkill, texldl, texldd on 2D, cube and volume samplers.
  programs.push_back({{"texkill", Emit("ps_3_0\ndcl_texcoord0 v0\ntexkill v0\nmov oC0, v0", {80})}, R"(
    static PSU U;
    const float4 coords[] = {float4(0.0, 1.0, 2.0, -1.0), float4(0.5, -0.1, 2.0, 1.0), float4(0.0, 0.0, -0.0, 0.0)};
    for (int k = 0; k < 3; ++k) {
      FIn in;
      in.u5_0 = coords[k];
      report(k == 0 ? "w_only" : k == 1 ? "y" : "zeros", discards([&] { main0(in, U, true); }));
    }
  )"});
  // x is -1 in both runs, so an unconditional texkill would discard both. The predicate w > c0.w,
  // with c0 left at zero, is true for w = 1 and false for w = -1, and that alone decides.
  programs.push_back({{"predicated_texkill", Emit("ps_3_0\ndcl_texcoord0 v0\nsetp_gt p0, v0.w, c0\n(p0.x) texkill v0\nmov oC0, v0", {80})}, R"(
    static PSU U;
    FIn in;
    in.u5_0 = float4(-1.0, 0.0, 0.0, 1.0);
    report("active", discards([&] { main0(in, U, true); }));
    in.u5_0 = float4(-1.0, 0.0, 0.0, -1.0);
    report("inactive", discards([&] { main0(in, U, true); }));
  )"});
  // Each texture has its own record, which keeps the arguments of the last call. s0 is sampled
  // twice, by texldl and then by texldd, so its record shows the gradient call and a count of 2.
  // The volume sample takes c2 and c1 in the opposite order to the others, so exchanged x and y
  // derivatives would be noticed. Textures and samplers are passed in pairs, by register number.
  programs.push_back({{"texldl_texldd", Emit(R"(ps_3_0
      dcl_texcoord0 v0
      dcl_2d s0
      dcl_cube s1
      dcl_volume s2
      texldl r0, v0, s0
      texldd r1, v0, s1, c1, c2
      texldd r2, v0.wzyx, s2, c2, c1
      texldd r3, v0, s0, c1, c2
      add oC0, r0, r1)", {80})}, R"(
    static PSU U;
    U.c[1] = float4(1.0, 2.0, 3.0, 4.0); U.c[2] = float4(5.0, 6.0, 7.0, 8.0);
    FIn in;
    in.u5_0 = float4(0.1, 0.2, 0.3, 2.5);
    texture2d<float> t0; texturecube<float> t1; texture3d<float> t2; sampler s;
    sample_record r0, r1, r2;
    t0.record = &r0; t1.record = &r1; t2.record = &r2;
    main0(in, U, true, t0, s, t1, s, t2, s);
    report("level_option", r0.option[0] == 'g' && r0.calls == 2); report("level_coord", r0.coord);
    report("cube_coord", r1.coord); report("cube_dx", r1.dPdx); report("cube_dy", r1.dPdy);
    report("volume_coord", r2.coord); report("volume_dx", r2.dPdx); report("volume_dy", r2.dPdy);
    report("flat_dx", r0.dPdx); report("flat_dy", r0.dPdy);
  )"});
  // A program of its own, because in the previous one the later texldd on s0 replaces what texldl
  // recorded. The level is the w of the coordinate, 2.5.
  programs.push_back({{"texldl_level", Emit("ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexldl oC0, v0, s0", {80})}, R"(
    static PSU U;
    FIn in;
    in.u5_0 = float4(0.1, 0.2, 0.3, 2.5);
    texture2d<float> t0; sampler s; sample_record r; t0.record = &r;
    main0(in, U, true, t0, s);
    report("option", r.option[0] == 'l'); report("level", r.value);
  )"});

  // Throws when the build fails or the program exits with an error, so the checks below run on
  // complete output.
  std::map<std::string, std::string> r = testing::RunMslOnCpu(programs);

  // Walks the same names and row numbers that VertexCase used for its keys. The label names the
  // opcode and row, since one test covers the whole table.
  for (const OpCase& c : cases)
    for (size_t row = 0; row < c.rows.size(); ++row)
      ExpectFloats(std::string(c.name) + " row " + std::to_string(row), r[std::string("op_") + c.name + "." + std::to_string(row)],
                   c.rows[row].expect, c.tolerance);

  // The loop runs aL from 0 to 2 and doubles c[aL] into o[aL + 1]: c0 = (1, 2, 3, 4) gives (2, 4,
  // 6, 8) in o1, the fives of c1 give tens in o2, and the -1 of c2 gives -2 in o3.
  ExpectFloats("o1", r["indexed_outputs.o1"], {2, 4, 6, 8}, 0);
  ExpectFloats("o2", r["indexed_outputs.o2"], {10, 10, 10, 10}, 0);
  ExpectFloats("o3", r["indexed_outputs.o3"], {-2, -2, -2, -2}, 0);

  // Only x, y and z count: a negative w keeps the fragment, -0.0 is not below zero.
  EXPECT_EQ(r["texkill.w_only"], "false");
  // y is -0.1 while x, z and w are not negative, so one component below zero is enough to discard.
  EXPECT_EQ(r["texkill.y"], "true");
  EXPECT_EQ(r["texkill.zeros"], "false");
  EXPECT_EQ(r["predicated_texkill.active"], "true");
  EXPECT_EQ(r["predicated_texkill.inactive"], "false");

  EXPECT_EQ(r["texldl_texldd.level_option"], "true");  // the later texldd on s0 was its last call
  // A 2D texture receives x and y only; the record leaves the components it was not given at 0,
  // for coordinates and derivatives alike.
  ExpectFloats("2D coordinate", r["texldl_texldd.level_coord"], {0.1f, 0.2f, 0, 0}, 0);
  ExpectFloats("2D dx", r["texldl_texldd.flat_dx"], {1, 2, 0, 0}, 0);
  ExpectFloats("2D dy", r["texldl_texldd.flat_dy"], {5, 6, 0, 0}, 0);
  // Cube and volume textures receive three components, so the 2.5 in w must not appear here.
  ExpectFloats("cube coordinate", r["texldl_texldd.cube_coord"], {0.1f, 0.2f, 0.3f, 0}, 0);
  ExpectFloats("cube dx", r["texldl_texldd.cube_dx"], {1, 2, 3, 0}, 0);
  ExpectFloats("cube dy", r["texldl_texldd.cube_dy"], {5, 6, 7, 0}, 0);
  // The operand is v0.wzyx, so (0.1, 0.2, 0.3, 2.5) is reversed before its first three components
  // are taken: (2.5, 0.3, 0.2).
  ExpectFloats("volume coordinate", r["texldl_texldd.volume_coord"], {2.5f, 0.3f, 0.2f, 0}, 0);
  // c2 is the x derivative in this call and c1 the y derivative, the reverse of the cube call.
  ExpectFloats("volume dx", r["texldl_texldd.volume_dx"], {5, 6, 7, 0}, 0);
  ExpectFloats("volume dy", r["texldl_texldd.volume_dy"], {1, 2, 3, 0}, 0);
  EXPECT_EQ(r["texldl_level.option"], "true");
  EXPECT_EQ(testing::PrintedFloats(r["texldl_level.level"]), (std::vector<float>{2.5f}));
}

}  // namespace
}  // namespace d3d9metal
