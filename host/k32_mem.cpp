/*
 * Serves the guest's heap, global, local and virtual memory calls from regions taken with
 * g_host->valloc. A small request goes through take_block, which reuses a freed block of its bin
 * or cuts one from the heap's arena; a large one gets a region of its own. Both kinds carry a
 * header in front of the block, from which hp_free learns the size, bin and heap. The header's
 * magic word tells live from freed and orders access between threads. init_k32_mem has to run
 * before another heap is created, because heap 0 is the process heap.
 */
#include "host/k32_mem.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/core.h"

namespace qelt::host {
namespace {

// ---- guest heap allocator ----

// Heaps are only appended and live until the process ends, so a handle or a header's heap id resolves
// with one atomic load; the heap-list lock serialises appends. Ids beyond kMaxHeaps would give handles past
// 32 bits.
constexpr u32 kMaxHeaps = ((0xFFFFFFFFu - kHeapHandleBase) >> 12) + 1;
std::mutex g_heaps_mu;
std::atomic<u32> g_heap_count{0};
std::atomic<HeapImpl*> g_heaps[kMaxHeaps];

std::atomic<bool> g_track_on{false};
std::mutex g_tracked_mu;
// Block addresses in order of allocation, guarded by g_tracked_mu. Freed blocks and repeated
// addresses stay in it until hp_live_tracked prunes them.
std::vector<u32> g_tracked;

std::atomic<u32> g_double_frees{0};

// Both bounds are inclusive and apply to the requested size, so 3920 and 262144 are tracked while
// 3919 is not.
constexpr u32 kTrackMin = 3920;
constexpr u32 kTrackMax = 262144;
constexpr u32 kDoubleFreeLogLimit = 20;

u8* guest(u32 addr) { return g_host->base + u64(addr); }

// The magic word is the last of the header's four words. The atomic access needs a 4-byte aligned
// address, so callers check the block's alignment first.
std::atomic_ref<u32> magic_of(u32 header) {
  return std::atomic_ref<u32>(*reinterpret_cast<u32*>(guest(header + 12)));
}

// A plain copy, so read the magic with acquire and find it live before using the other fields.
HeapBlockHeader read_header(u32 header) {
  HeapBlockHeader h;
  std::memcpy(&h, guest(header), sizeof h);
  return h;
}

// The first 12 bytes are written plainly and the magic last, with release. A thread that sees
// kLiveMagic therefore also sees the size, bin and heap that belong to it.
void write_header(u32 header, u32 size, u32 bin, u32 heap) {
  HeapBlockHeader h{size, bin, heap, 0};
  std::memcpy(guest(header), &h, 12);
  magic_of(header).store(kLiveMagic, std::memory_order_release);
}

// The acquire load of the count pairs with the release store in heap_create, so a slot below the
// count already holds its pointer and can be read relaxed. An id at or past the count gives null.
HeapImpl* heap_by_id(u32 id) {
  return id < g_heap_count.load(std::memory_order_acquire) ? g_heaps[id].load(std::memory_order_relaxed) : nullptr;
}

// fetch_add returns the earlier count, so the first 20 double frees are logged and later ones are
// only counted.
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
  // Header and size are rounded up to whole pages: 100000 bytes plus 16 give 100016, hence 102400.
  // The sum is 64-bit because a size near 4 GiB would wrap to a tiny span in 32 bits.
  u64 span = (u64(size) + kHeaderBytes + 4095) & ~u64(4095);
  u32 base = g_host->valloc(0, span, false, 4096);
  if (base == 0) return 0;
  write_header(base, size, kLargeBin, heap->id);
  return base + kHeaderBytes;
}

// Header address of a block of bin `bin`: the last one freed, else fresh arena space; 0 when no arena can
// be had.
u32 take_block(HeapImpl* heap, u32 bin) {
  std::lock_guard lock(heap->mu);
  auto& free_list = heap->free_lists[bin];
  if (!free_list.empty()) {
    u32 header = free_list.back();
    free_list.pop_back();
    return header;
  }
  u32 need = heap_class_of(bin) + kHeaderBytes;
  // The limit is 0 after heap_empty, which sends the next request to a new arena. The sum is
  // widened so that a cursor near 4 GiB cannot wrap and seem to fit.
  if (heap->limit != 0 && u64(heap->cursor) + need <= heap->limit) {
    u32 header = heap->cursor;
    heap->cursor += need;
    return header;
  }
  // The arena is rounded up to 64 KiB and is at least kArenaBytes: a need of 70000 rounds to
  // 131072 before the comparison. What remains of the previous arena is not used again until
  // heap_empty releases it.
  u32 arena_bytes = std::max((need + 0xFFFFu) & ~0xFFFFu, kArenaBytes);
  u32 base = g_host->valloc(0, arena_bytes, false, 0x10000);
  if (base == 0) return 0;
  heap->arenas.push_back(base);
  // The new arena's first block is handed out at once, so the cursor starts behind it.
  heap->cursor = base + need;
  heap->limit = base + arena_bytes;
  return base;
}

}  // namespace

