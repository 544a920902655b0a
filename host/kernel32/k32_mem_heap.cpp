// The guest heaps: size classes, arenas, free lists, large blocks and the record of large objects.
#include "host/kernel32/k32_mem.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/core.h"

namespace qelt::host {
namespace {

// Heaps are only appended and live until the process ends, so a handle or a header's heap id resolves
// with one atomic load; the heap-list lock serialises appends. Ids beyond kMaxHeaps would give handles past
// 32 bits.
constexpr u32 kMaxHeaps = ((0xFFFFFFFFu - kHeapHandleBase) >> 12) + 1;
std::mutex g_heaps_mu;
std::atomic<u32> g_heap_count{0};
std::atomic<HeapImpl*> g_heaps[kMaxHeaps];

std::atomic<bool> g_track_on{false};
std::mutex g_tracked_mu;
std::vector<u32> g_tracked;

std::atomic<u32> g_double_frees{0};

constexpr u32 kTrackMin = 3920;
constexpr u32 kTrackMax = 262144;
constexpr u32 kDoubleFreeLogLimit = 20;

std::atomic_ref<u32> magic_of(u32 header) {
  return std::atomic_ref<u32>(*reinterpret_cast<u32*>(guest(header + 12)));
}

// The magic is read atomically, as racing frees change it.
HeapBlockHeader read_header(u32 header) {
  HeapBlockHeader h;
  std::memcpy(&h, guest(header), 12);
  if (header % 4 == 0)
    h.magic = magic_of(header).load(std::memory_order_acquire);
  else
    std::memcpy(&h.magic, guest(header + 12), 4);
  return h;
}

void write_header(u32 header, u32 size, u32 bin, u32 heap) {
  HeapBlockHeader h{size, bin, heap, 0};
  std::memcpy(guest(header), &h, 12);
  magic_of(header).store(kLiveMagic, std::memory_order_release);
}

HeapImpl* heap_by_id(u32 id) {
  return id < g_heap_count.load(std::memory_order_acquire) ? g_heaps[id].load(std::memory_order_relaxed) : nullptr;
}

void note_double_free(u32 addr) {
  if (g_double_frees.fetch_add(1, std::memory_order_relaxed) < kDoubleFreeLogLimit)
    logf("[heap] DOUBLE FREE of %08x", addr);
}

void track(u32 addr, u32 size) {
  if (addr == 0 || size < kTrackMin || size > kTrackMax || !g_track_on.load(std::memory_order_acquire)) return;
  std::lock_guard lock(g_tracked_mu);
  g_tracked.push_back(addr);
}

u32 alloc_large(HeapImpl* heap, u32 size) {
  u64 span = (u64(size) + kHeaderBytes + 4095) & ~u64(4095);
  u32 base = g_host->valloc(0, span, false, 4096);
  if (base == 0) return 0;
  write_header(base, size, kLargeBin, heap->id);
  return base + kHeaderBytes;
}

// Header address of the last freed block of `bin`, or 0 when its free list is empty.
u32 pop_freed(HeapImpl* heap, u32 bin) {
  std::lock_guard lock(heap->free_lists[bin].lock);
  auto& free_list = heap->free_lists[bin];
  if (free_list.empty()) return 0;
  u32 header = free_list.back();
  free_list.pop_back();
  return header;
}

void push_freed(HeapImpl* heap, u32 bin, u32 header) {
  std::lock_guard lock(heap->free_lists[bin].lock);
  heap->free_lists[bin].push_back(header);
}

// Header address of a block of fresh arena space for `bin`; 0 when no arena can be had.
u32 carve(HeapImpl* heap, u32 bin) {
  std::lock_guard lock(heap->mu);
  u32 need = heap_class_of(bin) + kHeaderBytes;
  if (heap->limit != 0 && u64(heap->cursor) + need <= heap->limit) {
    u32 header = heap->cursor;
    heap->cursor += need;
    return header;
  }
  u32 arena_bytes = std::max((need + 0xFFFFu) & ~0xFFFFu, kArenaBytes);
  u32 base = g_host->valloc(0, arena_bytes, false, 0x10000);
  if (base == 0) return 0;
  heap->arenas.push_back(base);
  heap->cursor = base + need;
  heap->limit = base + arena_bytes;
  return base;
}

}  // namespace

u32 heap_create() {
  std::lock_guard lock(g_heaps_mu);
  u32 id = g_heap_count.load(std::memory_order_relaxed);
  if (id == kMaxHeaps) return 0;
  auto* heap = new HeapImpl;
  heap->id = id;
  g_heaps[id].store(heap, std::memory_order_relaxed);
  g_heap_count.store(id + 1, std::memory_order_release);
  return kHeapHandleBase + 0x1000 * id;
}

HeapImpl* heap_of_handle(u32 handle) {
  if (handle < kHeapHandleBase) return nullptr;
  return heap_by_id((handle - kHeapHandleBase) >> 12);
}

// A block taken from a free list or an arena belongs to the caller alone, so its header and contents are
// written after the lock is released.
u32 hp_alloc(HeapImpl* heap, u32 size, u32 flags) {
  u32 bin = heap_bin_of(size);
  u32 addr;
  if (bin == kLargeBin) {
    addr = alloc_large(heap, size);  // a fresh region is already zero
  } else {
    u32 header = pop_freed(heap, bin);
    if (header == 0) header = carve(heap, bin);
    if (header == 0) return 0;
    write_header(header, size, bin, heap->id);
    addr = header + kHeaderBytes;
    if (flags & HEAP_ZERO_MEMORY) std::memset(guest(addr), 0, heap_class_of(bin));
  }
  track(addr, size);
  return addr;
}

bool hp_free(u32 addr) {
  if (addr == 0) return true;
  if (addr % kHeaderBytes != 0) return false;  // every block address is 16-byte aligned
  u32 header = addr - kHeaderBytes;
  auto magic = magic_of(header);
  u32 seen = magic.load(std::memory_order_acquire);
  if (seen == kFreeMagic) {
    note_double_free(addr);
    return true;
  }
  if (seen != kLiveMagic) return false;
  HeapBlockHeader h = read_header(header);
  bool large = h.bin == kLargeBin;
  // A small block must name a used bin and end inside the window.
  if (!large && (h.bin == 0 || h.bin > kBins || u64(addr) + heap_class_of(h.bin) > (u64(1) << 32))) return false;
  HeapImpl* heap = heap_by_id(h.heap);
  if (heap == nullptr) return false;
  // Of racing frees of one block only the first changes its magic; the others find it freed. A small block
  // is its freer's alone until it is on its free list, so it is cleared outside the bin lock.
  if (!magic.compare_exchange_strong(seen, large ? 0 : kFreeMagic, std::memory_order_acq_rel)) {
    note_double_free(addr);
    return true;
  }
  if (large) return g_host->vfree(header);
  std::memset(guest(addr), 0, heap_class_of(h.bin));
  push_freed(heap, h.bin, header);
  return true;
}

void heap_empty(HeapImpl* heap) {
  std::lock_guard lock(heap->mu);
  for (u32 base : heap->arenas) g_host->vfree(base);
  heap->arenas.clear();
  heap->cursor = 0;
  heap->limit = 0;
  for (u32 bin = 1; bin <= kBins; ++bin) {
    std::lock_guard bin_lock(heap->free_lists[bin].lock);
    heap->free_lists[bin].clear();
  }
}

HeapBlockHeader heap_block_header(u32 addr) { return read_header(addr - kHeaderBytes); }

bool hp_is_live(u32 addr) {
  return addr != 0 && addr % kHeaderBytes == 0 &&
         magic_of(addr - kHeaderBytes).load(std::memory_order_acquire) == kLiveMagic;
}

u32 heap_double_frees() { return g_double_frees.load(std::memory_order_relaxed); }

u32 hp_alloc_default(u32 size) {
  HeapImpl* process_heap = heap_by_id(0);
  return process_heap != nullptr ? hp_alloc(process_heap, size, HEAP_ZERO_MEMORY) : 0;
}

bool hp_free_default(u32 addr) { return hp_free(addr); }

u32 guest_strdup(const std::string& s) {
  if (s.size() >= 0xFFFFFFFF) return 0;
  u32 addr = hp_alloc_default(u32(s.size() + 1));
  if (addr != 0) std::memcpy(g_host->base + addr, s.c_str(), s.size() + 1);
  return addr;
}

void hp_track_large_objects() { g_track_on.store(true, std::memory_order_release); }

std::vector<u32> hp_live_tracked() {
  std::lock_guard lock(g_tracked_mu);
  std::erase_if(g_tracked, [](u32 addr) { return !hp_is_live(addr); });
  std::sort(g_tracked.begin(), g_tracked.end());
  g_tracked.erase(std::unique(g_tracked.begin(), g_tracked.end()), g_tracked.end());
  return g_tracked;
}

}  // namespace qelt::host
