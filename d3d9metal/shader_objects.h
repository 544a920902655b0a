// IDirect3DVertexShader9 and IDirect3DPixelShader9: the guest's token stream, copied at creation, and what
// parsing it found.
#pragma once
#include <atomic>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/shader_info.h"
#include "recomp/types.h"

namespace d3d9metal {

class Device;

// Copies one token stream: the version token, then instructions and comments by their lengths up to the end
// token, or up to token index 0xFFFFF without one.
void ScanTokens(const u32* tokens, std::vector<u32>& out);

struct ShaderBase {
  // Parses tokens; a stream that does not parse is kept and reported once per kind (warnKey, message).
  ShaderBase(std::vector<u32> tokens, const char* warnKey, const char* message);

  std::vector<u32> tokens;
  ShaderInfo info;
  bool ok;
  u64 hash;
};

// GetFunction of both kinds: the stream's byte size without data; the stream when size holds it.
HRESULT CopyFunction(const std::vector<u32>& tokens, void* data, UINT* size);

template <class Self, class Stub>
class ShaderObject : public Stub, public ShaderBase {
 public:
  ShaderObject(Device* device, std::vector<u32> tokens, const char* warnKey, const char* message)
      : ShaderBase(std::move(tokens), warnKey, message), device(device) {}
  ULONG AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
  ULONG Release() override {
    const i32 left = refs.fetch_sub(1) - 1;
    if (left == 0) delete static_cast<Self*>(this);
    return static_cast<ULONG>(left);
  }
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetFunction(void* pData, UINT* pSizeOfData) override { return CopyFunction(tokens, pData, pSizeOfData); }

  Device* device;
  std::atomic<i32> refs{1};
};

class VertexShader final : public ShaderObject<VertexShader, Stub_IDirect3DVertexShader9> {
 public:
  VertexShader(Device* device, std::vector<u32> tokens)
      : ShaderObject(device, std::move(tokens), "vsparse", "vertex shader parse failed: %s") {}
};

class PixelShader final : public ShaderObject<PixelShader, Stub_IDirect3DPixelShader9> {
 public:
  PixelShader(Device* device, std::vector<u32> tokens)
      : ShaderObject(device, std::move(tokens), "psparse", "pixel shader parse failed: %s") {}
};

}  // namespace d3d9metal
