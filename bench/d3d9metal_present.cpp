// Present of a 1280x720 back buffer into a headless layer of that size, against one textured triangle of that
// size drawn with raw GL and glFinish on a context of the benchmark's own. One run each; each waits for the GPU.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "bench/own_gl_context.h"
#include "bench/renderer_bench.h"
#include "d3d9metal/device.h"
#include "d3d9metal/renderer_settings.h"

namespace {

using namespace d3d9metal;

constexpr UINT kWidth = 1280, kHeight = 720;
// The benchmarks run a single iteration, so the frames are repeated inside it and reported as
// items.
constexpr int kFrames = 200;

void BM_Present(benchmark::State& state) {
  SetCacheDir("/tmp/d3d9metal-bench-cache");
  auto layer = plat::gpu::MetalLayer::layer();
  // The drawable has the size of the back buffer, so the present has nothing to scale.
  layer->setDrawableSize(kWidth, kHeight);
  // The resolver ignores the window it is given, so the null window passed to DeviceCreate still
  // leads to this layer.
  SetWindowResolver([layer](void*) { return layer; });
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  IDirect3DDevice9* device = nullptr;
  if (DeviceCreate(nullptr, 0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device) != D3D_OK) {
    state.SkipWithError("no device");
    return;
  }
  auto& queue = *static_cast<Device*>(device)->queue;
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1, 0);
  device->Present(nullptr, nullptr, nullptr, nullptr);  // the present pipeline is made outside the timing
  // Waits for the warm-up frame too, so that its GPU work does not run on into the timed loop.
  renderer_bench::WaitForGpu(queue);
  for (auto _ : state)
    for (int i = 0; i < kFrames; i++) {
      device->Present(nullptr, nullptr, nullptr, nullptr);
      // A wait after each present keeps frames from overlapping; the result is the full time of
      // one frame, not the rate of a filled pipeline.
      renderer_bench::WaitForGpu(queue);
    }
  state.SetItemsProcessed(state.iterations() * kFrames);
  device->Release();
  // Devices opened later in the process must not get this benchmark's layer.
  SetWindowResolver(nullptr);
}
BENCHMARK(BM_Present)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_GlTexturedTriangle(benchmark::State& state) {
  // Declared first because the GL calls below need its context, which has to last until the
  // function ends.
  OwnGlContext own;
  // The vertex shader makes its positions from gl_VertexID. Ids 0, 1 and 2 give p = (0,0), (2,0)
  // and (0,2), which become (-1,1), (3,1) and (-1,-3). This one triangle covers the whole
  // viewport, with uv from 0 to 1 inside it.
  const GLuint program = LinkedProgram(
      "#version 450 core\nout vec2 uv;\n"
      "void main() { vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2); uv = p;\n"
      "  gl_Position = vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0); }\n",
      "#version 450 core\nlayout(binding = 0) uniform sampler2D t;\nin vec2 uv;\n"
      "layout(location = 0) out vec4 c;\nvoid main() { c = textureLod(t, uv, 0.0); }\n");
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4, 0x80);
  GLuint source = 0, target = 0, framebuffer = 0, sampler = 0, vertex_array = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &source);
  glTextureStorage2D(source, 1, GL_RGBA8, kWidth, kHeight);
  glTextureSubImage2D(source, 0, 0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glCreateTextures(GL_TEXTURE_2D, 1, &target);
  glTextureStorage2D(target, 1, GL_RGBA8, kWidth, kHeight);
  glCreateFramebuffers(1, &framebuffer);
  glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target, 0);
  glCreateSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // It has no attributes, but a core profile context still needs a vertex array object bound to
  // draw.
  glCreateVertexArrays(1, &vertex_array);
  for (auto _ : state)
    for (int i = 0; i < kFrames; i++) {
      // The state is bound again for each frame, so the time includes the binds as well as the
      // clear and the draw.
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
      glViewport(0, 0, kWidth, kHeight);
      const GLfloat black[4] = {0, 0, 0, 1};
      glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, black);
      glUseProgram(program);
      glBindTextureUnit(0, source);
      glBindSampler(0, sampler);
      glBindVertexArray(vertex_array);
      glDrawArrays(GL_TRIANGLES, 0, 3);
      // The counterpart of WaitForGpu in the other benchmark: each frame is complete before the
      // next starts.
      glFinish();
    }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_GlTexturedTriangle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
