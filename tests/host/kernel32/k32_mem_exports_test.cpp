// The kernel32 memory exports, each called by translated guest code through the stub it was registered
// under, with their results, last-error values and the records they write.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_mem.h"
#include "host/win_error.h"
#include "tests/host/kernel32/k32_call_guest.h"

namespace qelt::host {
namespace {

using namespace k32_call_test;

// Each export is called the way a guest calls it: call() finds its import stub, writes target and
// arguments into the call block, runs the caller code and reads back eax and the stack pointer.
// The last error is preset to kUntouched, so an export that sets none leaves that value to be
// seen. All tests share one World, so heaps, regions and handles left by one test are still there
// for the next. Tests of written records fill the buffer with 0xCC first, which exposes a write
// past the record's end.
constexpr u32 kUntouched = 0xDEADBEEF;  // last error before each call
constexpr u32 kProcessHeap = 0x00B00000;
constexpr u32 kBogusHeap = 0x12345678;
constexpr u32 HEAP_REALLOC_IN_PLACE_ONLY = 0x10;
constexpr u32 MEM_COMMIT = 0x1000, MEM_RESERVE = 0x2000, MEM_RELEASE = 0x8000, MEM_DECOMMIT = 0x4000;
constexpr u32 MEM_RESET = 0x80000;

// One Host with the exports registered and one guest thread, for the whole test process (the heaps are
// process-wide).
struct World {
  Host host;
  cpu::Thread* thread = nullptr;
  u32 scratch = 0;  // a 64 KiB region for records and strings

  // The call block has to lie at exactly kCallBlock, because call() uses fixed addresses; if
  // valloc places it elsewhere the constructor throws instead of letting tests run on wrong
  // memory. The scratch region may lie anywhere, so its address is kept.
  World() {
    g_host = &host;
    init_k32_mem();
    thread = new cpu::Thread(host, 0x10000);
    if (host.valloc(kCallBlock, 0x1000, true, 0x1000) != kCallBlock) throw std::runtime_error("call block");
    scratch = host.valloc(0, 0x10000, false, 0x10000);
  }
};

// Built on first use and never deleted, so the Host and its thread outlast every test and no
// destructor runs at exit.
World& world() {
  static World* w = new World;
  return *w;
}

class K32Mem : public testing::Test {
 protected:
  static u8* at(u32 addr) { return g_host->base + addr; }
  // Copying with memcpy keeps the read valid for guest addresses that are not aligned to 4.
  static u32 ld(u32 addr) {
    u32 v;
    std::memcpy(&v, at(addr), 4);
    return v;
  }
  static void st(u32 addr, u32 v) { std::memcpy(at(addr), &v, 4); }
  // Offset 0x34 of the 32-bit thread environment block is where Windows keeps the last error.
  static u32 last_error() { return ld(w().thread->teb + 0x34); }
  static World& w() { return world(); }

