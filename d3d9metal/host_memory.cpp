/*
 * Hands out memory through installable hooks, with the C library as fallback, and builds GPU
 * buffers over it. The hooks are read anew at each call, so a block goes to whichever free
 * function is set when it is released; changing them while blocks are live would mismatch the two.
 */
#include "d3d9metal/host_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace d3d9metal {

namespace {

std::atomic<HostAllocateFn> gAllocate{nullptr};
std::atomic<HostFreeFn> gFree{nullptr};

constexpr u64 kSharedPage = 16384;

}  // namespace

void SetHostAllocator(HostAllocateFn allocate, HostFreeFn free) {
  gAllocate.store(allocate);
  gFree.store(free);
}

void* HostAlloc(size_t size, size_t alignment) {
  if (HostAllocateFn allocate = gAllocate.load()) return allocate(size, alignment);
  void* memory = nullptr;
  // posix_memalign needs an alignment of at least a pointer's size, hence the minimum of 8.
  if (posix_memalign(&memory, std::max<size_t>(alignment, 8), size) != 0) return nullptr;
  return memory;
}

void HostFree(void* pointer) {
  if (!pointer) return;
  if (HostFreeFn free_hook = gFree.load()) {
    free_hook(pointer);
  } else {
    std::free(pointer);
  }
}

std::shared_ptr<plat::gpu::Buffer> NewSharedBuffer(plat::gpu::Device& device, u64 length, bool writeCombined) {
  length = std::max<u64>(length, 16);
  if (HostAllocateFn allocate = gAllocate.load()) {
    // A no-copy buffer needs whole pages: 20000 bytes become 32768.
    const u64 rounded = (length + kSharedPage - 1) / kSharedPage * kSharedPage;
    void* memory = allocate(rounded, kSharedPage);
    if (!memory) return nullptr;
    std::memset(memory, 0, rounded);
    auto buffer = device.newBufferWithBytesNoCopy(memory, rounded, plat::gpu::ResourceStorageModeShared,
                                                  [](void* p, uint64_t) { HostFree(p); });
    // No buffer took ownership, so the block is released here.
    if (!buffer) HostFree(memory);
    return buffer;
  }
  return device.newBufferWithLength(length, writeCombined ? u64{plat::gpu::ResourceCPUCacheModeWriteCombined} : u64{0});
}

}  // namespace d3d9metal
