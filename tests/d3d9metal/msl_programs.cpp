// The translator's programs, shared by the stand-in compiler's tests and the GPU layer's.
#include "msl_programs.h"

#include <stdexcept>

#include "d3d9metal/fixed_function.h"
#include "d3d9metal/msl_emitter.h"
#include "emitter_fixture.h"

namespace d3d9metal::testing {

namespace {

// One hand-written shader listing together with the arguments Emit needs for it. The name goes
// into the MslProgram and into the error raised when translation fails.
struct Shader {
  const char* name;
  const char* text;
  // Keys of linked inputs, built as usage * 16 + usage index: 80 is 5 * 16 + 0, the member the
  // emitter writes as u5_0, and 160 is 10 * 16 + 0, colour 0. The set is empty for the vertex
  // shaders and for pixel shaders tested without any linked input.
  std::set<int> linked;
};

// Every register type, swizzle, modifier, relative form, write mask and sampler type that
// translates, in programs the Metal compiler must accept.
const Shader kValid[] = {
    {"vs3_linkage", R"(vs_3_0
      dcl_position v0
      dcl_texcoord0 v3
      dcl_position o0
      dcl_texcoord0 o1
      dcl_color1 o2
      mov o0, v0
      mov o1.xy, v3
      mov o2, v7
      mov o6, c[a0.z + 3]
      mov o2.w, -c[aL + 1].x)", {}},
    {"vs3_registers", R"(vs_3_0
      dcl_position o3
      defi i2, 1, -2, 3, 4
      defb b1, true
      def c7, 0.5, -0, 1e10, -1
      mov r0, i2
      mov r1, i5
      mov r2, b1
      mov r3, b6
      mov r4, aL
      mov r5, p0
      mov r6, c7
      mov r7, c200
      mov a0.xy, r6
      mov r8, c[a0.y + 4]
      mov o3.xy, r8_abs
      mov r9.x, $11:1[a0.x])", {}},
    {"vs2_outputs", R"(vs_2_0
      dcl_position v0
      dcl_normal v1
      mov oPos, v0
      mov oFog.x, v1.w
      mov oPts.x, v1
      mov oD0, v1
      mov oD1.xyz, v1_bx2
      mov oT0, v0
      mov oT7.xy, -v1.zw
      mov r0, oPos
      mov r1, oD1
      mov r2, oFog
      mov r3, oPts
      mov r4, o0)", {}},
    {"vs3_sampling", R"(vs_3_0
      dcl_texcoord0 v1
      dcl_position o0
      dcl_2d s0
      dcl_cube s1
      dcl_volume s3
      texld r0, v1, s0
      texld r1, v1, s1
      texldp r2, v1, s3
      mov o0, r0)", {}},
    {"ps2_sampling", R"(ps_2_0
      dcl t0
      dcl t3
      dcl v0
      dcl v1
      dcl_2d s0
      dcl_cube s1
      dcl_volume s15
      texld r0, t0, s0
      texldp r1, t3, s1
      texldb r2, t3, s15
      texld_sat_x2 r3.xw, -t0.wzyx, s0
      mov r4, t3_bias
      mov oC0, r0
      mov oC1, v1
      mov oDepth, r1.x)", {80, 83, 160, 161}},
    {"ps2_unlinked", R"(ps_2_0
      dcl t0
      dcl v0
      dcl_2d s0
      texld r0, t0, s0
      mov oC0, r0)", {}},
    {"ps3_registers", R"(ps_3_0
      dcl_texcoord0 v0
      dcl_texcoord0 v1
      dcl_color0 v2
      dcl vPos.xy
      dcl vFace
      def c0, 0.25, 0.5, 0.75, 1
      mov r0, vPos
      mov r1, vFace
      mov r2, v0_dz
      mov r3, v1_dw
      mov r4, 1-v2
      mov r5, !v2
      mov r6, -v2_x2
      mov r7, -v0_abs
      mov r8, v9
      mov r9, c0.y
      mov r10, c3.xzyw
      mov r11, -c[aL].zxy
      mov oC0.xyz, r0
      mov oC0.w, c0.x)", {80}},
    {"ps3_no_outputs", "ps_3_0\nmov r0, c1", {}},
    {"ps3_depth_only", "ps_3_0\nmov oDepth, c1.z", {}},
    {"ps3_color2", "ps_3_0\nmov oC2, c1", {}},
    {"empty_vs", "vs_3_0", {}},
    {"vs3_flow", R"(vs_3_0
      dcl_position v0
      dcl_position o0
      dcl_texcoord0 o1
      dcl_texcoord1 o2
      dcl_2d s0
      defi i0, 4, 0, 1, 0
      def c3, 0.5, 1.5, -2, 0
      mova a0.xy, c3
      loop aL, i0
        rep i1
          add r0, r0, c[aL + 8]
          breakc_gt r0.x, c[a0.y + 2].x
          if b3
            mad r1, r0, c1, -r2
            break
          else
            ifc_ne r0.y, c2.w
              mov_sat o[aL + 1].xy, r1
            endif
          endif
        endrep
        texldl r3, c[aL], s0
        lit r4, r3
        dst r5, r3, r4
      endloop
      sincos r6.xy, r5.z
      nrm r7, r6
      mov o0, v0
      mov o2, r7)", {}},
    {"vs2_sincos_mova", R"(vs_2_0
      dcl_position v0
      sincos r0.xy, v0.x, c1, c2
      mova a0.x, r0.y
      mov oPos, c[a0.x + 4]
      exp r1, v0.z
      log r2, -v0.w
      pow r3, r1.x, r2.x
      rcp r4, r3.y
      rsq r5, r4
      slt r6, r4, r5
      sge r7, r4, r5
      frc r8, r7
      min r9, r8, r1
      max r10, r9, r2
      dp3 r11, r10, r9
      dp4 r12, r11, r10
      crs r13.xyz, r12, r11
      sgn r14, r13, r1, r2
      abs r15, r14
      lrp oD0, r15, r1, r2)", {}},
    {"ps3_predicated", R"(ps_3_0
      dcl_texcoord0 v0
      dcl_cube s1
      dcl_volume s2
      dcl_2d s3
      setp_ge p0, v0, c0
      setp_lt p0.x, v0.y, c0
      (p0) mov r0, v0
      (!p0.z) add_sat r0.xw, r0, c1
      (p0.y) texld r1, v0, s1
      (p0) lit r2, r1
      (p0.x) sincos r3.xy, r2.x
      (!p0) texkill r3
      texldd r4, v0, s1, c2, c3
      texldd r5, v0, s2, c2, c3
      texldd r6, v0, s3, c2, c3
      texldl r7, v0, s2
      cnd r8, r4, r5, r6
      cmp r9, r8, r7, -r6
      dp2add r10, r9, r8, c0.x
      dsx r11, r10
      dsy r12, r11
      mul oC0, r12, r0
      if p0.x
        mov oC0.w, c4.x
      endif)", {80}},
};

// Builds a vs_3_0 text of 15 mov lines rather than listing them by hand. Its only source is v0,
// which it never declares.
std::string WriteMaskProgram() {
  // One temporary per write mask, each from a differently swizzled source, with every shift.
  std::string s = "vs_3_0\n";
  // The order counts in binary with x as the lowest bit, so entry i is mask i + 1 and the 15
  // entries are all the non-empty masks.
  const char* masks[] = {"x", "y", "xy", "z", "xz", "yz", "xyz", "w", "xw", "yw", "xyw", "zw", "xzw", "yzw", "xyzw"};
  // Modifiers and swizzles share the index i % 8, so a given modifier always meets the same
  // swizzle. Lengthening one table without the other breaks that shared index.
  const char* mods[] = {"", "_sat", "_x2", "_x4", "_x8", "_d2", "_d4", "_d8"};
  const char* swizzles[] = {"x", "y", "z", "w", "yx", "zwx", "wzyx", "xyzw"};
  // For i = 9 the line is "mov_sat r9.yw, v0.y": modifier 1, mask 9 and swizzle 1. The bound is
  // the size of masks and must follow it.
  for (int i = 0; i < 15; ++i)
    s += std::string("mov") + mods[i % 8] + " r" + std::to_string(i) + "." + masks[i] + ", v0." + swizzles[i % 8] + "\n";
  return s;
}

}  // namespace

// Collects the programs in a fixed order: the listed shaders, the generated write masks, then the
// fixed-function pixel and vertex programs. Nothing is cached, so each call translates everything
// again.
std::vector<MslProgram> ValidPrograms() {
  std::vector<MslProgram> programs;
  for (const Shader& s : kValid) {
    bool ok = false;
    std::string msl = Emit(s.text, s.linked, &ok);
    // When Emit clears ok, the string it returned is used as the message, prefixed with the
    // shader's name so the failing entry can be found.
    if (!ok) throw std::runtime_error(std::string(s.name) + ": " + msl);
    programs.push_back({s.name, msl});
  }
  programs.push_back({"write_masks", Emit(WriteMaskProgram(), {})});

  // Fixed-function texture stages: every operation on colour and alpha with every argument and
  // modifier, eight stages at a time, and no stage at all.
  for (int group = 0; group < 4; ++group) {
    // Zeroed again for each group, so a state the loop does not set reads as 0 and nothing carries
    // over from the previous eight stages.
    StageStateTable tss{};
    for (int i = 0; i < kTextureStages; ++i) {
      // Runs on across the groups, from 0 to 31, which is enough to pass through all 28 operation
      // numbers; the last four values start the cycle again.
      const u32 k = static_cast<u32>(group * kTextureStages + i);
      u32* t = tss[i];
      // In D3D9 a colour operation of 1 disables its stage and all later ones, so k = 1 would cut
      // group 0 down to one stage. Both k = 1 and k = 29 take 2 instead.
      t[1] = k % 28 == 1 ? 2 : k % 28;  // COLOROP, never DISABLE
      // The offset of 5 keeps the alpha operation different from the colour one. Here 1 may occur,
      // at k = 24, since disabling alpha does not end the chain of stages.
      t[4] = (k + 5) % 28;         // ALPHAOP
      // The low bits choose the argument's source, 0x10 complements it and 0x20 replicates its
      // alpha. For k = 3 the three colour arguments become 0x13, 0x26 and 0x30.
      t[2] = k % 8 | (k & 1 ? 0x10 : 0), t[3] = (k + 3) % 8 | (k & 2 ? 0x20 : 0), t[26] = (k + 5) % 8 | 0x30;
      // The same scheme for alpha with other offsets: k = 4 gives 0x35, 6 and 0x12.
      t[5] = (k + 1) % 8 | (k & 4 ? 0x30 : 0), t[6] = (k + 2) % 8, t[27] = (k + 6) % 8 | 0x10;
      t[28] = k % 3 == 0 ? 5 : 1;  // RESULTARG TEMP or CURRENT
    }
    std::vector<FFStage> stages;
    ShaderInfo info;
    // Must run before EmitFFPS, which takes the stage list and shader info prepared here.
    BuildFFPixel(tss, stages, info);
    programs.push_back({"ff_ps" + std::to_string(group), EmitFFPS(stages, info, {160, 80, 81, 82, 83, 84, 85, 86, 87}, "main0")});
  }
  {
    StageStateTable tss{};
    // Colour operation 1 in stage 0 disables the whole chain, so the program is emitted with no
    // active stage.
    tss[0][1] = 1;
    std::vector<FFStage> stages;
    ShaderInfo info;
    BuildFFPixel(tss, stages, info);
    programs.push_back({"ff_ps_none", EmitFFPS(stages, info, {}, "main0")});
  }
  // The last two numbers of a triple are a D3D9 usage and its index: 9 is a transformed position,
  // 10 a colour, 5 a texture coordinate. The second list asks for coordinate set 1, which the
  // first does not supply.
  programs.push_back({"ff_vs", EmitPretransformedVS({{0, 9, 0}, {1, 10, 0}, {2, 5, 0}, {3, 5, 3}},
                                                    {{0, 10, 0}, {16, 5, 0}, {1, 5, 1}, {2, 5, 3}, {3, 10, 0}}, "main0")});
  programs.push_back({"ff_vs_empty", EmitPretransformedVS({}, {}, "main0")});

  return programs;
}

// Makes its texts in two ways: by editing good output, and by translating token streams whose
// result cannot compile. The edits search for the emitter's exact wording. If that wording
// changes, find returns npos and erase or replace throws std::out_of_range, so these strings must
// be kept in step with the emitter.
std::vector<BrokenProgram> BrokenPrograms() {
  std::string linkedPs = Emit("ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0", {80});
  std::string missingMember = linkedPs;
  // 30 is the length of the searched line with its newline; the body still reads the member that
  // is removed here.
  missingMember.erase(missingMember.find("  float4 u5_0 [[user(u5_0)]];\n"), 30);
  std::string vs = Emit("vs_3_0\ndcl_position o0\nmov r1.xz, c0\nmov o0, r1", {});
  std::string maskMismatch = vs;
  // Assigns three components to the two of r1.xz.
  maskMismatch.replace(maskMismatch.find("(U.c[0]).xz;"), 12, "(U.c[0]).xyz;");
  std::string repeated = vs;
  // Both sides have two components, so only the repeated x on the left is wrong.
  repeated.replace(repeated.find("r1.xz = (U.c[0]).xz;"), 20, "r1.xx = (U.c[0]).xy;");
  std::string unbalanced = vs.substr(0, vs.size() - 2);  // without the function's closing brace
  std::string undeclaredTemp = vs;
  undeclaredTemp.erase(undeclaredTemp.find("  float4 r1 = float4(0.0);\n"), 27);

  // The third field is text the diagnostics must contain. A block left open makes the compiler run
  // out of input, while a surplus closing brace ends the function early and leaves the rest at
  // file scope, hence "expected declaration before".
  return {
      {"undeclared_sampler", Emit("ps_3_0\ndcl_texcoord0 v0\ntexld r0, v0, s1\nmov oC0, r0", {80}), "t1_tex"},
      {"sampler_type_9", Emit("ps_3_0\ndcl_texcoord0 v0\ndcl_type9 s0\ntexld r0, v0, s0\nmov oC0, r0", {80}), "sample"},
      {"undeclared_t1", Emit("ps_2_0\ndcl t0\nmov r0, t1\nmov oC0, r0", {80}), "t1"},
      {"missing_member", missingMember, "u5_0"},
      {"mask_mismatch", maskMismatch, "operator="},
      {"repeated_component", repeated, "operator="},
      {"undeclared_temp", undeclaredTemp, "r1"},
      {"unbalanced", unbalanced, "at end of input"},
      // Blocks the translator leaves unbalanced, from real streams.
      {"open_if", Emit("vs_3_0\nif b0\nmov r0, c0", {}), "at end of input"},
      {"open_loop", Emit("vs_3_0\ndcl_position o0\nloop aL, i0\nrep i1\nendrep\nmov o0, c0", {}), "at end of input"},
      {"extra_endif", Emit("vs_3_0\nif b0\nendif\nendif\nmov r0, c0", {}), "expected declaration before"},
      {"stray_else", Emit("ps_3_0\nelse\nmov oC0, c0", {}), "else"},
      {"extra_endloop", Emit("vs_3_0\nrep i0\nendrep\nendloop", {}), "expected declaration before"},
  };
}

}  // namespace d3d9metal::testing
