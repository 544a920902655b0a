// Memory the guest may touch (lock memory, system-memory surfaces, buffer contents) and the GPU buffers over
// it. The binding installs an allocator whose blocks lie in the guest's address space; without one the C
// library's memory serves (host use and tests).
#pragma once
#include <cstddef>
#include <memory>

#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

using HostAllocateFn = void* (*)(size_t size, size_t alignment);
using HostFreeFn = void (*)(void* pointer);

// Either may be null: that half falls back to the C library.
void SetHostAllocator(HostAllocateFn allocate, HostFreeFn free);
// Null when no memory is left.
void* HostAlloc(size_t size, size_t alignment);
void HostFree(void* pointer);
// A shared buffer of at least max(length, 16) bytes. With an allocator installed: zeroed allocator memory in
// whole 16 KiB pages, returned through the free hook after the GPU's last use, or nil when the allocator has
// none (memory outside the guest's reach would be useless to it). Without one: a buffer of the GPU layer's
// own, write-combined when asked.
std::shared_ptr<plat::gpu::Buffer> NewSharedBuffer(plat::gpu::Device& device, u64 length, bool writeCombined);

}  // namespace d3d9metal
