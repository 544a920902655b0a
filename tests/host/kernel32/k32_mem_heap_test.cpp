// The guest heap allocator: size classes, arenas, reuse, zeroing, double frees, large blocks, the record
// of large objects and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "host/core.h"
#include "host/kernel32/k32_mem.h"
#include "tests/host/kernel32/k32_mem_fixture.h"

namespace qelt::host {
namespace {

// The allocator is called directly here, and its bookkeeping is read from the 16-byte header in
// front of each block. A request picks a bin; the block is popped from that bin's free list or
// carved from the current arena, and freeing puts it back on the list of the heap named in its
// header. Requests above 131072 bytes get a region of their own instead. SetUp gives each test a
// new heap with empty lists, but the host, the double-free count and the record of large objects
// are shared by the whole process.
class HeapTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_test_host();
    // The first heap created gets index 0 and is the process heap. It has to exist before the
    // test's own heap is made, or the first test would work on the process heap itself.
    if (heap_of_handle(kHeapHandleBase) == nullptr) heap_create();
    heap_ = heap_of_handle(heap_create());
  }

  static u8* at(u32 addr) { return g_host->base + addr; }
  // Returns a copy, so a test has to call it again to see what a later free or allocation changed.
  static HeapBlockHeader header(u32 addr) {
    HeapBlockHeader h;
    std::memcpy(&h, at(addr - kHeaderBytes), sizeof h);
    return h;
  }
  static bool all_zero(u32 addr, u32 len) {
    return std::all_of(at(addr), at(addr) + len, [](u8 b) { return b == 0; });
  }

  HeapImpl* heap_ = nullptr;
};

TEST_F(HeapTest, SizeClassTable) {
  struct Row {
    u32 request, bin, cls;
  };
  // Up to 1024 bytes the classes are multiples of 16: 1000 rounds up to 63 * 16 = 1008, bin 63.
  // Above that they double, from 2048 in bin 65 to 131072 in bin 71. A request of 0 is served like
  // one of 1.
  const Row rows[] = {{0, 1, 16},       {1, 1, 16},         {16, 1, 16},        {17, 2, 32},
                      {1000, 63, 1008}, {1024, 64, 1024},   {1025, 65, 2048},   {2048, 65, 2048},
                      {2049, 66, 4096}, {8192, 67, 8192},   {16385, 69, 32768}, {65537, 71, 131072},
                      {131072, 71, 131072}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    EXPECT_EQ(heap_bin_of(r.request), r.bin);
    EXPECT_EQ(heap_class_of(r.bin), r.cls);
    u32 a = hp_alloc(heap_, r.request, 0);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a % 16, 0u);
    HeapBlockHeader h = header(a);
    // The header records the size asked for and not the class, which is what lets the size query
    // answer exactly.
    EXPECT_EQ(h.size, r.request);
    EXPECT_EQ(h.bin, r.bin);
    EXPECT_EQ(h.heap, heap_->id);
    EXPECT_EQ(h.magic, kLiveMagic);
  }
  EXPECT_EQ(heap_bin_of(131073), kLargeBin);
}

TEST_F(HeapTest, BlocksLieEndToEndFromAnArenaBase) {
  u32 a = hp_alloc(heap_, 20, 0);
  u32 b = hp_alloc(heap_, 30, 0);
  EXPECT_EQ((a - kHeaderBytes) % 0x10000, 0u);
  // 20 bytes take class 32, and the next block's header follows directly, so the payloads are 48
  // bytes apart.
  EXPECT_EQ(b, a + 32 + kHeaderBytes);
  u32 base = 0, size = 0;
  ASSERT_TRUE(g_host->vregion(a, &base, &size));
  EXPECT_EQ(base, a - kHeaderBytes);
  EXPECT_EQ(size, kArenaBytes);
}