// Returns the handle of a new heap, or 0 when all ids are taken. Handles lie 0x1000 apart, so id 3
// gives kHeapHandleBase + 0x3000.
u32 heap_create() {
  std::lock_guard lock(g_heaps_mu);
  u32 id = g_heap_count.load(std::memory_order_relaxed);
  if (id == kMaxHeaps) return 0;
  auto* heap = new HeapImpl;
  heap->id = id;
  // The pointer is stored before the count is raised; in the other order heap_by_id could accept
  // the id and read an empty slot.
  g_heaps[id].store(heap, std::memory_order_relaxed);
  g_heap_count.store(id + 1, std::memory_order_release);
  return kHeapHandleBase + 0x1000 * id;
}

// The low 12 bits of the offset are dropped, so kHeapHandleBase + 0x1234 also resolves to heap 1.
HeapImpl* heap_of_handle(u32 handle) {
  if (handle < kHeapHandleBase) return nullptr;
  return heap_by_id((handle - kHeapHandleBase) >> 12);
}

// A block taken from a free list or an arena belongs to the caller alone, so its header and contents are
// written after the heap lock is released.
u32 hp_alloc(HeapImpl* heap, u32 size, u32 flags) {
  u32 bin = heap_bin_of(size);
  u32 addr;
  if (bin == kLargeBin) {
    addr = alloc_large(heap, size);  // a fresh region is already zero
  } else {
    u32 header = take_block(heap, bin);
    if (header == 0) return 0;
    write_header(header, size, bin, heap->id);
    addr = header + kHeaderBytes;
    // The whole class is cleared, not only the requested bytes. Without the flag the contents are
    // left as they were found.
    if (flags & HEAP_ZERO_MEMORY) std::memset(guest(addr), 0, heap_class_of(bin));
  }
  track(addr, size);
  return addr;
}

// Needs no heap handle, since the header names the heap. Null and an already freed block count as
// success; a misaligned address or a header without a known magic gives false.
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
  if (large) {  // of racing frees of one large block, only one releases its region
    // The magic is cleared before the region is released, as the header lies inside that region.
    if (!magic.compare_exchange_strong(seen, 0, std::memory_order_acq_rel)) {
      note_double_free(addr);
      return true;
    }
    return g_host->vfree(header);
  }
  {
    // Racing frees of one small block meet under the heap lock: the first frees it, the others find it freed.
    std::lock_guard lock(heap->mu);
    // The first look at the magic was made without the lock, so another free may have finished
    // since then.
    if (magic.load(std::memory_order_relaxed) == kLiveMagic) {
      // The block is cleared and marked freed before it joins the free list. take_block needs the
      // same lock, so it cannot hand the block out halfway through.
      std::memset(guest(addr), 0, heap_class_of(h.bin));
      magic.store(kFreeMagic, std::memory_order_release);
      heap->free_lists[h.bin].push_back(header);
      return true;
    }
  }
  note_double_free(addr);
  return true;
}