  // Calls kernel32.dll!name from guest code; checks that the stub popped exactly the arguments.
  static u32 call(const char* name, const std::vector<u32>& args) {
    World& wd = w();
    u32 stub = wd.host.import_stub("kernel32.dll", name);
    EXPECT_NE(stub, 0u) << name;
    st(kTarget, stub);
    st(kArgCount, u32(args.size()));
    u32 i = 0;
    for (u32 a : args) st(kArgs + 4 * i++, a);
    // Set just before the run, so neither an earlier call nor the stub lookup can leave a value
    // that looks like this export's error.
    st(wd.thread->teb + 0x34, kUntouched);
    cpu::Result r = wd.thread->call_n(kCaller, nullptr, 0);
    EXPECT_EQ(r.kind, 0u) << name;
    // A stdcall function removes its own arguments, so the stack pointer must be back at its value
    // from before the call.
    EXPECT_EQ(ld(kEspAfter), ld(kEspBefore)) << name << " popped the wrong number of argument bytes";
    return ld(kEaxAfter);
  }
  // One call with its expected result and last error (kUntouched: none set).
  struct Row {
    const char* name;
    std::vector<u32> args;
    u32 result;
    u32 error;
  };
  // Runs the rows in order on the shared World; the last error is read right after its call,
  // before the next row resets it. The captured log text is dropped, since only results and errors
  // are compared.
  static void check(const std::vector<Row>& rows) {
    testing::internal::CaptureStderr();  // exhaustion and double frees are logged
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(call(r.name, r.args), r.result);
      EXPECT_EQ(last_error(), r.error);
    }
    testing::internal::GetCapturedStderr();
  }
  static bool zero(u32 addr, u32 len) {
    return std::all_of(at(addr), at(addr) + len, [](u8 b) { return b == 0; });
  }
};

TEST_F(K32Mem, EveryExportAnswersThroughItsStub) {
  World& wd = w();
  // Readable memory that holds no heap block: the 16 bytes before it are no valid header. A
  // refusal of this address therefore comes from the header check and not from the address being
  // unmapped.
  u32 mem_in_region = wd.scratch + 0x100;
  u32 buf = wd.scratch + 0x800;
  // The rows pin down which failures set an error. HeapSize answers 0xFFFFFFFF and GlobalFree
  // hands the address back, both leaving the last error alone, while HeapFree and HeapReAlloc set
  // ERROR_INVALID_PARAMETER. The lock and handle calls pass any value through. VirtualQuery gets
  // 27 bytes, one short of its 28-byte record, and returns 0. Null is a bad pointer even for
  // length 0, yet a length of 0xFFFFFFFF from a mapped address is accepted.
  const std::vector<Row> rows = {
      {"GetProcessHeap", {}, kProcessHeap, kUntouched},
      {"HeapDestroy", {kProcessHeap}, 0, kUntouched},
      {"HeapDestroy", {kBogusHeap}, 0, kUntouched},
      {"HeapAlloc", {kBogusHeap, 0, 16}, 0, ERROR_INVALID_HANDLE},
      {"HeapAlloc", {kProcessHeap, 0, 0xFFFFFFFF}, 0, ERROR_NOT_ENOUGH_MEMORY},
      {"HeapFree", {kProcessHeap, 0, 0}, 1, kUntouched},
      {"HeapFree", {kProcessHeap, 0, mem_in_region}, 0, ERROR_INVALID_PARAMETER},
      {"HeapSize", {kProcessHeap, 0, 0}, 0xFFFFFFFF, kUntouched},
      {"HeapSize", {kProcessHeap, 0, mem_in_region}, 0xFFFFFFFF, kUntouched},
      {"HeapReAlloc", {kProcessHeap, 0, 0, 16}, 0, ERROR_INVALID_PARAMETER},
      {"HeapReAlloc", {kProcessHeap, 0, mem_in_region, 16}, 0, ERROR_INVALID_PARAMETER},
      {"HeapValidate", {kProcessHeap, 0, 0}, 1, kUntouched},
      {"HeapCompact", {kProcessHeap, 0}, 0x10000, kUntouched},
      {"HeapLock", {kProcessHeap}, 1, kUntouched},
      {"HeapUnlock", {kProcessHeap}, 1, kUntouched},
      {"HeapWalk", {kProcessHeap, buf}, 0, ERROR_NO_MORE_ITEMS},
      {"HeapSetInformation", {kProcessHeap, 0, 0, 0}, 1, kUntouched},
      {"HeapQueryInformation", {kProcessHeap, 0, buf, 4, 0}, 0, kUntouched},
      {"GlobalFree", {0}, 0, kUntouched},
      {"LocalFree", {0}, 0, kUntouched},
      {"GlobalFree", {mem_in_region}, mem_in_region, kUntouched},
      {"GlobalLock", {0x1234}, 0x1234, kUntouched},
      {"LocalLock", {0x1234}, 0x1234, kUntouched},
      {"GlobalHandle", {0x1234}, 0x1234, kUntouched},
      {"LocalHandle", {0x1234}, 0x1234, kUntouched},
      {"GlobalUnlock", {0x1234}, 0, kUntouched},
      {"LocalUnlock", {0x1234}, 0, kUntouched},
      {"GlobalSize", {0}, 0, kUntouched},
      {"LocalSize", {0}, 0, kUntouched},
      {"VirtualAlloc", {0x50000000, 0x1000, MEM_RESET, 4}, 0, ERROR_INVALID_PARAMETER},
      {"VirtualAlloc", {0, 0xFFFFF000, MEM_RESERVE, 4}, 0, ERROR_NOT_ENOUGH_MEMORY},
      {"VirtualFree", {0x50000000, 0, MEM_RELEASE}, 0, ERROR_INVALID_PARAMETER},
      {"VirtualFree", {kCallBlock + 0x10, 0, MEM_RELEASE}, 0, ERROR_INVALID_PARAMETER},
      {"VirtualProtect", {wd.scratch, 0x1000, 1, 0}, 1, kUntouched},
      {"VirtualQuery", {wd.scratch, buf, 27}, 0, kUntouched},
      {"VirtualLock", {wd.scratch, 0x1000}, 1, kUntouched},
      {"VirtualUnlock", {wd.scratch, 0x1000}, 1, kUntouched},
      {"IsBadReadPtr", {0, 4}, 1, kUntouched},
      {"IsBadWritePtr", {0, 0}, 1, kUntouched},
      {"IsBadCodePtr", {0}, 1, kUntouched},
      {"IsBadStringPtrA", {0, 0xFFFFFFFF}, 1, kUntouched},
      {"IsBadReadPtr", {mem_in_region, 0xFFFFFFFF}, 0, kUntouched},
      {"IsBadWritePtr", {0x50000000, 1}, 1, kUntouched},
      {"IsBadCodePtr", {0x7FF00100}, 0, kUntouched},
      {"IsBadStringPtrA", {mem_in_region, 1}, 0, kUntouched},
      {"GetSystemInfo", {buf}, 0, kUntouched},
      {"GetNativeSystemInfo", {buf}, 0, kUntouched},
      {"GlobalMemoryStatusEx", {buf}, 1, kUntouched},
      {"GlobalMemoryStatus", {buf}, 0, kUntouched},
  };
  check(rows);
}

TEST_F(K32Mem, BadInputFailsWithoutHarm) {
  // The rows aim at addresses inside this block, and the end of the test proves that it came
  // through them unchanged.
  u32 live = call("HeapAlloc", {kProcessHeap, 0, 64});
  // Exhaustion sets no error in HeapReAlloc, GlobalAlloc and LocalAlloc, unlike HeapAlloc. A
  // VirtualFree whose type is 0 succeeds and does nothing that is checked here. The VirtualQuery
  // record at 0xFFFFFFE0 ends at 0xFFFFFFFC, so it still fits below the top of the address space.
  const std::vector<Row> rows = {
      {"HeapFree", {kProcessHeap, 0, live + 8}, 0, ERROR_INVALID_PARAMETER},
      {"HeapFree", {kProcessHeap, 0, 8}, 0, ERROR_INVALID_PARAMETER},
      {"HeapFree", {kProcessHeap, 0, 0xFFFFFFF8}, 0, ERROR_INVALID_PARAMETER},
      {"HeapSize", {kProcessHeap, 0, 8}, 0xFFFFFFFF, kUntouched},
      {"HeapSize", {kProcessHeap, 0, live + 1}, 0xFFFFFFFF, kUntouched},
      {"HeapReAlloc", {kProcessHeap, 0, live + 4, 8}, 0, ERROR_INVALID_PARAMETER},
      {"HeapReAlloc", {0, 0, live, 8}, 0, ERROR_INVALID_PARAMETER},
      {"HeapReAlloc", {kProcessHeap, 0, live, 0xFFFFFFFF}, 0, kUntouched},
      {"GlobalAlloc", {0x40, 0xFFFFFFFF}, 0, kUntouched},
      {"LocalAlloc", {0, 0xFFFFFFF0}, 0, kUntouched},
      {"HeapAlloc", {0, 0, 16}, 0, ERROR_INVALID_HANDLE},
      {"HeapDestroy", {0}, 0, kUntouched},
      {"HeapDestroy", {kProcessHeap + 0x123}, 0, kUntouched},  // still the process heap
      {"VirtualFree", {0xFFFFF000, 0xFFFFFFFF, 0}, 1, kUntouched},
      {"VirtualQuery", {0xFFFFFFFF, 0xFFFFFFE0, 28}, 28, kUntouched},
  };
  check(rows);
  // A block header forged at the top of the window, claiming a huge size: only what the window holds is
  // copied.
  const u32 forged = 0xFFFFF010;
  // The payload starts at 0xFFFFF010, which leaves 0xFF0 = 4080 bytes up to the top. Copying the
  // smaller of the claimed and the new size, 200000 bytes, would run far beyond that.
  const HeapBlockHeader fake{0x7FFFFFFF, kLargeBin, 0, kLiveMagic};
  std::memcpy(at(forged - 16), &fake, sizeof fake);
  u32 moved = call("HeapReAlloc", {kProcessHeap, 0, forged, 200000});
  EXPECT_NE(moved, 0u);
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, moved}), 200000u);
  // Wiped so that no later call finds a header with a live magic here.
  std::memset(at(forged - 16), 0, sizeof fake);

  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, live}), 64u);
  EXPECT_EQ(call("HeapFree", {kProcessHeap, 0, live}), 1u);
  // A bin hands out its last freed block first. Getting the same address back shows that none of
  // the refused frees put another entry on top of the list.
  EXPECT_EQ(call("HeapAlloc", {kProcessHeap, 0, 64}), live);
}

