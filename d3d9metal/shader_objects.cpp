/*
 * Keeps a shader's token stream and serves it back to the guest. ScanTokens copies the stream at
 * creation, ShaderBase parses and hashes the copy, and CopyFunction later returns it unchanged.
 */
#include "d3d9metal/shader_objects.h"

#include <cstring>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"

namespace d3d9metal {

void ScanTokens(const u32* tokens, std::vector<u32>& out) {
  out.push_back(tokens[0]);
  for (u32 i = 1; i <= 0xFFFFF;) {
    const u32 t = tokens[i];
    if ((t & 0xFFFF) == 0xFFFF) {
      out.push_back(t);
      return;
    }
    // Tokens to copy, the leading one included: 0x02000001 has two operands, so n is 3.
    const u32 n = (t & 0xFFFF) == 0xFFFE ? ((t >> 16) & 0x7FFF) + 1 : ((t >> 24) & 0xF) + 1;
    out.insert(out.end(), tokens + i, tokens + i + n);
    i += n;
  }
}

ShaderBase::ShaderBase(std::vector<u32> tokens_, const char* warnKey, const char* message)
    : tokens(std::move(tokens_)) {
  ok = ParseShader(tokens.data(), tokens.size(), info);
  if (ok) {
    hash = info.hash;
  } else {
    // ParseShader leaves info.hash at 0 on failure, so the same hash is computed here.
    hash = HashTokens(tokens.data(), tokens.size());
    WarnOnce(warnKey, message, info.error.c_str());
  }
}

HRESULT CopyFunction(const std::vector<u32>& tokens, void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(tokens.size() * sizeof(u32));
  // A buffer that is too small fails but still learns the size needed.
  if (data && *size < bytes) {
    *size = bytes;
    return D3DERR_INVALIDCALL;
  }
  if (data) std::memcpy(data, tokens.data(), bytes);
  *size = bytes;
  return D3D_OK;
}

template <class Self, class Stub>
HRESULT ShaderObject<Self, Stub>::GetDevice(IDirect3DDevice9** ppDevice) {
  return HandOutDevice(device, ppDevice);
}
template class ShaderObject<VertexShader, Stub_IDirect3DVertexShader9>;
template class ShaderObject<PixelShader, Stub_IDirect3DPixelShader9>;

}  // namespace d3d9metal
