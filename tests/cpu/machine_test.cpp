/*
 * Checks how a Machine hands out, looks up, frees and clears ranges of guest memory, and how it
 * normalises DLL names. The tests build their own Machine, which starts with two regions: the PEB
 * page at 0x20000000 and the stub area at 0x7FF00000. That is why the first page-aligned request
 * lands at 0x20001000. Memory is inspected directly at m.base plus the guest address, and a
 * randomised test compares placement with a plain walk over the region map.
 */
#include "cpu/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "first_fit_walk.h"

using qelt::cpu::Machine;

namespace {

u32 rd32(const Machine& m, u32 a) {
  u32 v;
  std::memcpy(&v, m.base + a, 4);
  return v;
}

bool all_zero(const Machine& m, u32 a, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (m.base[a + i]) return false;
  return true;
}

}  // namespace

TEST(Machine, ConstructionLaysOutStubAreaAndPeb) {
  Machine m;
  EXPECT_EQ(m.peb, 0x20000000u);
  EXPECT_EQ(rd32(m, m.peb + 0xA4), 6u);
  EXPECT_EQ(rd32(m, m.peb + 0xA8), 1u);
  // Only the low half of this word is pinned down. The zero checks below skip 0xA4 to 0xB3, the
  // four words read here.
  EXPECT_EQ(rd32(m, m.peb + 0xAC) & 0xFFFF, 7601u);
  EXPECT_EQ(rd32(m, m.peb + 0xB0), 2u);
  EXPECT_TRUE(all_zero(m, m.peb, 0xA4));
  EXPECT_TRUE(all_zero(m, m.peb + 0xB4, 4096 - 0xB4));

  EXPECT_EQ(m.base[0x7FF00000], 0xCC);
  EXPECT_TRUE(all_zero(m, 0x7FF00001, 0xFF));
  u32 base = 0, size = 0;
  // 0x7FF7FFFF is the last byte of the stub area, so the lookup has to work for any address inside
  // a region, not just its base.
  ASSERT_TRUE(m.vregion(0x7FF7FFFF, &base, &size));
  EXPECT_EQ(base, 0x7FF00000u);
  EXPECT_EQ(size, 0x80000u);
  EXPECT_EQ(m.next_stub, 0x7FF00100u);
  EXPECT_EQ(m.next_tls_index, 0u);
  EXPECT_EQ(m.regions.size(), 2u);
}

// A fresh Machine for each case keeps the expected address the same. A size of 0 still reserves a
// full page, and 4097 takes two.
TEST(Machine, RequestSizesRoundToPages) {
  struct Case {
    size_t size;
    u32 reserved;
  } cases[] = {{0, 4096}, {1, 4096}, {2, 4096}, {4096, 4096}, {4097, 8192}, {0x100000, 0x100000}};
  for (const Case& c : cases) {
    Machine m;
    u32 a = m.valloc(0, c.size, false, 4096);
    EXPECT_EQ(a, 0x20001000u) << c.size;
    EXPECT_EQ(m.regions[a], c.reserved) << c.size;
  }
}

TEST(Machine, FirstFitPlacement) {
  Machine m;
  // The PEB page ends at 0x20001000, so the next 64 KiB boundary is 0x20010000. This leaves a gap
  // of 0xF000 bytes, which the next two requests fill with 0x1000 and 0xE000.
  EXPECT_EQ(m.valloc(0, 4096, false, 65536), 0x20010000u);
  EXPECT_EQ(m.valloc(0, 4096, false, 4096), 0x20001000u);  // the gap below the aligned region
  EXPECT_EQ(m.valloc(0, 0xE000, false, 4096), 0x20002000u);
  EXPECT_EQ(m.valloc(0, 0x1000, false, 4096), 0x20011000u);  // 0x20002000 + 0xE000 filled the gap exactly
  ASSERT_TRUE(m.vfree(0x20002000));
  EXPECT_EQ(m.valloc(0, 0x2000, false, 4096), 0x20002000u);  // the freed gap is first again
}

