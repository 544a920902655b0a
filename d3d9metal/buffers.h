// Vertex and index buffers in shared GPU buffers over guest memory. A discarding lock of a dynamic buffer
// swaps its storage for one the GPU has finished with (or a new one), so the guest never waits.
#pragma once
#include <atomic>
#include <deque>
#include <memory>

#include "d3d9metal/d3d9_stubs.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

class Device;

// Storage given up by a discarding lock, with the frame serial at which it was given up.
struct RetiredBuffer {
  std::shared_ptr<plat::gpu::Buffer> buffer;
  u64 serial;
};

inline constexpr size_t kMaxRetired = 32;

// The storage a discarding lock hands out: the oldest retired buffer once the GPU has completed its frame,
// else a new one; current joins the retired list (at most kMaxRetired, oldest dropped). Keeps current when no
// new storage can be had.
std::shared_ptr<plat::gpu::Buffer> Rename(Device& device, std::shared_ptr<plat::gpu::Buffer> current,
                                          std::deque<RetiredBuffer>& retired, u64 length, bool writeCombined);

// What vertex and index buffers share.
template <class Self, class Stub>
class BufferObject : public Stub {
 public:
  BufferObject(Device* device, std::shared_ptr<plat::gpu::Buffer> buffer, u32 length, DWORD usage, D3DPOOL pool)
      : device(device), buffer(std::move(buffer)), length(length), usage(usage), pool(pool) {}
  ULONG AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
  ULONG Release() override {
    const i32 left = refs.fetch_sub(1) - 1;
    if (left == 0) delete static_cast<Self*>(this);
    return static_cast<ULONG>(left);
  }
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  // The storage itself, offset bytes in; the size is not checked.
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;

  Device* device;
  std::atomic<i32> refs{1};
  std::shared_ptr<plat::gpu::Buffer> buffer;
  u32 length;
  DWORD usage;
  D3DPOOL pool;
  std::deque<RetiredBuffer> retired;
};

class VertexBuffer final : public BufferObject<VertexBuffer, Stub_IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(Device* device, std::shared_ptr<plat::gpu::Buffer> buffer, u32 length, DWORD usage, DWORD fvf,
               D3DPOOL pool)
      : BufferObject(device, std::move(buffer), length, usage, pool), fvf(fvf) {}
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;
  static constexpr bool kWriteCombined = true;  // the CPU only writes vertices

  DWORD fvf;
};

class IndexBuffer final : public BufferObject<IndexBuffer, Stub_IDirect3DIndexBuffer9> {
 public:
  IndexBuffer(Device* device, std::shared_ptr<plat::gpu::Buffer> buffer, u32 length, DWORD usage, D3DFORMAT format,
              D3DPOOL pool)
      : BufferObject(device, std::move(buffer), length, usage, pool), format(format) {}
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
  static constexpr bool kWriteCombined = false;

  D3DFORMAT format;
};

}  // namespace d3d9metal
