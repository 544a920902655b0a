/*
 * Copies the vertex element list up to its end marker, hashes the copy once and hands it back on
 * request; the last Release deletes the object.
 */
#include "d3d9metal/vertex_decl.h"

#include <algorithm>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"

namespace d3d9metal {

namespace {
constexpr WORD kEndStream = 0xFF;
}

VertexDecl::VertexDecl(Device* device, const D3DVERTEXELEMENT9* list) : device(device) {
  for (; list->Stream != kEndStream; list++) elements.push_back(*list);
  // The raw bytes are hashed in list order, without the end marker.
  hash = Fnv(kFnvSeed, elements.data(), sizeof(D3DVERTEXELEMENT9) * elements.size());
}

ULONG VertexDecl::Release() {
  const i32 left = refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT VertexDecl::GetDevice(IDirect3DDevice9** ppDevice) { return HandOutDevice(device, ppDevice); }

HRESULT VertexDecl::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
  if (!pNumElements) return D3DERR_INVALIDCALL;
  const UINT count = static_cast<UINT>(elements.size());
  // A count of 0 would wrap in the subtraction below. With 3 elements and a count of 3, two are
  // copied without a marker and the count becomes 4.
  if (pElement && *pNumElements > 0) {
    const UINT copied = std::min(count, *pNumElements - 1);
    std::copy_n(elements.begin(), copied, pElement);
    if (*pNumElements >= count + 1) pElement[count] = {kEndStream, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};
  }
  *pNumElements = count + 1;
  return D3D_OK;
}

}  // namespace d3d9metal