// With the third argument true, a request that cannot have its address returns 0; with false it is
// placed by first fit instead. The requests share one Machine, so their order matters: the
// fallback for 0x408000 takes 0x20001000, which pushes the later one for 0xF000 to 0x20002000.
TEST(Machine, ExplicitRequests) {
  Machine m;
  ASSERT_EQ(m.valloc(0x400000, 0x10000, true, 4096), 0x400000u);
  EXPECT_EQ(m.valloc(0x408000, 0x1000, true, 4096), 0u);                   // inside a region
  EXPECT_EQ(m.valloc(0x3FF000, 0x2000, true, 4096), 0u);                   // runs into a region
  EXPECT_EQ(m.valloc(0x408000, 0x1000, false, 4096), 0x20001000u);          // falls back to first fit
  EXPECT_EQ(m.valloc(0x410000, 0x1000, true, 4096), 0x410000u);            // right after a region
  EXPECT_EQ(m.valloc(0x3FF000, 0x1000, true, 4096), 0x3FF000u);            // right before one
  EXPECT_EQ(m.valloc(0x500123, 0x1000, true, 4096), 0x500123u);            // used as given
  EXPECT_EQ(m.valloc(0xF000, 0x1000, true, 4096), 0u);                     // below 0x10000
  EXPECT_EQ(m.valloc(0xF000, 0x1000, false, 4096), 0x20002000u);
  // This range ends exactly at 0xFFFF0000, which is still allowed; the next request starts one
  // page higher and would end at 0xFFFF1000.
  EXPECT_EQ(m.valloc(0xFFFF0000u - 0x3000, 0x3000, true, 4096), 0xFFFF0000u - 0x3000);
  EXPECT_EQ(m.valloc(0xFFFF0000u - 0x2000, 0x3000, true, 4096), 0u);       // would end above 0xFFFF0000
  EXPECT_EQ(m.valloc(0x7FF80000, 0x1000, true, 4096), 0x7FF80000u);        // above the stub area
  EXPECT_EQ(m.valloc(0x7FF7F000, 0x1000, true, 4096), 0u);                 // inside the stub area
  EXPECT_EQ(m.valloc(0x1000, size_t(1) << 40, true, 4096), 0u);
}

TEST(Machine, FreeAndRegionLookup) {
  Machine m;
  u32 a = m.valloc(0, 0x3000, false, 4096);
  u32 b = m.valloc(0, 0x1000, false, 4096);
  // The two regions touch, so the lookups below show that a region's end is exclusive: a + 0x2FFF
  // belongs to a, a + 0x3000 to b.
  ASSERT_EQ(b, a + 0x3000);
  u32 base = 0, size = 0;
  EXPECT_TRUE(m.vregion(a + 0x2FFF, &base, &size));
  EXPECT_EQ(base, a);
  EXPECT_EQ(size, 0x3000u);
  EXPECT_TRUE(m.vregion(a + 0x3000, &base, nullptr));  // another region begins there
  EXPECT_EQ(base, b);
  EXPECT_FALSE(m.vregion(b + 0x1000, nullptr, nullptr));
  EXPECT_FALSE(m.vregion(0x1000, &base, &size));

  // The stub area cannot be freed even by its exact base. Other regions are freed only by their
  // base, and only once.
  EXPECT_FALSE(m.vfree(0x7FF00000));
  EXPECT_FALSE(m.vfree(a + 0x1000));
  EXPECT_FALSE(m.vfree(0));
  EXPECT_TRUE(m.vfree(a));
  EXPECT_FALSE(m.vfree(a));
  EXPECT_FALSE(m.vregion(a, nullptr, nullptr));
  EXPECT_TRUE(m.vregion(0x7FF00000, nullptr, nullptr));
}

