/*
 * Binds shaders and declarations to the fixture's device, asks the device for the pipeline of that
 * state and draws a triangle through it. BindVS, BindPS and Declare create an object, keep its
 * reference in made_ and leave it bound, so TearDown can release it after unbinding. Pipeline and
 * Keys look at the state bound when they are called, so binding comes first, and DrawTriangle also
 * needs an encoder already open on the device. BackbufferPixel, CacheFiles and CachePath show a
 * test what came out, in the back buffer and in the cache folder.
 */
#include "pipeline_kit.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "d3d9metal/fixed_function.h"
#include "d3d9metal/pipelines.h"
#include "shader_asm.h"

namespace renderer_test {

namespace gpu = plat::gpu;

const char kColorVS[] = R"(
  vs_3_0
  dcl_position v0
  dcl_color0 v1
  dcl_position o0
  dcl_color0 o1
  mov o0, v0
  mov o1, v1
)";
const char kColorPS[] = R"(
  ps_3_0
  dcl_color0 v0
  mov oC0, v0
)";

namespace {
// The sizes of the uniform blocks the translated functions declare (VSU and PSU).
constexpr u64 kVertexUniformBytes = 4432, kPixelUniformBytes = 4496;
}  // namespace

// Shifting puts the low byte first whatever the host's byte order: 0x80402010 gives 10, 20, 40,
// 80.
std::vector<u8> Bgra(D3DCOLOR color) {
  return {static_cast<u8>(color), static_cast<u8>(color >> 8), static_cast<u8>(color >> 16),
          static_cast<u8>(color >> 24)};
}

D3DVERTEXELEMENT9 Element(WORD stream, WORD offset, BYTE type, BYTE usage, BYTE usageIndex) {
  return {stream, offset, type, D3DDECLMETHOD_DEFAULT, usage, usageIndex};
}

// Unbinds before releasing, so no object of made_ is still the device's current one when its
// reference goes. The base class comes last because the device is still used here.
void DrawStateTest::TearDown() {
  if (device) {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(nullptr);
  }
  for (IUnknown* object : made_) object->Release();
  made_.clear();
  OpenDeviceTest::TearDown();
}

// The creation reference stays in made_, so the returned pointer is borrowed: valid until TearDown
// and not for the caller to release.
IDirect3DVertexShader9* DrawStateTest::BindVS(const char* text) {
  const std::vector<u32> tokens = d3d9metal::testing::AssembleShader(text);
  IDirect3DVertexShader9* shader = nullptr;
  EXPECT_EQ(device->CreateVertexShader(tokens.data(), &shader), D3D_OK);
  made_.push_back(shader);
  device->SetVertexShader(shader);
  return shader;
}

IDirect3DPixelShader9* DrawStateTest::BindPS(const char* text) {
  const std::vector<u32> tokens = d3d9metal::testing::AssembleShader(text);
  IDirect3DPixelShader9* shader = nullptr;
  EXPECT_EQ(device->CreatePixelShader(tokens.data(), &shader), D3D_OK);
  made_.push_back(shader);
  device->SetPixelShader(shader);
  return shader;
}

void DrawStateTest::BindColorState() {
  vs_ = BindVS(kColorVS);
  ps_ = BindPS(kColorPS);
  // Offset 16 is where color follows the four floats of ColorVertex.
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION),
           Element(0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR)});
}

// Takes the list by value so the end marker is appended to a private copy.
IDirect3DVertexDeclaration9* DrawStateTest::Declare(std::vector<D3DVERTEXELEMENT9> elements) {
  elements.push_back({0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
  IDirect3DVertexDeclaration9* decl = nullptr;
  EXPECT_EQ(device->CreateVertexDeclaration(elements.data(), &decl), D3D_OK);
  made_.push_back(decl);
  device->SetVertexDeclaration(decl);
  return decl;
}

// The stage state may have changed since the last call, so the fixed-function description is
// rebuilt each time. Locals receive the results, which lets a caller pass null for either output.
std::shared_ptr<gpu::RenderPipelineState> DrawStateTest::Pipeline(PipelineMiss* miss, u64* key) {
  if (!device->ps) BuildFFPixel(device->tss, device->ffStages, device->ffPixel);
  PipelineMiss why = PipelineMiss::kNone;
  u64 pipelineKey = 0;
  auto pipeline = device->pipelineFor(&why, &pipelineKey);
  if (miss) *miss = why;
  if (key) *key = pipelineKey;
  return pipeline;
}

// Expects a key to exist; a test of state without one calls device->drawKeys itself.
DrawKeys DrawStateTest::Keys() {
  if (!device->ps) BuildFFPixel(device->tss, device->ffStages, device->ffPixel);
  DrawKeys keys;
  EXPECT_TRUE(device->drawKeys(&keys));
  return keys;
}

// The vertices are copied, so the caller's memory need not outlive the call. The stride goes in
// with the buffer because the pipeline's vertex layout leaves it dynamic.
void DrawStateTest::DrawTriangle(const std::shared_ptr<gpu::RenderPipelineState>& pipeline, const void* vertices,
                                 size_t bytes, u32 stride) {
  ASSERT_TRUE(device->encoder);
  ASSERT_TRUE(pipeline);
  auto& encoder = *device->encoder;
  auto vsu = device->metalDevice->newBufferWithLength(kVertexUniformBytes, 0);
  auto psu = device->metalDevice->newBufferWithLength(kPixelUniformBytes, 0);
  auto buffer = device->metalDevice->newBufferWithLength(bytes, 0);
  std::memcpy(buffer->contents(), vertices, bytes);
  encoder.setRenderPipelineState(pipeline);
  encoder.setVertexBuffer(vsu, 0, 0);
  encoder.setFragmentBuffer(psu, 0, 0);
  encoder.setVertexBuffer(buffer, 0, stride, 8);
  encoder.drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
}

// Rows are tightly packed at four bytes a pixel: (2, 2) of an 8 wide target starts at byte (2 * 8
// + 2) * 4 = 72. A position outside gives an empty vector, so check the size before indexing.
std::vector<u8> DrawStateTest::BackbufferPixel(u32 x, u32 y) {
  std::vector<u8> bytes;
  u32 width = 0, height = 0;
  EXPECT_TRUE(ReadBackbuffer(device, &bytes, &width, &height));
  if (x >= width || y >= height) return {};
  const size_t at = (size_t{y} * width + x) * 4;
  return {bytes.begin() + at, bytes.begin() + at + 4};
}

std::vector<std::string> DrawStateTest::CacheFiles() const {
  std::vector<std::string> names;
  // With the error code a folder that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(cache / "msl", ec))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string DrawStateTest::CachePath(u64 key) const { return cache / ("msl/" + Hex(key) + ".msl"); }

}  // namespace renderer_test
