// MSL libraries: the translator producing its program list (EmitMSL), the rewriting of that list into GLSL,
// and the GL driver compiling and linking the results (one run, Mesa's shader cache off).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "msl_programs.h"
#include "plat/linux/gpu_gl.h"
#include "plat/linux/msl_glsl.h"

namespace {

using plat::gpu::gl::GlslShader;

// Splits the cost of a shader library into three stages, all fed by the same ValidPrograms list:
// producing the MSL, rewriting it to GLSL, and compiling and linking that GLSL. Each later stage
// prepares its input before its timed loop, so the three times don't overlap and can be added up
// for the whole path.
void BM_EmitPrograms(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(d3d9metal::testing::ValidPrograms());
}
BENCHMARK(BM_EmitPrograms)->Unit(benchmark::kMillisecond);

void BM_RewritePrograms(benchmark::State& state) {
  const auto programs = d3d9metal::testing::ValidPrograms();
  std::vector<GlslShader> shaders;
  std::string error;
  for (auto _ : state)
    for (const auto& p : programs)
      if (!plat::gpu::gl::RewriteMsl(p.text, shaders, error)) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_RewritePrograms)->Unit(benchmark::kMillisecond);

void BM_CompileAndLink(benchmark::State& state) {
  // The last argument 0 keeps a value already set in the environment. This must come before the
  // device is created, since the driver may read it while its context is set up.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);  // the driver's compile, not its disk cache
  if (!plat::gpu::CreateSystemDefaultDevice()) return state.SkipWithError("no GL device");
  std::vector<GlslShader> all, one;
  std::string error;
  for (const auto& p : d3d9metal::testing::ValidPrograms()) {
    plat::gpu::gl::RewriteMsl(p.text, one, error);
    all.insert(all.end(), one.begin(), one.end());
  }
  for (auto _ : state) {
    int failed = 0;
    // The lambda holds GL calls, so it is handed to the GPU layer; it captures failed and all by
    // reference, which relies on the call waiting for it to finish.
    plat::gpu::gl::gpu().serve_and_wait([&] {
      for (const GlslShader& s : all) {
        const GLuint shader =
            glCreateShader(s.reflection.stage == plat::gpu::FunctionType::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
        const char* text = s.glsl.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        const GLuint program = glCreateProgram();
        // Each program holds a single stage, vertex or fragment, and is linked on its own as a
        // separable program.
        glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
        glAttachShader(program, shader);
        glLinkProgram(program);
        GLint linked = 0;
        // Asking for the link status makes the driver finish a deferred link. A shader that failed
        // to compile also fails here, so its compile status needs no query.
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        failed += !linked;
        glDeleteProgram(program);
        glDeleteShader(shader);
      }
    });
    if (failed) state.SkipWithError("a program did not link");
  }
}
BENCHMARK(BM_CompileAndLink)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
