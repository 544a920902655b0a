// replaceRegion of a 1024x1024 BGRA8 level through the GPU thread to completion, against glTextureSubImage2D
// and glFinish on a context of the benchmark's own; and the round trip of an empty command buffer.
#include "plat/gpu.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <vector>

#include "bench/own_gl_context.h"

namespace {

using namespace plat::gpu;

// Times two ways to upload the same 4 MiB (1024 * 1024 * 4 bytes), so the byte rates can be
// compared directly. The layer's path ends each iteration with a commit and a wait, the plain GL
// path with glFinish, so submission alone never ends an iteration. The empty command buffer shows
// how much of the first path is the round trip itself.
constexpr uint64_t kSize = 1024;

// The cast keeps the low byte, so i = 20 gives 260 and stores 4; the pattern repeats after 256
// bytes.
std::vector<uint8_t> level_bytes() {
  std::vector<uint8_t> bytes(kSize * kSize * 4);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 13);
  return bytes;
}

void BM_ReplaceRegionToCompletion(benchmark::State& state) {
  auto device = CreateSystemDefaultDevice();
  auto queue = device->newCommandQueue();
  TextureDescriptor d;
  d.pixelFormat = PixelFormat::BGRA8Unorm;
  d.width = d.height = kSize;
  auto texture = device->newTextureWithDescriptor(d);
  const std::vector<uint8_t> bytes = level_bytes();
  for (auto _ : state) {
    texture->replaceRegion(RegionMake2D(0, 0, kSize, kSize), 0, bytes.data(), kSize * 4);
    auto cb = queue->commandBuffer();  // served before it runs
    cb->commit();
    cb->waitUntilCompleted();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
// Wall time, because this thread mostly waits and its own CPU time would leave out the work done
// elsewhere.
BENCHMARK(BM_ReplaceRegionToCompletion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureSubImageAndFinish(benchmark::State& state) {
  OwnGlContext own;
  GLuint texture = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, GL_RGBA8, kSize, kSize);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const std::vector<uint8_t> bytes = level_bytes();
  for (auto _ : state) {
    // GL has no BGRA8 storage format, so the texture is RGBA8 and the channel order is stated here
    // for the source bytes.
    glTextureSubImage2D(texture, 0, 0, 0, kSize, kSize, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    glFinish();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  glDeleteTextures(1, &texture);
}
BENCHMARK(BM_TextureSubImageAndFinish)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyCommandBuffer(benchmark::State& state) {
  auto queue = CreateSystemDefaultDevice()->newCommandQueue();
  for (auto _ : state) {
    auto cb = queue->commandBuffer();
    cb->commit();
    cb->waitUntilCompleted();
  }
}
BENCHMARK(BM_EmptyCommandBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