TEST_F(K32Mem, TheFortyExportsAndTheirSharedHandlers) {
  const char* names[] = {
      "GetProcessHeap", "HeapCreate", "HeapDestroy", "HeapAlloc", "HeapFree", "HeapSize", "HeapReAlloc",
      "HeapValidate", "HeapCompact", "HeapLock", "HeapUnlock", "HeapWalk", "HeapSetInformation",
      "HeapQueryInformation", "GlobalAlloc", "LocalAlloc", "GlobalFree", "LocalFree", "GlobalLock",
      "LocalLock", "GlobalHandle", "LocalHandle", "GlobalUnlock", "LocalUnlock", "GlobalSize", "LocalSize",
      "VirtualAlloc", "VirtualFree", "VirtualProtect", "VirtualQuery", "VirtualLock", "VirtualUnlock",
      "IsBadReadPtr", "IsBadWritePtr", "IsBadCodePtr", "IsBadStringPtrA", "GetSystemInfo",
      "GetNativeSystemInfo", "GlobalMemoryStatusEx", "GlobalMemoryStatus"};
  // Ties the list to the forty exports in the test's name: adding or dropping a name without
  // changing the count stops the build.
  static_assert(std::size(names) == 40);
  // Only the lookup is tested here; no export is called.
  for (const char* n : names) EXPECT_NE(w().host.import_stub("kernel32.dll", n), 0u) << n;
}

