// Guest heaps and the kernel32 memory functions (heaps, global and local memory, virtual memory,
// pointer tests, system information and memory status).
#pragma once
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "recomp/types.h"

namespace qelt::host {

// Creates the process heap, then registers the kernel32 memory exports.
void init_k32_mem();

// A zero-filled block of `size` bytes on the process heap; 0 when guest memory is exhausted.
u32 hp_alloc_default(u32 size);
// A zero-terminated copy of s on the guest process heap; 0 when the heap is exhausted.
u32 guest_strdup(const std::string& s);
// Frees a block of any guest heap by its address (exactly hp_free).
bool hp_free_default(u32 addr);
// Starts recording the addresses of blocks of 3920 to 262144 bytes; nothing stops it.
void hp_track_large_objects();
// The recorded blocks that are still live, ascending and without duplicates.
std::vector<u32> hp_live_tracked();

// ---- allocator internals, shared by the kernel32 heap functions and their tests ----

// Layout of the 16-byte header in front of every block, in guest memory.
struct HeapBlockHeader {
  u32 size;   // bytes requested
  u32 bin;    // 1..kBins for arena blocks, kLargeBin for a block in its own region
  u32 heap;   // id of the owning heap
  u32 magic;  // kLiveMagic, kFreeMagic, or 0 while a large block's free is in progress
};

constexpr u32 kHeapHandleBase = 0x00B00000;
constexpr u32 kHeaderBytes = 16;
constexpr u32 kBins = 71;                // used bins 1..71
constexpr u32 kLargeBin = 0xFFFFFFFF;
constexpr u32 kSmallLimit = 131072;      // larger requests get a region of their own
constexpr u32 kArenaBytes = 0x100000;
constexpr u32 kLiveMagic = 0xB10C0000;
constexpr u32 kFreeMagic = 0xB10CDEAD;
constexpr u32 HEAP_ZERO_MEMORY = 0x8;

// Bin of a request of `size` bytes: 1..71, or kLargeBin above kSmallLimit.
constexpr u32 heap_bin_of(u32 size) {
  if (size <= 1024) return size <= 16 ? 1 : (size + 15) / 16;
  if (size > kSmallLimit) return kLargeBin;
  u32 log2_up = 32 - u32(__builtin_clz(size - 1));  // 11 for 1025..2048
  return 54 + log2_up;
}
// Bytes a block of bin 1..71 occupies after its header.
constexpr u32 heap_class_of(u32 bin) { return bin <= 64 ? bin * 16 : 1u << (bin - 54); }

// Guards one bin's free list, held for a push or a pop only: a waiter spins, and yields once the holder
// seems descheduled.
class BinLock {
 public:
  void lock() {
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire);)
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins > 64) std::this_thread::yield();
        __builtin_ia32_pause();
      }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// The header addresses of one bin's freed blocks, used as a stack (push at the end, pop from the end), and
// its lock, on a cache line of their own.
struct alignas(64) FreeList : std::vector<u32> {
  BinLock lock;
};

// One guest heap. Every bin's free list has a lock of its own, so threads that allocate and free in
// different bins never meet; the heap lock is taken only to carve fresh arena space. No bin lock is held
// while the heap lock is taken; emptying the heap takes the bin locks inside the heap lock.
struct HeapImpl {
  u32 id = 0;
  std::mutex mu;                     // guards the three fields below, including an arena's reservation
  std::vector<u32> arenas;           // guest bases, in order of creation
  u32 cursor = 0;                    // first unused byte of the current arena
  u32 limit = 0;                     // end of the current arena
  std::array<FreeList, 256> free_lists;  // indexed by bin; bins 1..kBins are used
};

// Appends a new empty heap and returns its handle.
u32 heap_create();
// The heap a handle names, or null.
HeapImpl* heap_of_handle(u32 handle);
// A block of `size` bytes on `heap`; flags bit HEAP_ZERO_MEMORY zero-fills it. 0 when memory is exhausted.
u32 hp_alloc(HeapImpl* heap, u32 size, u32 flags);
// Frees a block of any heap: true when freed, for 0 and for a second free; false when addr is no block.
bool hp_free(u32 addr);
// Releases every arena of a heap and forgets its free blocks; the heap stays usable.
void heap_empty(HeapImpl* heap);
// The header in front of a block address, read as it stands.
HeapBlockHeader heap_block_header(u32 addr);
// Whether a live block begins at addr.
bool hp_is_live(u32 addr);
// Number of double frees detected in this process.
u32 heap_double_frees();

}  // namespace qelt::host
