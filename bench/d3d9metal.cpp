// Shader translation throughput: ParseShader + EmitMSL over a few hundred assembled shaders, and
// fixed-function fragment functions from texture-stage set-ups.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "d3d9metal/fixed_function.h"
#include "d3d9metal/msl_emitter.h"
#include "shader_asm.h"

namespace {

using d3d9metal::testing::AssembleShader;

// Builds the shaders from the index alone, with no random numbers, so each run translates the same
// input. Even indices give vertex shaders and odd ones pixel shaders, 150 of each.
std::vector<std::vector<u32>> Corpus() {
  const char* swizzles[] = {"", ".x", ".yzwx", ".wzyx", "_abs", "_bx2.zzzz"};
  const char* masks[] = {"", ".x", ".xy", ".xyz", ".xz", ".w"};
  const char* samplers[] = {"2d", "cube", "volume"};
  const char* texOps[] = {"texld", "texldp", "texldb"};
  std::vector<std::vector<u32>> out;
  for (int i = 0; i < 300; ++i) {
    std::string s;
    // Ranges from 8 (i = 0) to 31 (i = 23) and sets the passes of the loops below; some passes add
    // further lines.
    const int n = 8 + i % 24;  // instructions per shader
    if (i % 2 == 0) {
      s = "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_normal v2\ndcl_position o0\ndcl_texcoord0 o1\ndcl_color0 o2\n";
      s += "def c200, 0.5, 1, 2, " + std::to_string(i) + "\n";
      s += std::string("dcl_") + samplers[i % 3] + " s0\n";
      const char* ops[] = {"mov", "add", "mad", "dp4", "mul", "lit", "max", "nrm", "lrp", "sincos"};
      // Parallel to ops: entry k is the number of source operands of ops[k]. A new opcode needs an
      // entry in both arrays and a larger modulus where op is chosen.
      const int sources[] = {1, 2, 3, 2, 2, 1, 2, 1, 3, 1};
      // i0 gives 4 rounds, a start of 0 and a step of 1, so c[aL + 10] below reaches c10 to c13.
      s += "defi i0, 4, 0, 1, 0\nloop aL, i0\n";
      for (int k = 0; k < n; ++k) {
        // Every fifth pass addresses the constant relative to a0.x; the others name one directly,
        // kept within c0 to c255 by the modulus.
        std::string src = k % 5 == 0 ? "c[a0.x + " + std::to_string(k) + "]" : "c" + std::to_string((i + k) % 256);
        const int op = (i + k) % 10;
        // sincos (op 9) writes only x and y, so it gets a fixed mask instead of one from the
        // table.
        s += std::string(ops[op]) + " r" + std::to_string(k % 12) + (op == 9 ? ".xy" : masks[k % 6]);
        // Only the first source is a constant with a modifier; the rest are temporaries. For i =
        // 0, k = 1 the line is "add r1.x, c1.x, r2".
        for (int a = 0; a < sources[op]; ++a) s += ", " + (a == 0 ? src + swizzles[(i + k) % 6] : "r" + std::to_string((k + a) % 12));
        s += "\n";
        if (k % 7 == 3) s += "texld r" + std::to_string(k % 12) + ", v1, s0\n";
        if (k % 9 == 4) s += "add r1, r1, c[aL + 10]\nbreakc_gt r1.x, c2.y\n";
      }
      s += "endloop\nmov o0, r0\nmov o1, v1\nmov o2, r3\n";
    } else {
      s = "ps_3_0\ndcl_texcoord0 v0\ndcl_color0 v1\n";
      for (int k = 0; k < 4; ++k) s += std::string("dcl_") + samplers[(i + k) % 3] + " s" + std::to_string(k) + "\n";
      for (int k = 0; k < n; ++k) {
        // For k = 4 this gives "texldp r4.xz, v0_abs, s0".
        s += std::string(texOps[k % 3]) + " r" + std::to_string(k % 10) + masks[k % 6] + ", v" + std::to_string(k % 2) +
             swizzles[k % 6] + ", s" + std::to_string(k % 4) + "\n";
        // Reads the register that the texture load has just written and writes the next one, which
        // chains the instructions together.
        s += "mad_sat r" + std::to_string((k + 1) % 10) + ", c" + std::to_string(k) + swizzles[(i + k) % 6] + ", r" +
             std::to_string(k % 10) + ", c1\n";
        if (k % 5 == 2) s += "ifc_lt r0.x, c3.x\ncmp r2, r1, r3, -r4\nelse\ntexkill r1\nendif\n";
      }
      s += "mov oC0, r0\n";
    }
    out.push_back(AssembleShader(s));
  }
  return out;
}

void BM_ParseAndEmit(benchmark::State& state) {
  // Assembled before the loop, so the assembler is not timed.
  const auto corpus = Corpus();
  const std::set<int> linked = {80, 160};
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& t : corpus) {
      d3d9metal::ShaderInfo info;
      d3d9metal::ParseShader(t.data(), t.size(), info);
      std::string msl, error;
      if (!d3d9metal::EmitMSL(t.data(), t.size(), info, linked, "main0", msl, error)) {
        state.SkipWithError(error.c_str());
        return;
      }
      bytes += msl.size();
      benchmark::DoNotOptimize(msl);
    }
  }
  // An item is one shader, so an iteration counts 300; the byte rate is of the MSL text produced,
  // not of the bytecode read.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseAndEmit)->Unit(benchmark::kMillisecond);

// A texture-stage set-up of the game's kind (two to four stages) to its fragment function.
void BM_FixedFunctionPixel(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  d3d9metal::StageStateTable tss{};
  for (int i = 0; i < d3d9metal::kTextureStages; ++i) {
    // Stages below count cycle through 4, 5 and 6, and the others get 1. With count 2 the sequence
    // is 4, 5, 1, 1 and so on.
    const u32 op = i < count ? 4 + i % 3 : 1;
    tss[i][1] = op, tss[i][2] = 2, tss[i][3] = i ? 1 : 0, tss[i][4] = op, tss[i][5] = 2, tss[i][6] = 0, tss[i][28] = 1;
  }
  const std::set<int> linked = {160, 80, 81, 82, 83};
  for (auto _ : state) {
    // Both are new in each iteration, so the growth of the vector is part of the time.
    std::vector<d3d9metal::FFStage> stages;
    d3d9metal::ShaderInfo info;
    d3d9metal::BuildFFPixel(tss, stages, info);
    std::string msl = d3d9metal::EmitFFPS(stages, info, linked, "main0");
    benchmark::DoNotOptimize(msl);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FixedFunctionPixel)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