// The pad moves the region to 0x20002000. At 0x3000 bytes it then contains no whole 16 KiB page,
// so clearing cannot rely on dropping such pages alone. The larger sizes have whole pages in the
// middle and partial ones at the ends.
TEST(Machine, FreedMemoryReadsZero) {
  for (size_t size : {size_t(0x3000), size_t(0x100000), size_t(0x123000)}) {
    Machine m;
    u32 pad = m.valloc(0, 0x1000, false, 4096);  // puts the region off a 16 KiB boundary
    u32 a = m.valloc(0, size, false, 4096);
    u32 after = m.valloc(0, 0x1000, false, 4096);
    std::memset(m.base + pad, 0x11, 0x1000);
    std::memset(m.base + a, 0xAB, size);
    std::memset(m.base + after, 0x22, 0x1000);
    ASSERT_TRUE(m.vfree(a));
    // Asking for the same address again makes sure the bytes checked are the ones that held 0xAB.
    // The neighbours' bytes then show that nothing outside the region was cleared.
    ASSERT_EQ(m.valloc(a, size, true, 4096), a);
    EXPECT_TRUE(all_zero(m, a, size)) << size;
    EXPECT_EQ(m.base[a - 1], 0x11);
    EXPECT_EQ(m.base[after], 0x22);
  }
}

TEST(Machine, ZeroCoversWholePages) {
  Machine m;
  u32 a = m.valloc(0, 0x80000, false, 4096);
  std::memset(m.base + a, 0x5A, 0x80000);
  // The range is widened to page boundaries at both ends: ten bytes at a + 0x1005 clear a + 0x1000
  // to a + 0x1FFF.
  m.vzero(a + 0x1005, 10);  // one page
  EXPECT_TRUE(all_zero(m, a + 0x1000, 0x1000));
  EXPECT_EQ(m.base[a + 0xFFF], 0x5A);
  EXPECT_EQ(m.base[a + 0x2000], 0x5A);
  m.vzero(a + 0x3000, 0x7C000);  // a discarded interior with a cleared head and tail
  EXPECT_TRUE(all_zero(m, a + 0x3000, 0x7C000));
  EXPECT_EQ(m.base[a + 0x2FFF], 0x5A);
  EXPECT_EQ(m.base[a + 0x7F000], 0x5A);
  m.vzero(0xFFFFF000u, 0x10000);  // stops at the end of the window
  EXPECT_EQ(m.base[0xFFFFFFFFu], 0);
}