TEST_F(K32Mem, HeapCreateAndDestroy) {
  u32 first = call("HeapCreate", {0, 0, 0});
  // Other options and sizes than in the first call make no difference to the handle, which just
  // moves on by 0x1000 for the next heap.
  u32 second = call("HeapCreate", {0x40000, 0x1000, 0x100000});
  EXPECT_EQ(first % 0x1000, 0u);
  EXPECT_GT(first, kProcessHeap);
  EXPECT_EQ(second, first + 0x1000);
  u32 a = call("HeapAlloc", {second, 0, 40});
  ASSERT_NE(a, 0u);
  EXPECT_EQ(last_error(), kUntouched);
  // Destroying a heap empties it but leaves its handle usable: the later HeapAlloc on the same
  // handle succeeds and has to start a new arena.
  EXPECT_EQ(call("HeapDestroy", {second}), 1u);
  EXPECT_EQ(call("IsBadReadPtr", {a, 4}), 1u);  // its arena went back to the address space
  // The block's header went away with the arena, so there is nothing left to recognise it by.
  EXPECT_EQ(call("HeapFree", {second, 0, a}), 0u);
  u32 b = call("HeapAlloc", {second, 8, 40});
  ASSERT_NE(b, 0u);
  EXPECT_EQ((b - 16) % 0x10000, 0u);  // the first block of a fresh arena
  EXPECT_EQ(call("HeapSize", {second, 0, b}), 40u);
}