TEST_F(HeapTest, AFullArenaIsLeftForAFreshOne) {
  // Seven blocks of the largest class fit an arena; the eighth and everything after go to a new one.
  u32 first = hp_alloc(heap_, kSmallLimit, 0);
  for (int i = 1; i < 7; ++i) ASSERT_EQ(hp_alloc(heap_, kSmallLimit, 0), first + i * (kSmallLimit + 16));
  u32 eighth = hp_alloc(heap_, kSmallLimit, 0);
  // Carving goes on in the newest arena: even this small block follows the eighth one, whatever
  // space the first arena has left.
  u32 small = hp_alloc(heap_, 16, 0);
  u32 old_base = 0, new_base = 0;
  ASSERT_TRUE(g_host->vregion(first, &old_base, nullptr));
  ASSERT_TRUE(g_host->vregion(eighth, &new_base, nullptr));
  EXPECT_NE(old_base, new_base);
  EXPECT_EQ(eighth, new_base + kHeaderBytes);
  EXPECT_EQ(small, eighth + kSmallLimit + kHeaderBytes);
  EXPECT_EQ(heap_->arenas.size(), 2u);
}

TEST_F(HeapTest, FreedBlocksAreZeroedAndReusedLastFirstWithinTheirBin) {
  u32 a = hp_alloc(heap_, 100, 0);
  u32 b = hp_alloc(heap_, 100, 0);
  std::memset(at(a), 0xAB, 100);
  std::memset(at(b), 0xCD, 100);
  ASSERT_TRUE(hp_free(a));
  // Freed after a, so b is on top of the list and comes back first.
  ASSERT_TRUE(hp_free(b));
  HeapBlockHeader h = header(a);
  EXPECT_EQ(h.magic, kFreeMagic);
  EXPECT_EQ(h.size, 100u);
  EXPECT_EQ(h.bin, 7u);
  EXPECT_EQ(h.heap, heap_->id);
  // The class for 100 bytes is 112, and a free clears all of it, not just the part that was asked
  // for.
  EXPECT_TRUE(all_zero(a, 112));
  EXPECT_NE(hp_alloc(heap_, 200, 0), b);  // another bin takes fresh space
  // 97 rounds up to 7 * 16 = 112, the same bin 7 as 100 and as the 112 below, so both requests
  // reuse freed blocks.
  EXPECT_EQ(hp_alloc(heap_, 97, 0), b);
  u32 again = hp_alloc(heap_, 112, HEAP_ZERO_MEMORY);
  EXPECT_EQ(again, a);
  EXPECT_TRUE(all_zero(again, 112));
  EXPECT_EQ(header(again).size, 112u);
}

TEST_F(HeapTest, ZeroMemoryClearsABlockWrittenAfterItsFree) {
  u32 a = hp_alloc(heap_, 64, 0);
  ASSERT_TRUE(hp_free(a));
  std::memset(at(a), 0x5A, 64);  // the guest writes into memory it has freed
  // Zeroed memory cannot rest on the clearing done at the free alone; the allocation has to clear
  // the block again.
  EXPECT_EQ(hp_alloc(heap_, 64, HEAP_ZERO_MEMORY), a);
  EXPECT_TRUE(all_zero(a, 64));
}

TEST_F(HeapTest, FreeGoesBackToTheHeapInTheHeader) {
  HeapImpl* other = heap_of_handle(heap_create());
  u32 a = hp_alloc(other, 48, 0);
  ASSERT_TRUE(hp_free_default(a));
  // The lists hold header addresses, not payload addresses. 48 bytes are bin 3, and the 40
  // requested below fall into the same bin.
  EXPECT_EQ(other->free_lists[3], std::vector<u32>{a - kHeaderBytes});
  EXPECT_TRUE(heap_->free_lists[3].empty());
  EXPECT_EQ(hp_alloc(other, 40, 0), a);
}

