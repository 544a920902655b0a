// The kernel32 memory exports: heaps, global and local memory, virtual memory, pointer tests, system
// information and memory status.
#include <algorithm>
#include <cstring>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/kernel32/k32_mem.h"
#include "host/win_error.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

constexpr u32 HEAP_REALLOC_IN_PLACE_ONLY = 0x10;
constexpr u32 MEM_COMMIT = 0x1000;
constexpr u32 MEM_RESERVE = 0x2000;
constexpr u32 MEM_RELEASE = 0x8000;
constexpr u32 MEM_FREE = 0x10000;
constexpr u32 MEM_PRIVATE = 0x20000;
constexpr u32 PAGE_NOACCESS = 1;
constexpr u32 PAGE_READWRITE = 4;
constexpr u32 kPage = 4096;
constexpr u64 kWindowEnd = u64(1) << 32;

// memcpy rather than a typed store, because a guest address need not be aligned for T.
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

// The length is cut at the end of the 4 GiB window: 0x2000 bytes at 0xFFFFF000 clear only 0x1000.
// It is 64-bit so that the subtraction cannot wrap for address 0.
void zero_guest(u32 addr, u64 len) { std::memset(guest(addr), 0, std::min(len, kWindowEnd - addr)); }

// Resizes within the block's bin when it can, otherwise allocates, copies and frees. On failure it
// returns 0 and the old block stays live with its contents.
u32 heap_realloc(cpu::Thread& t, u32 handle, u32 flags, u32 mem, u32 bytes) {
  HeapImpl* heap = heap_of_handle(handle);
  if (heap == nullptr || !hp_is_live(mem)) {
    set_last_error(t, ERROR_INVALID_PARAMETER);
    return 0;
  }
  HeapBlockHeader h = heap_block_header(mem);
  bool zero = flags & HEAP_ZERO_MEMORY;
  // Sizes of one bin share one capacity: 20 and 30 bytes both fall in bin 2, which holds 32. Large
  // blocks are excluded because they share one bin number whatever the size of their regions.
  if (h.bin != kLargeBin && h.bin == heap_bin_of(bytes)) {
    // The size is the header's first word. It must follow the resize, since HeapSize and the copy
    // length of a later reallocation read it.
    put(mem - kHeaderBytes, bytes);
    if (zero && bytes > h.size) zero_guest(mem + h.size, bytes - h.size);
    return mem;
  }
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) return 0;
  // The zero flag is dropped because the start of the new block is overwritten by the copy; just
  // the bytes beyond the old size are cleared afterwards.
  u32 moved = hp_alloc(heap, bytes, flags & ~(HEAP_ZERO_MEMORY | HEAP_REALLOC_IN_PLACE_ONLY));
  if (moved == 0) return 0;
  // Growing from 100 to 5000 bytes copies 100, shrinking from 5000 to 100 also copies 100. The
  // size comes from a header in guest memory, so the window's end bounds it as well.
  u64 keep = std::min({u64(bytes), u64(h.size), kWindowEnd - mem});
  std::memcpy(guest(moved), guest(mem), keep);
  if (zero && bytes > h.size) zero_guest(moved + h.size, bytes - h.size);
  // Freed only after the copy, since a freed block may be handed to another thread at once.
  hp_free(mem);
  return moved;
}

u32 virtual_alloc(cpu::Thread& t, u32 addr, u32 size, u32 type) {
  // An address inside an existing region is returned as given, without rounding. This serves the
  // usual reserve-then-commit sequence: the reservation is already usable memory, so the commit
  // has nothing to do.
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
  // Without MEM_RELEASE the pages are zeroed and the region stays allocated. The range is widened
  // to whole pages: 0x1000 bytes at 0x10010 clear 0x10000 up to 0x12000.
  u64 start = addr & ~(kPage - 1);
  // Sum and mask are 64-bit so that a range ending at 4 GiB keeps its end of 0x100000000 instead
  // of wrapping to 0.
  u64 end = std::min((u64(addr) + size + kPage - 1) & ~u64(kPage - 1), kWindowEnd);
  if (end > start) g_host->vzero(u32(start), end - start);
  return 1;
}

u32 virtual_query(u32 addr, u32 buffer, u32 length) {
  constexpr u32 kRecordBytes = 28;
  if (length < kRecordBytes) return 0;
  u32 page = addr & ~(kPage - 1);
  u32 base = 0, size = 0;
  // The reported size runs from the queried page to the region's end: for a region at 0x20000 of
  // 0x3000 bytes, address 0x21234 gives page 0x21000 and size 0x2000. An address in no region is
  // described as a single free page, so a guest scanning free space advances 4096 bytes at a time.
  if (g_host->vregion(addr, &base, &size))
    put_words(buffer, {page, base, PAGE_READWRITE, base + size - page, MEM_COMMIT, PAGE_READWRITE, MEM_PRIVATE});
  else
    put_words(buffer, {page, 0, 0, kPage, MEM_FREE, PAGE_NOACCESS, 0});
  return kRecordBytes;
}