TEST_F(K32Mem, FreeingAndSizingBlocks) {
  u32 a = call("HeapAlloc", {kProcessHeap, 8, 100});
  ASSERT_NE(a, 0u);
  EXPECT_TRUE(zero(a, 100));
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, a}), 100u);
  EXPECT_EQ(call("HeapFree", {kProcessHeap, 0, a}), 1u);
  // Freeing changes the header's magic but keeps its size. HeapSize looks for a live block and
  // refuses, whereas GlobalSize still reports the 100 bytes.
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, a}), 0xFFFFFFFFu);
  EXPECT_EQ(call("GlobalSize", {a}), 100u);
  testing::internal::CaptureStderr();
  // The handle is bogus as well, yet the call answers 1: a free is settled by the block's header
  // and not by the heap passed in.
  EXPECT_EQ(call("HeapFree", {kBogusHeap, 0, a}), 1u);  // a double free
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_error(), kUntouched);
}

TEST_F(K32Mem, HeapReAllocInPlace) {
  u32 a = call("HeapAlloc", {kProcessHeap, 0, 20});
  // A request of 20 bytes gets a block of class 32, so all 32 bytes may be written. Growing to 30
  // with the zero flag must clear bytes 20 to 29 only, and byte 30 has to keep its 0x11.
  std::memset(at(a), 0x11, 32);  // the class's slack too
  EXPECT_EQ(call("HeapReAlloc", {kProcessHeap, 8, a, 30}), a);
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, a}), 30u);
  EXPECT_TRUE(std::all_of(at(a), at(a) + 20, [](u8 b) { return b == 0x11; }));
  EXPECT_TRUE(zero(a + 20, 10));
  EXPECT_EQ(at(a)[30], 0x11);
  // 17 is the smallest request that still belongs to class 32, so the block can shrink this far
  // without changing bins.
  EXPECT_EQ(call("HeapReAlloc", {kProcessHeap, HEAP_REALLOC_IN_PLACE_ONLY, a, 17}), a);  // still class 32
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, a}), 17u);
}