// Releases the arenas and the small blocks in them; large blocks have regions of their own and
// stay. The free lists must be emptied too, as their headers point into released arenas. The
// HeapImpl remains, so its handle still resolves and a later allocation starts a new arena.
void heap_empty(HeapImpl* heap) {
  std::lock_guard lock(heap->mu);
  for (u32 base : heap->arenas) g_host->vfree(base);
  heap->arenas.clear();
  heap->cursor = 0;
  heap->limit = 0;
  for (auto& list : heap->free_lists) list.clear();
}

u32 heap_double_frees() { return g_double_frees.load(std::memory_order_relaxed); }

// Zeroed memory from the process heap, or 0 while that heap does not exist yet.
u32 hp_alloc_default(u32 size) {
  HeapImpl* process_heap = heap_by_id(0);
  return process_heap != nullptr ? hp_alloc(process_heap, size, HEAP_ZERO_MEMORY) : 0;
}

bool hp_free_default(u32 addr) { return hp_free(addr); }

// Blocks allocated before this call are not tracked.
void hp_track_large_objects() { g_track_on.store(true, std::memory_order_release); }

// Drops the blocks that are no longer live, then returns a sorted copy of the rest. An address
// freed and allocated again is recorded twice, which the unique step reduces to one.
std::vector<u32> hp_live_tracked() {
  std::lock_guard lock(g_tracked_mu);
  std::erase_if(g_tracked, [](u32 addr) {
    return magic_of(addr - kHeaderBytes).load(std::memory_order_acquire) != kLiveMagic;
  });
  std::sort(g_tracked.begin(), g_tracked.end());
  g_tracked.erase(std::unique(g_tracked.begin(), g_tracked.end()), g_tracked.end());
  return g_tracked;
}

}  // namespace qelt::host

// ---- kernel32 exports ----

