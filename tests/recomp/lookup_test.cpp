// The hash index of the function table.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "recomp/rt.h"

namespace recomp {
namespace {

// The slot count is the smallest power of two strictly above twice the rows, so 32768 rows, whose
// double is exactly 65536, move up to 131072. The shift is 32 minus its log2, here 15. No rows
// still give 2 slots, since a single slot would need an undefined shift by 32.
TEST(RecompLookup, IndexSizeIsThePowerOfTwoAboveTwiceTheRows) {
  const struct {
    u32 rows, slots, shift;
  } cases[] = {
      {0, 2, 31},          {1, 4, 30},           {2, 8, 29},
      {32767, 65536, 16},  {32768, 131072, 15},  {55589, 131072, 15},
      {65535, 131072, 15}, {65536, 262144, 14},
  };
  for (const auto& k : cases) {
    const LookupIndexSize s = lookup_index_size(k.rows);
    EXPECT_EQ(s.slots, k.slots) << k.rows;
    EXPECT_EQ(s.shift, k.shift) << k.rows;
  }
}

u32 fn_a(Ctx*) { return 1; }
u32 fn_b(Ctx*) { return 2; }
// The low address bit picks the function, so a probe that lands on a row of the other parity
// returns the wrong pointer.
Fn fn_for(u32 guest) { return guest & 1 ? fn_a : fn_b; }

TEST(RecompLookup, ABuiltIndexFindsEveryRowAndNothingElse) {
  // As many rows as the game's images have, spread like code plus clusters that hash alike.
  std::mt19937 rng(55589);
  std::set<u32> addrs;
  for (u32 a = 0x401000; addrs.size() < 2000; a += 0x10) addrs.insert(a);
  for (u32 k = 1; addrs.size() < 4000; ++k) addrs.insert(k << 16);
  while (addrs.size() < 55589) addrs.insert(std::max<u32>(1, rng()));
  addrs.insert(0xFFFFFFFF);
  std::vector<TableRow> rows;
  for (u32 a : addrs) rows.push_back({a, fn_for(a)});
  const u32 n = u32(rows.size());

  const LookupIndex ix = build_lookup_index(rows.data(), n);
  const LookupIndexSize size = lookup_index_size(n);
  EXPECT_EQ(ix.shift, size.shift);
  EXPECT_EQ(ix.mask, size.slots - 1);
  // A guest of 0 marks a free slot, which is why the random addresses are raised to at least 1.
  // The count shows that no row was dropped or stored twice.
  EXPECT_EQ(std::count_if(ix.slots, ix.slots + size.slots, [](const TableRow& r) { return r.guest != 0; }),
            n);

  for (const TableRow& r : rows) ASSERT_EQ(probe(ix, r.guest), r.fn) << std::hex << r.guest;
  EXPECT_EQ(probe(ix, 0), nullptr);
  for (int i = 0; i < 100000; ++i) {
    const u32 a = rng();
    if (!addrs.count(a)) {
      ASSERT_EQ(probe(ix, a), nullptr) << std::hex << a;
    }
  }
  // The builder leaves ownership of the slot array to its caller.
  delete[] ix.slots;
}

TEST(RecompLookup, TheLinkedTable) {
  EXPECT_EQ(lookup(0), nullptr);
  for (u32 i = 0; i < table_size; ++i) {
    EXPECT_EQ(lookup(table[i].guest), table[i].fn) << std::hex << table[i].guest;
    // Holds only while no two rows have consecutive guest addresses.
    EXPECT_EQ(lookup(table[i].guest + 1), nullptr);
  }
}

TEST(RecompLookup, ConcurrentFirstLookupsShareOneIndex) {
  constexpr int threads = 8;
  std::latch start(threads);
  std::vector<const TableRow*> seen(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (u32 i = 0; i < table_size; ++i)
        if (lookup(table[i].guest) != table[i].fn) return;
      // A thread that meets a wrong result returns before this store, so its entry stays null and
      // the main thread reports it after the join.
      seen[t] = lookup_index().slots;
    });
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_NE(seen[t], nullptr) << t;
    EXPECT_EQ(seen[t], seen[0]) << t;
  }
}

}  // namespace
}  // namespace recomp
