// IDirect3DVertexDeclaration9: the guest's vertex elements and their hash for pipeline keys.
#pragma once
#include <atomic>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "recomp/types.h"

namespace d3d9metal {

class Device;

class VertexDecl final : public Stub_IDirect3DVertexDeclaration9 {
 public:
  // The elements before the first whose Stream is 0xFF (the end marker).
  VertexDecl(Device* device, const D3DVERTEXELEMENT9* elements);
  ULONG AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  // Without an array the count needed (elements and end marker); with one, as many elements as the count
  // passed holds before the marker, and the marker when it fits.
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

  Device* device;
  std::atomic<i32> refs{1};
  std::vector<D3DVERTEXELEMENT9> elements;
  u64 hash;

 private:
  ~VertexDecl() = default;
};

}  // namespace d3d9metal
