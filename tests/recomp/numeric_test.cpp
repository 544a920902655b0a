/*
 * Checks signed 64-bit division, software interrupts and the conversion between doubles and 80-bit
 * extended values against fixed tables, plus a random round trip. Division and interrupt errors
 * arrive as a thrown Fault, which a helper catches so that its code and address can be compared.
 * The 80-bit tests write or read raw bytes in a small guest memory owned by their fixture. Doubles
 * are compared there as bit patterns, because a NaN is unequal to itself and 0.0 equals -0.0.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "recomp/rt.h"

namespace {

using recomp::Fault;

constexpr u64 I64_MIN = 0x8000000000000000;

// The helpers take operands as unsigned bit patterns; the cast wraps modulo 2^64, so -1 becomes
// all ones.
u64 s64(i64 v) { return static_cast<u64>(v); }

TEST(RecompSdiv, QuotientAndRemainderTruncateTowardZero) {
  struct Case {
    i64 a, b, q, r;
  };
  // Each row satisfies a = q * b + r with r taking the sign of a: -7 / 2 gives -3 and -1, where
  // rounding down would give -4 and 1.
  const Case cases[] = {
      {7, -2, -3, 1},
      {-7, 2, -3, -1},
      {5, -1, -5, 0},
      {-7, -7, 1, 0},
      {0, 3, 0, 0},
      {INT64_MIN, 1, INT64_MIN, 0},
      {INT64_MIN, 2, INT64_MIN / 2, 0},
      {-1, INT64_MIN, 0, -1},
      {INT64_MAX, -1, -INT64_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(recomp::sdiv<unsigned long long>(s64(c.a), s64(c.b), 0x401000), s64(c.q));
    EXPECT_EQ(recomp::srem<unsigned long long>(s64(c.a), s64(c.b), 0x401000), s64(c.r));
  }
}

// Without a Fault this records a non-fatal failure and returns a default one, so the caller's
// comparisons still run. Exceptions of other types pass through.
template <class F>
Fault fault_of(F&& f) {
  try {
    f();
  } catch (const Fault& e) {
    return e;
  }
  ADD_FAILURE() << "no fault";
  return {};
}

TEST(RecompSdiv, ZeroDivisorAndOverflowFaultAtTheGivenAddress) {
  struct Case {
    u64 a, b;
    u32 code;
  };
  const Case cases[] = {
      {7, 0, 0xC0000094},
      {0, 0, 0xC0000094},
      {I64_MIN, 0, 0xC0000094},
      {I64_MIN, s64(-1), 0xC0000095},
  };
  for (const Case& c : cases) {
    // Both helpers must fault alike: the remainder of I64_MIN by -1 would be 0, but the quotient
    // 2^63 does not fit.
    for (bool rem : {false, true}) {
      Fault f = fault_of([&] {
        rem ? recomp::srem<unsigned long long>(c.a, c.b, 0x40abcd)
            : recomp::sdiv<unsigned long long>(c.a, c.b, 0x40abcd);
      });
      EXPECT_EQ(f.code, c.code);
      EXPECT_EQ(f.eip, 0x40abcdu);
      EXPECT_EQ(f.addr, 0u);
      EXPECT_EQ(f.write, 0u);
    }
  }
}

TEST(RecompSwi, BreakpointForVectorThreeAccessViolationOtherwise) {
  const std::pair<u32, u32> cases[] = {
      {3, 0x80000003}, {1, 0xC0000005}, {4, 0xC0000005}, {6, 0xC0000005}, {0x2E, 0xC0000005}};
  for (auto [vector, code] : cases) {
    Fault f = fault_of([&] { recomp::swi(0x401008, vector); });
    EXPECT_EQ(f.code, code) << vector;
    EXPECT_EQ(f.eip, 0x401008u);
  }
}

// 80-bit values are placed at odd guest addresses: they carry no alignment requirement.
struct Ext80 : testing::Test {
  // Aligned to 16 so that the odd guest offset is an odd host address too.
  alignas(16) u8 mem[64] = {};
  recomp::Ctx c;
  static constexpr u32 at = 0x11;
  void SetUp() override { c.mem = mem; }
  // The significand comes first, then a word with the sign in bit 15 and the exponent below it.
  // memcpy is needed because the address is misaligned.
  void put(u64 m, u16 w) {
    std::memcpy(mem + at, &m, 8);
    std::memcpy(mem + at + 8, &w, 2);
  }
  u64 sig() const {
    u64 m;
    std::memcpy(&m, mem + at, 8);
    return m;
  }
  u16 word() const {
    u16 w;
    std::memcpy(&w, mem + at + 8, 2);
    return w;
  }
};

u64 bits(double x) { return std::bit_cast<u64>(x); }

TEST_F(Ext80, LoadsEveryClassOfValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    u64 m;
    u16 w;
    u64 expect;
  };
  // A value is m * 2^(e - 16383 - 63), with e the low 15 bits of w. For 0x3BCD, e is 15309, so a
  // significand with just its top bit set gives 2^-1074, the smallest denormal. A double keeps 11
  // fewer significand bits, which makes 0x800 one ulp of 1.0 and 0x400 the tie.
  const Case cases[] = {
      {0x8000000000000000, 0x3FFF, bits(1.0)},
      {0x8000000000000000, 0xBFFF, bits(-1.0)},
      {0xC000000000000000, 0xC000, bits(-3.0)},
      {0x4000000000000000, 0x3FFF, bits(0.5)},      // integer bit clear: taken as the integer it is
      {0x8000000000000400, 0x3FFF, bits(1.0)},      // half an ulp: ties to even
      {0x8000000000000C00, 0x3FFF, bits(1.0) + 2},  // one and a half ulps: up to even
      {0x8000000000000000, 0x7FFF, bits(inf)},
      {0x8000000000000000, 0xFFFF, bits(-inf)},
      {0x0000000000000000, 0x7FFF, bits(inf)},  // low 63 bits zero
      {0xC000000000000000, 0x7FFF, 0x7FF8000000000000},
      {0xC000000000000000, 0xFFFF, 0xFFF8000000000000},  // NaN keeps the sign
      {0x0000000000000001, 0x7FFF, 0x7FF8000000000000},
      {0, 0, bits(0.0)},
      {0, 0x8000, bits(-0.0)},
      {1, 0, bits(0.0)},  // extended denormal
      {0x8000000000000000, 0x8000, bits(-0.0)},
      {0x8000000000000000, 0x3BCD, bits(std::numeric_limits<double>::denorm_min())},
      {0x8000000000000000, 0x3C01, bits(std::numeric_limits<double>::min())},
      {0xFFFFFFFFFFFFF800, 0x43FE, bits(std::numeric_limits<double>::max())},
      {0x8000000000000000, 0x43FF, bits(inf)},  // beyond the double range
      {0x8000000000000000, 0xC3FF, bits(-inf)},
      {0x8000000000000000, 0x3800, bits(0.0)},  // below the smallest denormal
  };
  for (const Case& k : cases) {
    put(k.m, k.w);
    EXPECT_EQ(bits(recomp::ld80(&c, at)), k.expect) << std::hex << k.m << " " << k.w;
  }
}

TEST_F(Ext80, StoresEveryClassOfValue) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    u64 m;
    u16 w;
  };
  // Each finite double fits exactly. -2.5 is -1.25 * 2^1, so the significand is 0xA000000000000000
  // and the exponent 0x4000, with the sign bit 0xC000.
  const Case cases[] = {
      {1.0, 0x8000000000000000, 0x3FFF},
      {-2.5, 0xA000000000000000, 0xC000},
      {0.0, 0, 0},
      {-0.0, 0, 0x8000},
      {nan, 0xC000000000000000, 0x7FFF},
      {-nan, 0xC000000000000000, 0xFFFF},
      {inf, 0x8000000000000000, 0x7FFF},
      {-inf, 0x8000000000000000, 0xFFFF},
      {std::numeric_limits<double>::denorm_min(), 0x8000000000000000, 0x3BCD},  // normalised
      {-std::numeric_limits<double>::denorm_min() * 3, 0xC000000000000000, 0xBBCE},
      {std::numeric_limits<double>::max(), 0xFFFFFFFFFFFFF800, 0x43FE},
  };
  for (const Case& k : cases) {
    recomp::st80(&c, at, k.x);
    EXPECT_EQ(sig(), k.m) << k.x;
    EXPECT_EQ(word(), k.w) << k.x;
  }
  // The bytes on either side must stay untouched: a store writes exactly ten.
  EXPECT_EQ(mem[at - 1], 0);
  EXPECT_EQ(mem[at + 10], 0);
}

TEST_F(Ext80, EveryFiniteDoubleSurvivesAStoreAndLoad) {
  std::mt19937_64 rng(80);
  for (int i = 0; i < 20000; ++i) {
    u64 b = rng();
    // Clears the exponent but keeps sign and fraction; random patterns alone would have a zero
    // exponent only about once in 2048.
    if (i % 4 == 0) b &= 0x800FFFFFFFFFFFFF;  // denormals and zeros
    const double x = std::bit_cast<double>(b);
    // NaNs cannot take part, since a load replaces their payload with a fixed one.
    if (!std::isfinite(x)) continue;
    recomp::st80(&c, at, x);
    ASSERT_EQ(bits(recomp::ld80(&c, at)), b) << std::hex << b;
  }
}

}  // namespace