TEST_F(HeapTest, AddressesThatAreNoBlocksAreRefused) {
  // Freeing null succeeds and does nothing.
  EXPECT_TRUE(hp_free(0));
  u32 region = g_host->valloc(0, 0x10000, false, 0x10000);
  ASSERT_NE(region, 0u);
  EXPECT_FALSE(hp_free(region + 16));
  EXPECT_FALSE(hp_free(region + 0x100));
  EXPECT_FALSE(hp_free(8));           // the header would lie below address 0
  u32 a = hp_alloc(heap_, 32, 0);
  EXPECT_FALSE(hp_free(a + 4));       // inside a block
  struct Forged {
    u32 bin, heap;
  };
  // Each of these has the live magic and is refused for another field: bin 0, bins beyond the last
  // class, or a heap index that does not exist. The magic alone must not be enough, since the bin
  // selects a free list and the heap index selects its owner.
  for (Forged f : {Forged{0, 0}, Forged{72, 0}, Forged{0x12345, 0}, Forged{1, 0xFFFF}}) {
    SCOPED_TRACE(f.bin);
    HeapBlockHeader h{16, f.bin, f.heap, kLiveMagic};
    std::memcpy(at(region + 0x1000), &h, sizeof h);
    EXPECT_FALSE(hp_free(region + 0x1010));
  }
  HeapBlockHeader top{16, kBins, 0, kLiveMagic};  // would clear past the end of the window
  std::memcpy(at(0xFFFFFF00), &top, sizeof top);
  EXPECT_FALSE(hp_free(0xFFFFFF10));
  std::memset(at(0xFFFFFF00), 0, sizeof top);
  EXPECT_TRUE(g_host->vfree(region));
  // The refused free inside this block must not have changed its header.
  EXPECT_EQ(header(a).magic, kLiveMagic);
}

TEST_F(HeapTest, TheFirstTwentyDoubleFreesAreLogged) {
  // Earlier tests may have added to this process-wide count, so the expected values are worked out
  // from its present state.
  u32 before = heap_double_frees();
  u32 a = hp_alloc(heap_, 24, 0);
  ASSERT_TRUE(hp_free(a));
  testing::internal::CaptureStderr();
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(hp_free(a));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(heap_double_frees(), before + 25);
  char line[64];
  std::snprintf(line, sizeof line, "[heap] DOUBLE FREE of %08x\n", a);
  size_t lines = 0;
  for (size_t pos = log.find(line); pos != std::string::npos; pos = log.find(line, pos + 1)) ++lines;
  // With 12 double frees counted before, 8 more lines appear; with 20 or more, none. The count
  // itself goes on past the limit.
  EXPECT_EQ(lines, before >= 20 ? 0 : std::min<size_t>(25, 20 - before));
  // None of the repeats listed the block again; a second entry would let two allocations share it.
  EXPECT_EQ(heap_->free_lists[2].size(), 1u);
}

TEST_F(HeapTest, LargeBlocksHaveARegionOfTheirOwn) {
  u32 a = hp_alloc(heap_, 131073, HEAP_ZERO_MEMORY);
  ASSERT_NE(a, 0u);
  u32 base = 0, size = 0;
  ASSERT_TRUE(g_host->vregion(a, &base, &size));
  EXPECT_EQ(base, a - kHeaderBytes);
  // 131073 plus the 16 header bytes is 131089, which rounds up to 33 pages, 135168 bytes.
  EXPECT_EQ(size, 135168u);
  HeapBlockHeader h = header(a);
  EXPECT_EQ(h.bin, kLargeBin);
  EXPECT_EQ(h.size, 131073u);
  EXPECT_TRUE(heap_->arenas.empty());
  std::memset(at(a), 0x77, 131073);
  ASSERT_TRUE(hp_free(a));
  EXPECT_FALSE(g_host->vregion(a, nullptr, nullptr));
  EXPECT_TRUE(all_zero(base, size));
  // This differs from a small block, whose header stays in the arena and makes a second free a
  // counted double free that returns true.
  EXPECT_FALSE(hp_free(a));  // the region is gone
}

TEST_F(HeapTest, ExhaustionGivesNull) {
  testing::internal::CaptureStderr();
  // Adding the header to either size overflows 32 bits: 0xFFFFFFFF + 16 becomes 15 and 0xFFFFFFF0
  // + 16 becomes 0. Neither may pass for a small request.
  EXPECT_EQ(hp_alloc(heap_, 0xFFFFFFFF, 0), 0u);
  EXPECT_EQ(hp_alloc(heap_, 0xFFFFFFF0, HEAP_ZERO_MEMORY), 0u);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(hp_alloc(heap_, 16, 0), 0u);
}