TEST_F(K32Mem, HeapReAllocMovesToAnotherBin) {
  u32 a = call("HeapAlloc", {kProcessHeap, 0, 20});
  for (u32 i = 0; i < 20; ++i) at(a)[i] = u8(i + 1);
  // 40 bytes need class 48, which this block cannot become. With moving forbidden the call fails,
  // sets no error and leaves the block at 20 bytes.
  EXPECT_EQ(call("HeapReAlloc", {kProcessHeap, HEAP_REALLOC_IN_PLACE_ONLY, a, 40}), 0u);
  EXPECT_EQ(last_error(), kUntouched);
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, a}), 20u);

  // Marks the 12 spare bytes after the 20 requested ones. A move that copied the whole class of 32
  // instead of the recorded size would carry 0x22 into the part of the new block that must be
  // zero.
  std::memset(at(a) + 20, 0x22, 12);
  u32 b = call("HeapReAlloc", {kProcessHeap, 8, a, 40});
  ASSERT_NE(b, 0u);
  EXPECT_NE(b, a);
  for (u32 i = 0; i < 20; ++i) EXPECT_EQ(at(b)[i], i + 1);
  EXPECT_TRUE(zero(b + 20, 20));
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, b}), 40u);
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, a}), 0xFFFFFFFFu);  // the old block was freed

  u32 big = call("HeapAlloc", {kProcessHeap, 0, 200000});
  std::memset(at(big), 0x33, 200000);
  // Both sizes are above 131072, so each block has its own region. The move releases the old one,
  // which is why a read probe at its address then reports it as bad.
  u32 smaller = call("HeapReAlloc", {kProcessHeap, 0, big, 150000});
  EXPECT_NE(smaller, big);  // a large block always moves
  EXPECT_TRUE(std::all_of(at(smaller), at(smaller) + 150000, [](u8 b) { return b == 0x33; }));
  EXPECT_EQ(call("IsBadReadPtr", {big, 1}), 1u);
  // Unlike HeapFree, HeapReAlloc does check the heap handle. The size query at the end shows that
  // the block survives both this refusal and the exhausted request.
  EXPECT_EQ(call("HeapReAlloc", {kBogusHeap, 0, smaller, 10}), 0u);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("HeapReAlloc", {kProcessHeap, 0, smaller, 0xFFFFFFF0}), 0u);  // exhausted: no error
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_error(), kUntouched);
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, smaller}), 150000u);
}

TEST_F(K32Mem, GlobalAndLocalMemoryArePlainBlocks) {
  // The moveable flag changes nothing: the handle is the block's address itself, so locking
  // returns it and there is no lock count to report.
  u32 h = call("GlobalAlloc", {2 /* GMEM_MOVEABLE */, 100});
  ASSERT_NE(h, 0u);
  EXPECT_EQ(call("HeapSize", {kProcessHeap, 0, h}), 100u);
  EXPECT_EQ(call("GlobalLock", {h}), h);
  EXPECT_EQ(call("GlobalUnlock", {h}), 0u);
  EXPECT_EQ(call("GlobalSize", {h}), 100u);
  EXPECT_EQ(call("GlobalFree", {h}), 0u);
  testing::internal::CaptureStderr();
  // Zero means success for GlobalFree, and a double free counts as one. An address that was never
  // a block is returned instead.
  EXPECT_EQ(call("GlobalFree", {h}), 0u);  // a double free
  testing::internal::GetCapturedStderr();

  u32 dirty = call("LocalAlloc", {0, 48});
  std::memset(at(dirty), 0x44, 48);
  ASSERT_EQ(call("LocalFree", {dirty}), 0u);
  // Freeing clears the block, so the marks must be written after it; otherwise the next check
  // could not tell whether LocalAlloc had cleared anything.
  std::memset(at(dirty), 0x44, 48);  // written after its free
  // The block freed last comes back first within its bin, which lets the test look at the very
  // bytes it marked.
  u32 plain = call("LocalAlloc", {0, 48});
  ASSERT_EQ(plain, dirty);
  EXPECT_EQ(at(plain)[0], 0x44);  // without LMEM_ZEROINIT nothing is cleared
  ASSERT_EQ(call("LocalFree", {plain}), 0u);
  std::memset(at(dirty), 0x44, 48);
  u32 zeroed = call("LocalAlloc", {0x40 /* LMEM_ZEROINIT */, 48});
  ASSERT_EQ(zeroed, dirty);
  EXPECT_TRUE(zero(zeroed, 48));
  EXPECT_EQ(call("LocalSize", {zeroed}), 48u);
}