namespace qelt::host {
namespace {

constexpr u32 ERROR_INVALID_HANDLE = 6;
constexpr u32 ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr u32 ERROR_INVALID_PARAMETER = 87;
constexpr u32 ERROR_NO_MORE_ITEMS = 259;
constexpr u32 HEAP_REALLOC_IN_PLACE_ONLY = 0x10;
constexpr u32 MEM_COMMIT = 0x1000;
constexpr u32 MEM_RESERVE = 0x2000;
constexpr u32 MEM_RELEASE = 0x8000;
constexpr u32 MEM_FREE = 0x10000;
constexpr u32 MEM_PRIVATE = 0x20000;
constexpr u32 PAGE_NOACCESS = 1;
constexpr u32 PAGE_READWRITE = 4;
constexpr u32 kPage = 4096;
// One past the last guest address; it does not fit in 32 bits.
constexpr u64 kWindowEnd = u64(1) << 32;

template <class T>
void put(u32 addr, T v) {
  std::memcpy(guest(addr), &v, sizeof v);
}

void put_words(u32 addr, std::initializer_list<u32> words) {
  for (u32 w : words) {
    put(addr, w);
    addr += 4;
  }
}

// Size field of the header in front of a block, read without any check.
u32 size_field(u32 addr) {
  u32 size;
  std::memcpy(&size, guest(addr - kHeaderBytes), sizeof size);
  return size;
}

// Null is ruled out first because subtracting the header size would wrap, and alignment before the
// atomic read that depends on it.
bool is_live_block(u32 addr) {
  return addr != 0 && addr % kHeaderBytes == 0 &&
         magic_of(addr - kHeaderBytes).load(std::memory_order_acquire) == kLiveMagic;
}

void zero_guest(u32 addr, u64 len) { std::memset(guest(addr), 0, std::min(len, kWindowEnd - addr)); }

// Resizes in place when the bin stays the same, otherwise allocates, copies and frees. A large
// block moves even when it shrinks. A null block is refused, not treated as an allocation.
u32 heap_realloc(cpu::Thread& t, u32 handle, u32 flags, u32 mem, u32 bytes) {
  HeapImpl* heap = heap_of_handle(handle);
  if (heap == nullptr || !is_live_block(mem)) {
    set_last_error(t, ERROR_INVALID_PARAMETER);
    return 0;
  }
  HeapBlockHeader h = read_header(mem - kHeaderBytes);
  bool zero = flags & HEAP_ZERO_MEMORY;
  if (h.bin != kLargeBin && h.bin == heap_bin_of(bytes)) {
    put(mem - kHeaderBytes, bytes);
    // h was copied before the size field changed, so h.size is still the old size: growing from
    // 100 to 120 clears the 20 bytes from offset 100.
    if (zero && bytes > h.size) zero_guest(mem + h.size, bytes - h.size);
    return mem;
  }
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) return 0;
  // The zero flag is withheld because the copy overwrites the front anyway; only the part past the
  // old size is cleared below.
  u32 moved = hp_alloc(heap, bytes, flags & ~(HEAP_ZERO_MEMORY | HEAP_REALLOC_IN_PLACE_ONLY));
  // The old block is untouched at this point, so the guest keeps it when the allocation fails.
  if (moved == 0) return 0;
  u64 keep = std::min({u64(bytes), u64(h.size), kWindowEnd - mem});
  std::memcpy(guest(moved), guest(mem), keep);
  if (zero && bytes > h.size) zero_guest(moved + h.size, bytes - h.size);
  // Freed only after the copy, since hp_free clears a small block. It returns to the heap named in
  // its header, which need not be the one passed in.
  hp_free(mem);
  return moved;
}

// An address inside an existing region is returned unchanged, whatever the size and type, so
// committing pages of an earlier reservation succeeds. Reserved and committed memory are not told
// apart.
u32 virtual_alloc(cpu::Thread& t, u32 addr, u32 size, u32 type) {
  if (addr != 0 && g_host->vregion(addr, nullptr, nullptr)) return addr;
  if (!(type & (MEM_COMMIT | MEM_RESERVE))) {
    set_last_error(t, ERROR_INVALID_PARAMETER);
    return 0;
  }
  u32 base = g_host->valloc(addr, size, false, 0x10000);
  if (base == 0) set_last_error(t, ERROR_NOT_ENOUGH_MEMORY);
  return base;
}

u32 virtual_free(cpu::Thread& t, u32 addr, u32 size, u32 type) {
  if (type & MEM_RELEASE) {
    if (g_host->vfree(addr)) return 1;
    set_last_error(t, ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Without MEM_RELEASE the region stays and every page the range touches is zeroed. Address
  // 0x11800 with size 0x1000 covers 0x11000 to 0x13000, two pages. A later commit through
  // virtual_alloc then finds zeros.
  u64 start = addr & ~(kPage - 1);
  u64 end = std::min((u64(addr) + size + kPage - 1) & ~u64(kPage - 1), kWindowEnd);
  if (end > start) g_host->vzero(u32(start), end - start);
  return 1;
}

// The reported size runs from the queried page to the region's end: for a region at 0x20000 of
// 0x10000 bytes, address 0x24010 gives page 0x24000 and size 0xC000. Outside a region one free
// page is reported, so a scan advances page by page.
u32 virtual_query(u32 addr, u32 buffer, u32 length) {
  constexpr u32 kRecordBytes = 28;
  if (length < kRecordBytes) return 0;
  u32 page = addr & ~(kPage - 1);
  u32 base = 0, size = 0;
  if (g_host->vregion(addr, &base, &size))
    put_words(buffer, {page, base, PAGE_READWRITE, base + size - page, MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE});
  else
    put_words(buffer, {page, 0, 0, kPage, MEM_FREE, PAGE_NOACCESS, 0});
  return kRecordBytes;
}

// Tests the first address only; the exports below ignore the length they are given.
u32 is_bad_ptr(u32 addr) { return addr == 0 || !g_host->vregion(addr, nullptr, nullptr); }

// The processor mask 0xFF has one bit for each of the 8 processors reported, and the granularity
// 0x10000 is the alignment virtual_alloc asks for. Keep these pairs in step.
void system_info(u32 out) {
  put_words(out, {0, kPage, 0x00010000, 0x7FFEFFFF, 0xFF, 8, 586, 0x10000, 0x00010601});
}

void memory_status(u32 out) {
  put_words(out, {32, 30, 0x7FFFFFFF, 0x60000000, 0x7FFFFFFF, 0x60000000, 0x7FFE0000, 0x60000000});
}

// The length word at offset 0 belongs to the caller and is left alone. The seven 64-bit values
// fill offsets 8 to 63.
void memory_status_ex(u32 out) {
  put<u32>(out + 4, 30);
  u32 at = out + 8;
  for (u64 v : {0x400000000ull, 0x200000000ull, 0x600000000ull, 0x400000000ull, 0x80000000ull, 0x60000000ull, 0ull}) {
    put(at, v);
    at += 8;
  }
}

}  // namespace

void init_k32_mem() {
  // The first heap gets id 0 and so the handle kHeapHandleBase, which GetProcessHeap returns as a
  // constant.
  heap_create();
  const char* k32 = "kernel32.dll";
  using cpu::Thread;

  def(k32, "GetProcessHeap", [](Thread&) -> u32 { return kHeapHandleBase; });
  def(k32, "HeapCreate", [](Thread&, u32, u32, u32) -> u32 { return heap_create(); });
  def(k32, "HeapDestroy", [](Thread&, u32 handle) -> u32 {
    HeapImpl* heap = heap_of_handle(handle);
    // The process heap cannot be destroyed, as the Global and Local functions and hp_alloc_default
    // draw on it.
    if (heap == nullptr || heap->id == 0) return 0;
    heap_empty(heap);
    return 1;
  });
  def(k32, "HeapAlloc", [](Thread& t, u32 handle, u32 flags, u32 bytes) -> u32 {
    HeapImpl* heap = heap_of_handle(handle);
    if (heap == nullptr) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0;
    }
    u32 addr = hp_alloc(heap, bytes, flags);
    if (addr == 0) set_last_error(t, ERROR_NOT_ENOUGH_MEMORY);
    return addr;
  });
  def(k32, "HeapFree", [](Thread& t, u32, u32, u32 mem) -> u32 {
    if (hp_free(mem)) return 1;
    set_last_error(t, ERROR_INVALID_PARAMETER);
    return 0;
  });
  def(k32, "HeapSize", [](Thread&, u32, u32, u32 mem) -> u32 {
    return is_live_block(mem) ? size_field(mem) : 0xFFFFFFFF;
  });
  def(k32, "HeapReAlloc", [](Thread& t, u32 handle, u32 flags, u32 mem, u32 bytes) -> u32 {
    return heap_realloc(t, handle, flags, mem, bytes);
  });
  def(k32, "HeapValidate", [](Thread&, u32, u32, u32) -> u32 { return 1; });
  def(k32, "HeapCompact", [](Thread&, u32, u32) -> u32 { return 0x10000; });
  def(k32, "HeapLock", [](Thread&, u32) -> u32 { return 1; });
  def(k32, "HeapUnlock", [](Thread&, u32) -> u32 { return 1; });
  // Reports the end of the list on the first call, so a walk ends without an entry.
  def(k32, "HeapWalk", [](Thread& t, u32, u32) -> u32 {
    set_last_error(t, ERROR_NO_MORE_ITEMS);
    return 0;
  });
  def(k32, "HeapSetInformation", [](Thread&, u32, u32, u32, u32) -> u32 { return 1; });
  def(k32, "HeapQueryInformation", [](Thread&, u32, u32, u32, u32, u32) -> u32 { return 0; });

  // The zero-init flag 0x40 shifted right by 3 is 8, which is HEAP_ZERO_MEMORY. The other flags
  // have no effect: a handle is the block's address, so locking returns it unchanged.
  auto global_alloc = [](Thread&, u32 flags, u32 bytes) -> u32 {
    return hp_alloc(heap_by_id(0), bytes, (flags >> 3) & HEAP_ZERO_MEMORY);
  };
  // Success is 0 and failure returns the handle itself, the reverse of HeapFree.
  auto global_free = [](Thread&, u32 mem) -> u32 { return hp_free(mem) ? 0 : mem; };
  auto global_lock = [](Thread&, u32 mem) -> u32 { return mem; };
  auto global_unlock = [](Thread&, u32) -> u32 { return 0; };
  auto global_size = [](Thread&, u32 mem) -> u32 { return mem == 0 ? 0 : size_field(mem); };
  def(k32, "GlobalAlloc", global_alloc);
  def(k32, "LocalAlloc", global_alloc);
  def(k32, "GlobalFree", global_free);
  def(k32, "LocalFree", global_free);
  def(k32, "GlobalLock", global_lock);
  def(k32, "LocalLock", global_lock);
  def(k32, "GlobalHandle", global_lock);
  def(k32, "LocalHandle", global_lock);
  def(k32, "GlobalUnlock", global_unlock);
  def(k32, "LocalUnlock", global_unlock);
  def(k32, "GlobalSize", global_size);
  def(k32, "LocalSize", global_size);

  def(k32, "VirtualAlloc",
      [](Thread& t, u32 addr, u32 size, u32 type, u32) -> u32 { return virtual_alloc(t, addr, size, type); });
  def(k32, "VirtualFree",
      [](Thread& t, u32 addr, u32 size, u32 type) -> u32 { return virtual_free(t, addr, size, type); });
  // Protection is not changed; the old value is given as PAGE_READWRITE, matching what
  // virtual_query reports for mapped pages.
  def(k32, "VirtualProtect", [](Thread&, u32, u32, u32, u32 old_protect) -> u32 {
    if (old_protect != 0) put(old_protect, PAGE_READWRITE);
    return 1;
  });
  def(k32, "VirtualQuery", [](Thread&, u32 addr, u32 buffer, u32 length) -> u32 {
    return virtual_query(addr, buffer, length);
  });
  def(k32, "VirtualLock", [](Thread&, u32, u32) -> u32 { return 1; });
  def(k32, "VirtualUnlock", [](Thread&, u32, u32) -> u32 { return 1; });

  def(k32, "IsBadReadPtr", [](Thread&, u32 addr, u32) -> u32 { return is_bad_ptr(addr); });
  def(k32, "IsBadWritePtr", [](Thread&, u32 addr, u32) -> u32 { return is_bad_ptr(addr); });
  def(k32, "IsBadCodePtr", [](Thread&, u32 addr) -> u32 { return is_bad_ptr(addr); });
  def(k32, "IsBadStringPtrA", [](Thread&, u32 addr, u32) -> u32 { return is_bad_ptr(addr); });

  def(k32, "GetSystemInfo", [](Thread&, u32 out) { system_info(out); });
  def(k32, "GetNativeSystemInfo", [](Thread&, u32 out) { system_info(out); });
  def(k32, "GlobalMemoryStatusEx", [](Thread&, u32 out) -> u32 {
    memory_status_ex(out);
    return 1;
  });
  def(k32, "GlobalMemoryStatus", [](Thread&, u32 out) { memory_status(out); });
}

}  // namespace qelt::host