TEST_F(HeapTest, EmptyingAHeapReleasesItsArenas) {
  u32 a = hp_alloc(heap_, 16, 0);
  u32 base = a - kHeaderBytes;
  // Leaves one block live and one freed, so that the heap has both an arena and a list entry to
  // give up.
  ASSERT_TRUE(hp_free(hp_alloc(heap_, 16, 0)));
  heap_empty(heap_);
  EXPECT_TRUE(heap_->arenas.empty());
  // An entry left here would point into the released arena and be handed out by the next
  // allocation of its bin.
  EXPECT_TRUE(heap_->free_lists[1].empty());
  EXPECT_FALSE(g_host->vregion(base, nullptr, nullptr));
  EXPECT_FALSE(hp_free(a));  // its header went with the arena
  EXPECT_NE(hp_alloc(heap_, 16, 0), 0u);
  EXPECT_EQ(heap_->arenas.size(), 1u);
}

TEST_F(HeapTest, GuestStrdupCopiesOntoTheProcessHeap) {
  u32 a = guest_strdup("C:\\Games\\Qelt");
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a2s(a), "C:\\Games\\Qelt");
  HeapBlockHeader h = header(a);
  // 13 characters and the terminating zero.
  EXPECT_EQ(h.size, 14u);
  EXPECT_EQ(h.heap, 0u);
  u32 empty = guest_strdup("");
  EXPECT_EQ(header(empty).size, 1u);
  EXPECT_EQ(at(empty)[0], 0);
  EXPECT_TRUE(hp_free_default(a));
  EXPECT_TRUE(hp_free_default(empty));
}

TEST_F(HeapTest, HandlesResolveByIndex) {
  u32 handle = heap_create();
  HeapImpl* heap = heap_of_handle(handle);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(handle, kHeapHandleBase + 0x1000 * heap->id);
  // The low 12 bits of a handle are ignored, because heaps are 0x1000 apart.
  EXPECT_EQ(heap_of_handle(handle | 0xFFF), heap);
  // This handle is the newest, so the next index has no heap yet.
  EXPECT_EQ(heap_of_handle(handle + 0x1000), nullptr);
  EXPECT_EQ(heap_of_handle(kHeapHandleBase - 1), nullptr);
  EXPECT_EQ(heap_of_handle(0), nullptr);
  EXPECT_EQ(heap_of_handle(kHeapHandleBase)->id, 0u);
}

// Runs before any test switches the record on (tests run in file order; the record stays on).
TEST_F(HeapTest, NothingIsRecordedWhileTheRecordIsOff) {
  u32 a = hp_alloc(heap_, 4000, 0);
  // 4000 is within the tracked sizes, but switching the record on does not pick up blocks that are
  // already live.
  hp_track_large_objects();
  std::vector<u32> live = hp_live_tracked();
  EXPECT_EQ(std::count(live.begin(), live.end(), a), 0);
}