TEST_F(K32Mem, VirtualAllocReservesCommitsAndReleases) {
  u32 base = call("VirtualAlloc", {0, 0x10000, MEM_RESERVE, 1});
  ASSERT_NE(base, 0u);
  EXPECT_EQ(base % 0x10000, 0u);
  EXPECT_GE(base, 0x20000000u);
  // Inside an existing region the address comes back as it was passed, not rounded down to its
  // page.
  EXPECT_EQ(call("VirtualAlloc", {base + 0x1234, 0x1000, MEM_COMMIT, 4}), base + 0x1234);
  EXPECT_EQ(call("VirtualAlloc", {base + 0x1234, 0x1000, MEM_RESET, 4}), base + 0x1234);
  // The last byte was reserved but never committed, and it is readable all the same: reserving
  // alone makes the whole region usable.
  EXPECT_EQ(call("IsBadReadPtr", {base + 0xFFFF, 1}), 0u);

  std::memset(at(base), 0x55, 0x10000);
  // Decommitting clears whole pages but keeps the region: the range 0x1800 to 0x2800 touches the
  // pages at 0x1000 and 0x2000, and their neighbours must keep their marks.
  EXPECT_EQ(call("VirtualFree", {base + 0x1800, 0x1000, MEM_DECOMMIT}), 1u);
  EXPECT_EQ(at(base + 0xFFF)[0], 0x55);
  EXPECT_TRUE(zero(base + 0x1000, 0x2000));  // 0x1800 + 0x1000 rounds out to two pages
  EXPECT_EQ(at(base + 0x3000)[0], 0x55);
  // A size of 0 is accepted but clears nothing, so the mark at 0x4000 stays.
  EXPECT_EQ(call("VirtualFree", {base + 0x4000, 0, MEM_DECOMMIT}), 1u);
  EXPECT_EQ(at(base + 0x4000)[0], 0x55);

  // A region can be released only by its exact base; an address further inside is refused and the
  // region lives on.
  EXPECT_EQ(call("VirtualFree", {base + 0x1000, 0, MEM_RELEASE}), 0u);
  EXPECT_EQ(last_error(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(call("VirtualFree", {base, 0, MEM_RELEASE}), 1u);
  EXPECT_EQ(call("IsBadReadPtr", {base, 1}), 1u);
  // The host can still read the range after its release. It has to be zero by then, so that the
  // next region placed here starts out clear.
  EXPECT_TRUE(zero(base, 0x10000));

  u32 exact = call("VirtualAlloc", {0x30000000 + 0x1234, 0x1800, MEM_COMMIT | MEM_RESERVE, 4});
  EXPECT_EQ(exact, 0x30001234u);  // a free address at or above 0x10000 is used as given
  // The first region runs from 0x30001234 for 0x1800 bytes, to 0x30002A34, so this address lies
  // within it. No second region is made, and only exact and low are released below.
  u32 moved = call("VirtualAlloc", {0x30002000, 0x1000, MEM_COMMIT, 4});
  EXPECT_EQ(moved, 0x30002000u);  // inside the region just made: returned unchanged
  u32 low = call("VirtualAlloc", {0x8000, 0x1000, MEM_COMMIT, 4});
  EXPECT_GE(low, 0x20000000u);  // below 0x10000: placed first-fit instead
  EXPECT_EQ(call("VirtualFree", {exact, 0, MEM_RELEASE}), 1u);
  EXPECT_EQ(call("VirtualFree", {low, 0, MEM_RELEASE}), 1u);

  // A decommit that runs past the top of the window stops there.
  EXPECT_EQ(call("VirtualFree", {0xFFFFF000, 0x100000, MEM_DECOMMIT}), 1u);
}

TEST_F(K32Mem, VirtualQueryRecords) {
  World& wd = w();
  u32 buf = wd.scratch + 0x400;
  u32 base = call("VirtualAlloc", {0, 0x23000, MEM_COMMIT, 4});
  ASSERT_NE(base, 0u);
  std::memset(at(buf), 0xCC, 32);
  EXPECT_EQ(call("VirtualQuery", {base + 0x5678, buf, 28}), 28u);
  // The query address is rounded down to its page, and the size runs from there to the region's
  // end: 0x23000 - 0x5000 = 0x1E000. The remaining values say committed, read-write and private.
  const u32 inside[] = {base + 0x5000, base, 4, 0x23000 - 0x5000, 0x1000, 4, 0x20000};
  EXPECT_EQ(std::memcmp(at(buf), inside, 28), 0);
  EXPECT_EQ(ld(buf + 28), 0xCCCCCCCCu);
  ASSERT_EQ(call("VirtualFree", {base, 0, MEM_RELEASE}), 1u);
  // A buffer length above 28 neither enlarges the record nor changes the result.
  EXPECT_EQ(call("VirtualQuery", {base + 0x5678, buf, 100}), 28u);
  // An address in no region is described as a single free page without access, with allocation
  // base 0, whatever the extent of the free space around it.
  const u32 outside[] = {base + 0x5000, 0, 0, 0x1000, 0x10000, 1, 0};
  EXPECT_EQ(std::memcmp(at(buf), outside, 28), 0);
}

TEST_F(K32Mem, VirtualProtectReportsReadWrite) {
  u32 old = w().scratch + 0x600;
  // Cleared first, so the 4 read back must come from the call. It is the read-write constant,
  // reported although the call asks for another protection.
  st(old, 0);
  EXPECT_EQ(call("VirtualProtect", {w().scratch, 0x1000, 0x40, old}), 1u);
  EXPECT_EQ(ld(old), 4u);
}

TEST_F(K32Mem, SystemInfoRecords) {
  // The complete 36-byte record in memory order; both exports have to write exactly these bytes.
  const u8 expected[36] = {0, 0, 0, 0, 0x00, 0x10, 0, 0, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFE, 0x7F, 0xFF, 0, 0,
                           0, 8, 0, 0, 0, 0x4A, 0x02, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x06, 0x01, 0x00};
  u32 buf = w().scratch + 0x200;
  for (const char* name : {"GetSystemInfo", "GetNativeSystemInfo"}) {
    SCOPED_TRACE(name);
    // Filled again for each name, so the second export cannot pass on what the first one wrote.
    std::memset(at(buf), 0xCC, 40);
    call(name, {buf});
    EXPECT_EQ(std::memcmp(at(buf), expected, 36), 0);
    EXPECT_EQ(ld(buf + 36), 0xCCCCCCCCu);
  }
}

TEST_F(K32Mem, MemoryStatusRecords) {
  u32 buf = w().scratch + 0x300;
  std::memset(at(buf), 0xCC, 72);
  call("GlobalMemoryStatus", {buf});
  // This record has 32-bit fields, too small for the totals that the Ex record gives, so
  // 0x7FFFFFFF stands in their place. Its length field is written by the export.
  const u32 status[] = {32, 30, 0x7FFFFFFF, 0x60000000, 0x7FFFFFFF, 0x60000000, 0x7FFE0000, 0x60000000};
  EXPECT_EQ(std::memcmp(at(buf), status, 32), 0);
  EXPECT_EQ(ld(buf + 32), 0xCCCCCCCCu);

  std::memset(at(buf), 0xCC, 72);
  st(buf, 0x12345678);  // dwLength: never checked, never written
  EXPECT_EQ(call("GlobalMemoryStatusEx", {buf}), 1u);
  // After the length and the load come 64-bit values, low half first: the pair 0, 4 is 4 * 2^32
  // bytes, or 16 GiB.
  const u32 status_ex[] = {0x12345678, 30, 0, 4, 0, 2, 0, 6, 0, 4, 0x80000000, 0, 0x60000000, 0, 0, 0};
  EXPECT_EQ(std::memcmp(at(buf), status_ex, 64), 0);
  EXPECT_EQ(ld(buf + 64), 0xCCCCCCCCu);
}

}  // namespace
}  // namespace qelt::host