// Judges the start address alone; the exports below drop the length they are given.
u32 is_bad_ptr(u32 addr) { return addr == 0 || !g_host->vregion(addr, nullptr, nullptr); }

// Fixed values for the guest. The page size must agree with the rounding in virtual_free and
// virtual_query, and the granularity of 0x10000 with the alignment virtual_alloc asks for; the
// mask 0xFF matches the 8 processors.
void system_info(u32 out) {
  put_words(out, {0, kPage, 0x00010000, 0x7FFEFFFF, 0xFF, 8, 586, 0x10000, 0x00010601});
}

// The first word is the record's own length, eight words or 32 bytes. The byte counts are fixed
// and stay within a signed 32-bit integer.
void memory_status(u32 out) {
  put_words(out, {32, 30, 0x7FFFFFFF, 0x60000000, 0x7FFFFFFF, 0x60000000, 0x7FFE0000, 0x60000000});
}

// The length word at out is the caller's and is left alone. The load goes to byte 4 and seven
// 64-bit values fill bytes 8 to 63.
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
  // Must be the first heap created, because GetProcessHeap and the global functions reach the
  // process heap through the fixed handle kHeapHandleBase.
  heap_create();
  const char* k32 = "kernel32.dll";
  using cpu::Thread;

  def(k32, "GetProcessHeap", [](Thread&) -> u32 { return kHeapHandleBase; });
  def(k32, "HeapCreate", [](Thread&, u32, u32, u32) -> u32 { return heap_create(); });
  def(k32, "HeapDestroy", [](Thread&, u32 handle) -> u32 {
    HeapImpl* heap = heap_of_handle(handle);
    // Heap 0 is the process heap, which the global and local functions share, so destroying it is
    // refused.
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
  // The heap argument is ignored: a block is freed by its address alone. Address 0 and a second
  // free also count as success.
  def(k32, "HeapFree", [](Thread& t, u32, u32, u32 mem) -> u32 {
    if (hp_free(mem)) return 1;
    set_last_error(t, ERROR_INVALID_PARAMETER);
    return 0;
  });
  def(k32, "HeapSize", [](Thread&, u32, u32, u32 mem) -> u32 {
    return hp_is_live(mem) ? heap_block_header(mem).size : 0xFFFFFFFF;
  });
  def(k32, "HeapReAlloc", [](Thread& t, u32 handle, u32 flags, u32 mem, u32 bytes) -> u32 {
    return heap_realloc(t, handle, flags, mem, bytes);
  });
  def(k32, "HeapValidate", [](Thread&, u32, u32, u32) -> u32 { return 1; });
  def(k32, "HeapCompact", [](Thread&, u32, u32) -> u32 { return 0x10000; });
  def(k32, "HeapLock", [](Thread&, u32) -> u32 { return 1; });
  def(k32, "HeapUnlock", [](Thread&, u32) -> u32 { return 1; });
  // Reports the end of the list at the first step, so a guest's enumeration loop stops at once.
  def(k32, "HeapWalk", [](Thread& t, u32, u32) -> u32 {
    set_last_error(t, ERROR_NO_MORE_ITEMS);
    return 0;
  });
  def(k32, "HeapSetInformation", [](Thread&, u32, u32, u32, u32) -> u32 { return 1; });
  def(k32, "HeapQueryInformation", [](Thread&, u32, u32, u32, u32, u32) -> u32 { return 0; });

  auto global_alloc = [](Thread&, u32 flags, u32 bytes) -> u32 {
    // Moves the Win32 zero-fill flag of GlobalAlloc onto the heap's own: 0x40 shifted right by 3
    // is 8, HEAP_ZERO_MEMORY. The other flags are dropped, so movable memory is allocated as
    // fixed.
    return hp_alloc(heap_of_handle(kHeapHandleBase), bytes, (flags >> 3) & HEAP_ZERO_MEMORY);
  };
  // The result is the reverse of HeapFree's: 0 means freed, and the handle comes back on failure.
  auto global_free = [](Thread&, u32 mem) -> u32 { return hp_free(mem) ? 0 : mem; };
  // A memory handle is the block's address itself, so locking it and finding the handle of a
  // pointer both return the argument. No lock count is kept, and unlocking returns 0, meaning no
  // longer locked.
  auto global_lock = [](Thread&, u32 mem) -> u32 { return mem; };
  auto global_unlock = [](Thread&, u32) -> u32 { return 0; };
  // Zero is answered before the header is read, because the header lies 16 bytes below the
  // address.
  auto global_size = [](Thread&, u32 mem) -> u32 { return mem == 0 ? 0 : heap_block_header(mem).size; };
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
  def(k32, "VirtualProtect", [](Thread&, u32, u32, u32, u32 old_protect) -> u32 {
    // The old protection is given as read-write, the same value virtual_query reports for
    // allocated pages; the protection asked for is not applied.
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