TEST_F(HeapTest, TheRecordHoldsLiveBlocksOfTheTrackedSizes) {
  hp_track_large_objects();
  // The tracked sizes run from 3920 to 262144 inclusive; this request and the next each miss the
  // range by one byte.
  u32 too_small = hp_alloc(heap_, 3919, 0);
  u32 too_big = hp_alloc(heap_, 262145, 0);
  u32 lo = hp_alloc(heap_, 3920, 0);
  u32 large = hp_alloc(heap_, 131073, 0);
  u32 hi = hp_alloc(heap_, 262144, 0);
  u32 gone = hp_alloc(heap_, 5000, 0);
  ASSERT_TRUE(hp_free(gone));
  // The address has now been recorded twice, and the list must still name it only once.
  u32 twice = hp_alloc(heap_, 5000, 0);  // the same block, recorded again
  ASSERT_EQ(twice, gone);
  u32 dropped = hp_alloc(heap_, 100000, 0);
  ASSERT_TRUE(hp_free(dropped));

  std::vector<u32> live = hp_live_tracked();
  EXPECT_TRUE(std::is_sorted(live.begin(), live.end()));
  EXPECT_EQ(std::adjacent_find(live.begin(), live.end()), live.end());
  // Captures live by reference, so it looks at the new list after the reassignment below.
  auto has = [&](u32 a) { return std::count(live.begin(), live.end(), a); };
  EXPECT_EQ(has(lo), 1);
  EXPECT_EQ(has(large), 1);
  EXPECT_EQ(has(hi), 1);
  EXPECT_EQ(has(twice), 1);
  EXPECT_EQ(has(too_small), 0);
  EXPECT_EQ(has(too_big), 0);
  EXPECT_EQ(has(dropped), 0);
  ASSERT_TRUE(hp_free(lo));
  live = hp_live_tracked();
  EXPECT_EQ(has(lo), 0);
}

TEST_F(HeapTest, ConcurrentUseAccountsForEveryBlock) {
  constexpr int kThreads = 8, kOps = 20000, kLive = 64;
  std::vector<std::vector<u32>> handed_out(kThreads);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed for each thread repeats its random numbers from run to run, although the
      // interleaving still varies.
      std::mt19937 rng(1234 + t);
      std::vector<std::pair<u32, u32>> live;  // address, size
      auto release = [&](size_t i) {
        // These are copies, so they stay valid when the entry is overwritten by the last one
        // below.
        auto [a, n] = live[i];
        // Each thread fills its blocks with its own number. Any other byte means that someone else
        // wrote here while the block was held.
        if (!std::all_of(at(a), at(a) + n, [&](u8 b) { return b == u8(t + 1); })) ++bad;
        if (!hp_free(a)) ++bad;
        live[i] = live.back();
        live.pop_back();
      };
      for (int op = 0; op < kOps; ++op) {
        if (live.size() == kLive || (!live.empty() && rng() % 2)) {
          release(rng() % live.size());
          continue;
        }
        // About one request in 64 is large, from 131073 bytes up; the others are 0 to 2999 bytes,
        // so arenas and separate regions are used at the same time.
        u32 n = rng() % 64 == 0 ? 131073 + rng() % 70000 : rng() % 3000;
        u32 a = hp_alloc(heap_, n, HEAP_ZERO_MEMORY);
        if (a == 0 || !all_zero(a, n)) {
          ++bad;
          continue;
        }
        std::memset(at(a), t + 1, n);
        live.emplace_back(a, n);
        // Large blocks give their region back when freed and never reach a free list, so only
        // arena blocks are noted.
        if (n <= kSmallLimit) handed_out[t].push_back(a - kHeaderBytes);
      }
      while (!live.empty()) release(live.size() - 1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);

  // Every block carved from the arenas is now on exactly one free list, the one of its bin.
  std::set<u32> carved;
  for (auto& list : handed_out) carved.insert(list.begin(), list.end());
  std::vector<u32> listed;
  for (u32 bin = 0; bin < heap_->free_lists.size(); ++bin)
    for (u32 h : heap_->free_lists[bin]) {
      listed.push_back(h);
      EXPECT_EQ(header(h + kHeaderBytes).bin, bin);
      EXPECT_EQ(header(h + kHeaderBytes).magic, kFreeMagic);
    }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
  // A carved block missing from the lists would have been lost; a listed one that no thread was
  // given would be a stray entry.
  EXPECT_EQ(std::vector<u32>(carved.begin(), carved.end()), listed);
}

