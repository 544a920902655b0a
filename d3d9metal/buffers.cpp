/*
 * Gives out the memory behind vertex and index buffers. A discarding lock of a dynamic buffer goes
 * through Rename, which may swap the storage, while other accepted locks return the current one.
 * Lock holds gMutex throughout, so the swap and the retired list change together.
 */
#include "d3d9metal/buffers.h"

#include <mutex>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/host_memory.h"

namespace d3d9metal {

std::shared_ptr<plat::gpu::Buffer> Rename(Device& device, std::shared_ptr<plat::gpu::Buffer> current,
                                          std::deque<RetiredBuffer>& retired, u64 length, bool writeCombined) {
  // Joining the list first guarantees that front() below has an element.
  retired.push_back({current, device.frameSerial});
  if (retired.size() > kMaxRetired) retired.pop_front();
  // With serials 5 and 6 waiting and 5 completed, the buffer of 5 is reused.
  if (retired.front().serial <= device.completedSerial.load()) {
    std::shared_ptr<plat::gpu::Buffer> reused = std::move(retired.front().buffer);
    retired.pop_front();
    return reused;
  }
  std::shared_ptr<plat::gpu::Buffer> fresh = NewSharedBuffer(*device.metalDevice, length, writeCombined);
  // No swap took place, so current must not stay listed for reuse while it is still in use.
  if (!fresh) retired.pop_back();
  return fresh ? fresh : current;
}

template <class Self, class Stub>
HRESULT BufferObject<Self, Stub>::GetDevice(IDirect3DDevice9** ppDevice) {
  return HandOutDevice(device, ppDevice);
}

template <class Self, class Stub>
HRESULT BufferObject<Self, Stub>::Lock(UINT OffsetToLock, UINT, void** ppbData, DWORD Flags) {
  std::lock_guard lock(gMutex);
  // An offset equal to length passes and yields a pointer one past the end.
  if (!ppbData || OffsetToLock > length) return D3DERR_INVALIDCALL;
  if ((Flags & D3DLOCK_DISCARD) && (usage & D3DUSAGE_DYNAMIC))
    buffer = Rename(*device, buffer, retired, length, Self::kWriteCombined);
  *ppbData = static_cast<u8*>(buffer->contents()) + OffsetToLock;
  return D3D_OK;
}

template class BufferObject<VertexBuffer, Stub_IDirect3DVertexBuffer9>;
template class BufferObject<IndexBuffer, Stub_IDirect3DIndexBuffer9>;

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
  return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {format, D3DRTYPE_INDEXBUFFER, usage, pool, length};
  return D3D_OK;
}

}  // namespace d3d9metal