TEST(MachineDeathTest, ExhaustionIsReportedFiveTimes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the count is per process
  // The free range from 0x20001000 to 0x7FF00000 is one page short of 1535 MB and is reported
  // rounded down as 1534. The request is 1536 MB. Brackets are escaped because the text is used as
  // a regular expression.
  const char* line =
      "\\[cpu\\] guest address space exhausted \\(request 1610612736 bytes, 2 regions, largest gap 1534 MB\\)\n";
  std::string five;
  for (int i = 0; i < 5; ++i) five += line;
  // Six requests fail but five lines are expected. The anchors matter, since an unanchored pattern
  // would also match a sixth line.
  EXPECT_EXIT(
      {
        Machine m;
        bool all_failed = true;
        for (int i = 0; i < 6; ++i) all_failed &= m.valloc(0, 0x60000000, false, 4096) == 0;
        std::_Exit(all_failed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^" + five + "$");
}

// The request is 301 MiB, one more than the largest gap. The gaps add up to 317 MiB, so it fails
// for want of a contiguous range, not of free space.
TEST(MachineDeathTest, ExhaustionReportsTheLargestGap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Machine m;
        // Gaps of 16 MiB, 300 MiB and 1 MiB below the stub area.
        bool ok = m.valloc(0x21001000, 0x33C00000 - 0x21001000, true, 4096) &&
                  m.valloc(0x46800000, 0x7FE00000 - 0x46800000, true, 4096);
        ok &= m.valloc(0, 0x12D00000, false, 4096) == 0;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "largest gap 300 MB\\)\n$");
}

TEST(Machine, IndexedSearchMatchesTheWalk) {
  Machine m;
  std::mt19937 rng(12345);
  std::vector<u32> live;
  int placed = 0, refused = 0;
  for (int step = 0; step < 20000; ++step) {
    unsigned op = rng() % 10;
    if (op < 4 && !live.empty()) {
      size_t i = rng() % live.size();
      ASSERT_TRUE(m.vfree(live[i]));
      // The last entry overwrites the freed one, which avoids shifting the vector; the order of
      // live addresses does not matter.
      live[i] = live.back();
      live.pop_back();
      continue;
    }
    u64 size = rng() % 4 == 0 ? (1 + rng() % 1024) * 0x10000ull : (1 + rng() % 16) * 0x1000ull;
    u32 addr = 0;
    // Half of these addresses are off page boundaries, so the search also meets gaps that start or
    // end inside a page. A refused address falls through to the first-fit comparison.
    if (op == 9) addr = 0x20000000 + (rng() % 0x5FF00) * 0x1000 + (rng() % 2 ? rng() % 0x1000 : 0);
    size_t align = rng() % 2 ? 4096 : 65536;
    if (addr && m.valloc(addr, size, true, align) == addr) {
      live.push_back(addr);
      continue;
    }
    // The walk has to run before valloc, which changes the region map. Both give 0 when nothing
    // fits, so refusals are compared too.
    WalkResult want = first_fit_walk(m.regions, size, align);
    u32 got = m.valloc(0, size, false, align);
    ASSERT_EQ(got, want.addr) << "step " << step;
    if (got) {
      live.push_back(got);
      ++placed;
    } else {
      ++refused;
    }
  }
  // Guards against a run that passes without exercising both outcomes.
  EXPECT_GT(placed, 5000);
  EXPECT_GT(refused, 0);
}

TEST(Machine, ConcurrentRegionsNeverOverlap) {
  Machine m;
  std::vector<std::thread> threads;
  std::atomic<int> overlaps{0};
  // Tags start at 1, so a zero byte means unowned memory. Each thread expects zeros at both ends
  // of a new region, writes its tag, yields so that others can interfere, and checks the tag
  // before freeing.
  for (u8 t = 1; t <= 8; ++t)
    threads.emplace_back([&m, &overlaps, t] {
      for (int i = 0; i < 2000; ++i) {
        size_t size = 0x1000 * (1 + (i + t) % 8);
        u32 a = m.valloc(0, size, false, i % 3 ? 4096 : 65536);
        if (m.base[a] || m.base[a + size - 1]) overlaps++;
        m.base[a] = t;
        m.base[a + size - 1] = t;
        std::this_thread::yield();
        if (m.base[a] != t || m.base[a + size - 1] != t) overlaps++;
        m.vfree(a);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(m.regions.size(), 2u);
}

// Only the part after the last slash or backslash counts, in lower case, and .dll is added when
// that part has no dot. So "foo." stays as it is, while the dot in "dir.d/name" does not count.
TEST(Machine, DllNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/b\\C.Dll", "c.dll"},
      {"xinput1_3", "xinput1_3.dll"},
      {"foo.", "foo."},
      {"C:\\Windows\\system32\\KERNEL32", "kernel32.dll"},
      {"Kernel32.DLL", "kernel32.dll"},
      {"Qelt.EXE", "qelt.exe"},
      {"dir.d/name", "name.dll"},
      {"", ".dll"},
  };
  for (const Case& c : cases) EXPECT_EQ(Machine::norm_dll(c.in), c.out) << c.in;

  Machine m;
  m.alias_dll("MSVCRT", "msvcr90.DLL");
  m.alias_dll("msvcrt.dll", "msvcr80");
  // Both spellings normalise to one key, so the second alias replaces the first. The size is
  // checked before operator[], which would insert a missing key.
  EXPECT_EQ(m.aliases.size(), 1u);
  EXPECT_EQ(m.aliases["msvcrt.dll"], "msvcr80.dll");
  m.add_builtin("KERNEL32");
  m.add_builtin("kernel32.dll");
  EXPECT_EQ(m.builtin, std::set<std::string>{"kernel32.dll"});
  EXPECT_TRUE(m.is_builtin("C:\\Windows\\System32\\Kernel32"));
  EXPECT_FALSE(m.is_builtin("msvcrt.dll")) << "aliases are no built-in DLLs";
}
