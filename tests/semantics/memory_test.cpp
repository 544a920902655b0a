/*
 * Checks the guest memory accessors and the atomic operations built on them in a reserved guest
 * window. A fixture points `Ctx::mem` at a new window for each test, and guest addresses then act
 * as offsets from that base. Single-threaded tests pin down byte order, address wrap and stack
 * movement; the threaded ones run locked updates on operands that cross a cache line and then
 * count the outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "oracle.h"
#include "plat/guest_window.h"

namespace semantics_test {
namespace {

class GuestWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = plat::reserve_guest_window();
    ASSERT_NE(base_, nullptr);
    ctx_.mem = base_;
  }
  void TearDown() override { plat::release_guest_window(base_); }
  u8* base_ = nullptr;
  Ctx ctx_;
};

TEST_F(GuestWindow, LoadsAndStoresAreLittleEndianAtEveryAlignment) {
  const u8 pattern[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  std::memcpy(base_ + 0x1000, pattern, sizeof pattern);
  for (u32 off = 0; off < 4; ++off) {
    u32 a = 0x1000 + off;
    u64 want = 0;
    // The expected value comes from a plain byte copy on the little-endian host. The largest
    // offset reads bytes 3 to 10, inside the 12-byte pattern.
    std::memcpy(&want, pattern + off, 8);
    EXPECT_EQ(ld8(&ctx_, a), u8(want));
    EXPECT_EQ(ld16(&ctx_, a), u16(want));
    EXPECT_EQ(ld32(&ctx_, a), u32(want));
    EXPECT_EQ(ld64(&ctx_, a), want);
  }
  EXPECT_EQ(ld32(&ctx_, 0x1002), 0x66554433u);
  for (u32 off = 0; off < 8; ++off) {
    u32 a = 0x2000 + off;
    st64(&ctx_, a, 0x0807060504030201ull);
    st32(&ctx_, a + 8, 0x0C0B0A09u);
    st16(&ctx_, a + 12, 0x0E0D);
    st8(&ctx_, a + 14, 0x0F);
    // The stores of 8, 4, 2 and 1 bytes adjoin and hold 1 to 15 in order, so a swapped byte or a
    // store that spills into an earlier neighbour breaks the run.
    for (u32 i = 0; i < 15; ++i) EXPECT_EQ(base_[a + i], i + 1) << "offset " << off << " byte " << i;
  }
}

TEST_F(GuestWindow, AddressArithmeticWrapsAndTheLastBytesStayInTheWindow) {
  u32 base = 0xFFFFFFF0u, disp = 0x20;
  st32(&ctx_, base + disp, 0xA1B2C3D4u);  // wraps to guest 0x10
  EXPECT_EQ(ld32(&ctx_, 0x10), 0xA1B2C3D4u);
  st32(&ctx_, 0xFFFFFFFEu, 0x01020304u);  // misaligned at the top: the slack past the window takes the rest
  EXPECT_EQ(ld32(&ctx_, 0xFFFFFFFEu), 0x01020304u);
  ctx_.fs_base = 0x7FFDE000;
  st32(&ctx_, ctx_.fs_base + 0x34, 5);
  EXPECT_EQ(ld32(&ctx_, 0x7FFDE034), 5u);
}

TEST_F(GuestWindow, Operands128AreTwo64BitHalvesAtAnyMultipleOf8) {
  u32x4 v = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  st128(&ctx_, 0x3008, v);  // a MOVAPS operand that is 8- but not 16-aligned
  EXPECT_EQ(ld64(&ctx_, 0x3008), 0x2222222211111111ull);
  EXPECT_EQ(ld64(&ctx_, 0x3010), 0x4444444433333333ull);
  u32x4 back = ld128<u32x4>(&ctx_, 0x3008);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], v[i]);
  // 0x3023 is not even a multiple of 8, so both halves are misaligned.
  st128(&ctx_, 0x3023, v);
  EXPECT_EQ(ld128<u32x4>(&ctx_, 0x3023)[3], 0x44444444u);
}

TEST_F(GuestWindow, PushAndPopMoveEspByFour) {
  ctx_.esp = 0x5000;
  push32(&ctx_, 0xCAFEF00D);
  EXPECT_EQ(ctx_.esp, 0x4FFCu);
  EXPECT_EQ(ld32(&ctx_, 0x4FFC), 0xCAFEF00Du);
  EXPECT_EQ(pop32(&ctx_), 0xCAFEF00Du);
  EXPECT_EQ(ctx_.esp, 0x5000u);
}

template <class T>
void check_cas(Ctx* c, u32 a) {
  // The failing swap comes first: memory must still hold 5 afterwards, or the second swap could
  // not succeed.
  st<T>(c, a, T(5));
  EXPECT_FALSE(cas<T>(c, a, T(4), T(9))) << "width " << sizeof(T) << " at " << a;
  EXPECT_EQ(ld<T>(c, a), T(5));
  EXPECT_TRUE(cas<T>(c, a, T(5), T(~T(0))));
  EXPECT_EQ(ld<T>(c, a), T(~T(0)));
}

TEST_F(GuestWindow, CompareAndSwapOfEveryWidthAlignedAndNot) {
  // 0x603F is the last byte of a 64-byte line, so every width above one byte crosses into the next
  // line there.
  for (u32 a : {0x6000u, 0x6001u, 0x6002u, 0x6003u, 0x6006u, 0x603Fu}) {
    check_cas<u8>(&ctx_, a);
    check_cas<u16>(&ctx_, a);
    check_cas<unsigned int>(&ctx_, a);
    check_cas<unsigned long long>(&ctx_, a);
  }
}

// Increments from several threads at one operand; none may be lost.
void hammer(Ctx* c, u32 a, int threads, int per_thread) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([=] {
      // `Flags` is local to each thread because `inc` writes it on every update; sharing one would
      // be a data race.
      Flags f;
      for (int i = 0; i < per_thread; ++i) lock_rmw<u32>(c, a, [&](u32 v) { return inc(f, v); });
    });
  for (auto& t : pool) t.join();
}

TEST_F(GuestWindow, LockedIncrementsAcrossACacheLineLoseNoUpdate) {
  const u32 straddling = 0x7000 + 62;  // bytes 62-65 of a 64-byte line
  hammer(&ctx_, straddling, 4, 1'000'000);
  EXPECT_EQ(ld32(&ctx_, straddling), 4'000'000u);
  hammer(&ctx_, 0x7100, 4, 250'000);
  EXPECT_EQ(ld32(&ctx_, 0x7100), 1'000'000u);
}

TEST_F(GuestWindow, MisalignedCmpxchgSucceedsExactlyOncePerValue) {
  const u32 a = 0x8000 + 61;
  const u32 target = 200'000;
  // Each thread appends to its own vector, so the records need no lock.
  std::vector<u32> won[2];
  std::vector<std::thread> pool;
  for (int t = 0; t < 2; ++t)
    pool.emplace_back([&, t] {
      Flags f;
      for (;;) {
        u32 acc = ld32(&ctx_, a);
        if (acc >= target) return;
        // The old value is saved because `lock_cmpxchg` overwrites `acc` when it fails.
        u32 seen = acc;
        lock_cmpxchg<u32>(&ctx_, f, a, acc, seen + 1);
        if (f.zf) won[t].push_back(seen);
      }
    });
  for (auto& t : pool) t.join();
  std::vector<u32> all = won[0];
  all.insert(all.end(), won[1].begin(), won[1].end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), target);
  // With exactly `target` entries, sorted and each equal to its index, no value was won twice or
  // skipped. This also relies on the counter starting at 0.
  for (u32 i = 0; i < target; ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace semantics_test
