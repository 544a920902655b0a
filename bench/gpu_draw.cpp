// 10,000 identical small draws recorded on a render encoder and replayed on the GPU thread, against the same
// glDrawArrays loop on a context of the benchmark's own. One run each; compare the time per draw.
#include "plat/gpu.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/gl_draw_loop.h"

namespace {

using namespace plat::gpu;

// Measures what recording and replaying add to a draw, beside direct GL calls. Device, pipeline,
// target and vertex buffer are built once, outside the timing; each iteration then records one
// pass, commits it and waits, so recording and replay are both counted. Both benchmarks report
// kDraws items per iteration, which makes their item rates comparable.
constexpr int kDraws = 10000;
// Clip space is 2 wide, so the triangle's legs of 0.1 span 3.2 of the 64 pixels; filling stays
// cheap and the per-draw cost dominates.
constexpr uint64_t kSize = 64;
// A triangle over a few pixels near the top left.
const float kTriangle[6] = {-1, 1, -0.9f, 1, -1, 0.9f};

const char kMsl[] = R"(#include <metal_stdlib>
using namespace metal;
struct VIn { float2 pos [[attribute(0)]]; };
struct VOut { float4 pos [[position]]; };
vertex VOut vs(VIn in [[stage_in]]) { VOut out; out.pos = float4(in.pos, 0.5, 1.0); return out; }
fragment float4 fs(VOut in [[stage_in]]) { return float4(1.0, 0.5, 0.25, 1.0); }
)";

void BM_RecordedDraws(benchmark::State& state) {
  auto device = CreateSystemDefaultDevice();
  auto queue = device->newCommandQueue();
  auto library = device->newLibraryWithSource(kMsl, CompileOptions{}, nullptr);
  RenderPipelineDescriptor d;
  d.vertexFunction = library->newFunctionWithName("vs");
  d.fragmentFunction = library->newFunctionWithName("fs");
  // Attribute 0 is the shader's [[attribute(0)]]: two floats at offset 0 of buffer slot 8. The
  // slot must agree with the layout below and with setVertexBuffer; the stride of 8 is two 4-byte
  // floats.
  d.vertexDescriptor.attributes[0] = {VertexFormat::Float2, 0, 8};
  d.vertexDescriptor.layouts[8].stride = 8;
  d.colorAttachments[0].pixelFormat = PixelFormat::BGRA8Unorm;
  auto pipeline = device->newRenderPipelineStateWithDescriptor(d, nullptr);
  TextureDescriptor td;
  td.pixelFormat = PixelFormat::BGRA8Unorm;
  td.width = td.height = kSize;
  td.usage = TextureUsageRenderTarget;
  RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = device->newTextureWithDescriptor(td);
  // Clearing matches the GL loop, which also clears its target in every iteration.
  pass.colorAttachments[0].loadAction = LoadAction::Clear;
  auto vertices = device->newBufferWithLength(sizeof kTriangle, 0);
  std::memcpy(vertices->contents(), kTriangle, sizeof kTriangle);
  for (auto _ : state) {
    auto cb = queue->commandBuffer();
    auto e = cb->renderCommandEncoderWithDescriptor(pass);
    e->setRenderPipelineState(pipeline);
    e->setVertexBuffer(vertices, 0, 8);
    for (int i = 0; i < kDraws; i++) e->drawPrimitives(PrimitiveType::Triangle, 0, 3);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RecordedDraws)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// With false there is no warm-up draw, so first-use driver work falls inside the single timed run,
// as it does in BM_RecordedDraws.
void BM_GlDrawArraysLoop(benchmark::State& state) { GlDrawArraysLoop(state, kDraws, kSize, kTriangle, false); }
BENCHMARK(BM_GlDrawArraysLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