TEST_F(HeapTest, RacingFreesOfOneBlockFreeItOnce) {
  for (int round = 0; round < 50; ++round) {
    u32 a = hp_alloc(heap_, 32, 0);
    std::atomic<int> go{0}, freed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        // The threads wait here until all have been started, which makes their frees overlap as
        // much as possible.
        while (go.load() == 0) {
        }
        freed += hp_free(a);
      });
    testing::internal::CaptureStderr();
    go = 1;
    for (auto& th : threads) th.join();
    testing::internal::GetCapturedStderr();
    // A double free also returns true, so this count cannot show how many frees took effect; the
    // list length checked next does.
    ASSERT_EQ(freed.load(), 4);  // one free and three double frees
    ASSERT_EQ(heap_->free_lists[2].size(), 1u);
    // Takes the block back and keeps it, so the list is empty and the next round works on another
    // block.
    ASSERT_EQ(hp_alloc(heap_, 32, 0), a);
    ASSERT_TRUE(heap_->free_lists[2].empty());
  }
}

// Two threads take a round of blocks of one bin, fill them and free them in order, again and again. No
// block is held by both at once, and a thread gets the blocks it freed itself back last freed first: a block
// it freed earlier can only come back before one it freed later if the other thread took the later one in
// between and freed it again.
TEST_F(HeapTest, TwoThreadsInOneBinShareNoBlockAndReuseLastFreedFirst) {
  constexpr int kThreads = 2, kRound = 16, kRounds = 2000;
  constexpr u32 kSize = 48;
  std::vector<u32> blocks;  // every block of the bin there is, sorted
  // 32 blocks are as many as both threads can hold at once, so a correct allocator never has to
  // carve another.
  for (int i = 0; i < kThreads * kRound; ++i) blocks.push_back(hp_alloc(heap_, kSize, 0));
  std::sort(blocks.begin(), blocks.end());
  for (u32 a : blocks) ASSERT_TRUE(hp_free(a));

  struct LastFree {
    int thread = -1, round = -1, order = -1;  // written by the block's holder before it frees it
  };
  std::vector<std::atomic<int>> holder(blocks.size());  // thread + 1 while a thread holds the block
  std::vector<LastFree> last(blocks.size());
  std::atomic<int> shared{0}, foreign{0}, dirty{0}, out_of_order{0};
  auto index_of = [&](u32 a) { return size_t(std::lower_bound(blocks.begin(), blocks.end(), a) - blocks.begin()); };
  auto run = [&](int t) {
    std::vector<size_t> taken;
    for (int round = 0; round < kRounds; ++round) {
      taken.clear();
      // Orders run from 0 to 15, so this start value lets the first block pass whatever its order.
      int previous_order = kRound;  // order of the last block of its own previous round this thread got back
      for (int k = 0; k < kRound; ++k) {
        u32 a = hp_alloc(heap_, kSize, HEAP_ZERO_MEMORY);
        size_t i = index_of(a);
        // The search gives the next higher entry, or the end, for an address that is not in the
        // list, so both cases need a check.
        if (i == blocks.size() || blocks[i] != a) {
          ++foreign;
          continue;
        }
        if (holder[i].exchange(t + 1) != 0) ++shared;
        if (!all_zero(a, kSize)) ++dirty;
        if (last[i].thread == t && last[i].round == round - 1) {
          // The orders must fall strictly: after freeing blocks 0 to 15 a thread may get back 15,
          // 9 and 3, but 9 after 3 is an error.
          if (last[i].order >= previous_order) ++out_of_order;
          previous_order = last[i].order;
        }
        std::memset(at(a), t + 1, kSize);
        taken.push_back(i);
      }
      for (int k = 0; k < int(taken.size()); ++k) {
        size_t i = taken[k];
        last[i] = {t, round, k};
        // The notes and the release of the holder mark must come before hp_free. Once the block is
        // freed the other thread can already have it, and a later write here would spoil that
        // thread's marks.
        holder[i].store(0);
        hp_free(blocks[i]);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t);
  for (auto& th : threads) th.join();
  EXPECT_EQ(foreign.load(), 0);  // the freed blocks were always enough: nothing new was carved
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(dirty.load(), 0);
  EXPECT_EQ(out_of_order.load(), 0);
  EXPECT_EQ(heap_->free_lists[heap_bin_of(kSize)].size(), blocks.size());
}

}  // namespace
}  // namespace qelt::host
