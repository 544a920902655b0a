// Draw-state helpers for the pipeline and draw tests: shaders from assembly, declarations from element lists,
// the pipeline of the bound state and a triangle drawn through it on the device's encoder.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "d3d9metal/device.h"
#include "plat/gpu.h"
#include "renderer_kit.h"

namespace renderer_test {

// Shaders passing a position and a D3DCOLOR colour (COLOR0) through, and their vertex.
extern const char kColorVS[];
extern const char kColorPS[];
struct ColorVertex {
  float x, y, z, w;
  D3DCOLOR color;
};
// The bytes of an A8R8G8B8 colour in memory: B, G, R, A.
std::vector<u8> Bgra(D3DCOLOR color);

// Element of stream s at offset, type and usage; the end marker is added by Declare.
D3DVERTEXELEMENT9 Element(WORD stream, WORD offset, BYTE type, BYTE usage, BYTE usageIndex = 0);

// A device fixture with shader, declaration and pipeline helpers; what it makes it releases at the end.
class DrawStateTest : public OpenDeviceTest {
 protected:
  explicit DrawStateTest(UINT width = 8, UINT height = 8) : OpenDeviceTest(width, height) {}
  void TearDown() override;
  // Creates the shader from assembly and binds it.
  IDirect3DVertexShader9* BindVS(const char* text);
  IDirect3DPixelShader9* BindPS(const char* text);
  // The colour shaders and a declaration of ColorVertex, bound.
  void BindColorState();
  // Creates the declaration and binds it.
  IDirect3DVertexDeclaration9* Declare(std::vector<D3DVERTEXELEMENT9> elements);
  // The device's pipeline of the bound state (the fixed-function pixel stage built first when no pixel shader
  // is bound), the reason in *miss.
  std::shared_ptr<plat::gpu::RenderPipelineState> Pipeline(PipelineMiss* miss = nullptr, u64* key = nullptr);
  DrawKeys Keys();
  // In the open pass: pipeline, zeroed uniform blocks, vertices at buffer 8 with stride, three vertices drawn.
  void DrawTriangle(const std::shared_ptr<plat::gpu::RenderPipelineState>& pipeline, const void* vertices,
                    size_t bytes, u32 stride);
  // Pixel (x, y) of the back buffer as B, G, R, A.
  std::vector<u8> BackbufferPixel(u32 x, u32 y);
  // Names of the files in the cache folder's "msl" folder, sorted.
  std::vector<std::string> CacheFiles() const;
  std::string CachePath(u64 key) const;

  IDirect3DVertexShader9* vs_ = nullptr;  // of BindColorState
  IDirect3DPixelShader9* ps_ = nullptr;

 private:
  std::vector<IUnknown*> made_;
};

}  // namespace renderer_test
