// 10,000 identical small draws recorded on a render encoder and replayed on the GPU thread, against the same
// glDrawArrays loop on a context of the benchmark's own. One run each; compare the time per draw.
#include "plat/gpu.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>

#include "bench/own_gl_context.h"

namespace {

using namespace plat::gpu;

constexpr int kDraws = 10000;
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

GLuint shader(GLenum kind, const char* text) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  return s;
}

void BM_GlDrawArraysLoop(benchmark::State& state) {
  OwnGlContext own;
  const GLuint program = glCreateProgram();
  const GLuint vs = shader(GL_VERTEX_SHADER,
                           "#version 450 core\nlayout(location = 0) in vec2 p;\n"
                           "void main() { gl_Position = vec4(p, 0.5, 1.0); }\n");
  const GLuint fs = shader(GL_FRAGMENT_SHADER,
                           "#version 450 core\nlayout(location = 0) out vec4 c;\n"
                           "void main() { c = vec4(1.0, 0.5, 0.25, 1.0); }\n");
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLuint texture = 0, framebuffer = 0, buffer = 0, vertex_array = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &texture);
  glTextureStorage2D(texture, 1, GL_RGBA8, kSize, kSize);
  glCreateFramebuffers(1, &framebuffer);
  glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
  glCreateBuffers(1, &buffer);
  glNamedBufferData(buffer, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
  glCreateVertexArrays(1, &vertex_array);
  glVertexArrayAttribFormat(vertex_array, 0, 2, GL_FLOAT, GL_FALSE, 0);
  glVertexArrayAttribBinding(vertex_array, 0, 0);
  glEnableVertexArrayAttrib(vertex_array, 0);
  glVertexArrayVertexBuffer(vertex_array, 0, buffer, 0, 8);
  for (auto _ : state) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, kSize, kSize);
    const GLfloat clear[4] = {0, 0, 0, 1};
    glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, clear);
    glUseProgram(program);
    glBindVertexArray(vertex_array);
    for (int i = 0; i < kDraws; i++) glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_GlDrawArraysLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
