// Shader translation throughput: ParseShader + EmitMSL over a few hundred assembled shaders.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "d3d9metal/msl_emitter.h"
#include "shader_asm.h"

namespace {

using d3d9metal::testing::AssembleShader;

std::vector<std::vector<u32>> Corpus() {
  const char* swizzles[] = {"", ".x", ".yzwx", ".wzyx", "_abs", "_bx2.zzzz"};
  const char* masks[] = {"", ".x", ".xy", ".xyz", ".xz", ".w"};
  const char* samplers[] = {"2d", "cube", "volume"};
  const char* texOps[] = {"texld", "texldp", "texldb"};
  std::vector<std::vector<u32>> out;
  for (int i = 0; i < 300; ++i) {
    std::string s;
    const int n = 8 + i % 24;  // instructions per shader
    if (i % 2 == 0) {
      s = "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_normal v2\ndcl_position o0\ndcl_texcoord0 o1\ndcl_color0 o2\n";
      s += "def c200, 0.5, 1, 2, " + std::to_string(i) + "\n";
      s += std::string("dcl_") + samplers[i % 3] + " s0\n";
      for (int k = 0; k < n; ++k) {
        std::string src = k % 5 == 0 ? "c[a0.x + " + std::to_string(k) + "]" : "c" + std::to_string((i + k) % 256);
        s += "mov r" + std::to_string(k % 12) + masks[k % 6] + ", " + src + swizzles[(i + k) % 6] + "\n";
        if (k % 7 == 3) s += "texld r" + std::to_string(k % 12) + ", v1, s0\n";
      }
      s += "mov o0, r0\nmov o1, v1\nmov o2, r3\n";
    } else {
      s = "ps_3_0\ndcl_texcoord0 v0\ndcl_color0 v1\n";
      for (int k = 0; k < 4; ++k) s += std::string("dcl_") + samplers[(i + k) % 3] + " s" + std::to_string(k) + "\n";
      for (int k = 0; k < n; ++k) {
        s += std::string(texOps[k % 3]) + " r" + std::to_string(k % 10) + masks[k % 6] + ", v" + std::to_string(k % 2) +
             swizzles[k % 6] + ", s" + std::to_string(k % 4) + "\n";
        s += "mov_sat r" + std::to_string((k + 1) % 10) + ", c" + std::to_string(k) + swizzles[(i + k) % 6] + "\n";
      }
      s += "mov oC0, r0\n";
    }
    out.push_back(AssembleShader(s));
  }
  return out;
}

void BM_ParseAndEmit(benchmark::State& state) {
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
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ParseAndEmit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
