/*
 * Runs SSE and MMX instructions on the host through inline assembly and checks that the emulation
 * helpers give the same lanes for the same operands. Tests that depend on rounding go through
 * SSE_CPU, which loads an MXCSR for the length of one asm block, while the helper gets the
 * matching rounding control as an argument. Float lanes are mostly compared through bits_of, since
 * == fails on equal NaNs and misses the sign of zero. The tests share constant input tables and no
 * mutable state, so their order is free.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "oracle.h"

namespace semantics_test {
namespace {

const float kInfF = std::numeric_limits<float>::infinity();
const float kNaNF = std::numeric_limits<float>::quiet_NaN();

// The CPU's MXCSR set to `mxcsr` around `code`, the previous value restored.
#define SSE_CPU(mxcsr, code, ...)                                                                             \
  do {                                                                                                        \
    u32 saved_csr, run_csr = (mxcsr);                                                                         \
    asm volatile("stmxcsr %[saved_csr]\n\tldmxcsr %[run_csr]\n\t" code "\n\tldmxcsr %[saved_csr]" __VA_ARGS__); \
  } while (0)

// Ties such as 2.5 separate the rounding modes. 2147483648 is 2^31, the first float too large for
// an i32, while -2147483648 still fits and 2147483520 is the largest float below 2^31.
const float kConvertInputs[] = {-1.5f, 2.5f,  -2.5f, 0.5f,         -0.5f,         1.0e10f, -1.0e10f,
                                kNaNF, kInfF, -kInfF, 2147483648.0f, -2147483648.0f, 2147483520.0f, 0.0f,
                                -0.0f, 1e-40f, 3.5f,  -3.49f};

TEST(Sse, ConversionsToIntegersRoundByMxcsrAndGiveTheIndefiniteValue) {
  for (float v : kConvertInputs)
    for (u32 rc = 0; rc < 4; ++rc) {
      // 0x1F80 masks the SSE exceptions, without which converting a NaN would trap, and rc goes
      // into bits 13 and 14: rc 3 gives 0x7F80.
      u32 csr = 0x1F80 | rc << 13;
      double d = v;
      i32 ss, sd, tss, tsd;
      // The early-clobber outputs must not share a register that addresses saved_csr, because
      // saved_csr is read after the outputs are written.
      SSE_CPU(csr, "cvtss2si %[v], %[ss]\n\tcvtsd2si %[d], %[sd]\n\tcvttss2si %[v], %[tss]\n\tcvttsd2si %[d], %[tsd]",
              : [ss] "=&r"(ss), [sd] "=&r"(sd), [tss] "=&r"(tss), [tsd] "=&r"(tsd), [saved_csr] "=m"(saved_csr)
              : [v] "x"(v), [d] "x"(d), [run_csr] "m"(run_csr));
      EXPECT_EQ(cvtss2si(v, csr), ss) << v << " rc " << rc;
      EXPECT_EQ(cvtsd2si(d, csr), sd) << v << " rc " << rc;
      EXPECT_EQ(cvttss2si(v), tss) << v;
      EXPECT_EQ(cvttsd2si(d), tsd) << v;
      f32x4 packed = {v, -v, v * 0.5f, 1.5f};
      i32x4 cpu;
      SSE_CPU(csr, "cvtps2dq %[p], %[r]", : [r] "=x"(cpu), [saved_csr] "=m"(saved_csr) : [p] "x"(packed), [run_csr] "m"(run_csr));
      // The packed helper takes the two-bit rounding control, not the whole MXCSR. For v = 2.5 and
      // rc 0 the lanes 2.5, -2.5, 1.25 and 1.5 become 2, -2, 1 and 2.
      i32x4 ours = cvtps2dq(packed, mxcsr_rc(csr));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(ours[i], cpu[i]) << v << " lane " << i;
      f64x2 pd = {d, -d * 3};
      SSE_CPU(csr, "cvtpd2dq %[p], %[r]", : [r] "=x"(cpu), [saved_csr] "=m"(saved_csr) : [p] "x"(pd), [run_csr] "m"(run_csr));
      ours = cvtpd2dq(pd, mxcsr_rc(csr));
      // CVTPD2DQ fills two lanes and zeroes the upper two, so the loop over four lanes also checks
      // that clearing.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(ours[i], cpu[i]) << v << " lane " << i;
      // Truncation ignores MXCSR, so no swap is needed here, and rc 3 (toward zero) lets the same
      // helper serve for CVTTPS2DQ.
      asm("cvttps2dq %[p], %[r]" : [r] "=x"(cpu) : [p] "x"(packed));
      ours = cvtps2dq(packed, 3);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(ours[i], cpu[i]) << v << " lane " << i;
    }
  EXPECT_EQ(cvttss2si(-1.5f), -1);
  // -1.5 lies between -2 and -1: nearest-even picks -2, 0x3F80 rounds down to -2 and 0x5F80 rounds
  // up to -1.
  EXPECT_EQ(cvtss2si(-1.5f, 0x1F80), -2);
  EXPECT_EQ(cvtss2si(-1.5f, 0x3F80), -2);
  EXPECT_EQ(cvtss2si(-1.5f, 0x5F80), -1);
  EXPECT_EQ(u32(cvttsd2si(2147483648.0)), 0x80000000u);
}

TEST(Sse, ConversionsBetweenFormatsKeepTheOtherLanes) {
  f32x4 a = {9, 8, 7, 6};
  f32x4 r = cvtsi2ss(a, 16777217);  // inexact: rounds to nearest even
  f32x4 cpu = a;
  i32 n = 16777217;
  // CVTSI2SS writes lane 0 alone, so cpu starts as a copy of a and is a read-write operand;
  // otherwise lanes 1 to 3 would hold unrelated data. Here 2^24 + 1 rounds to 16777216.
  asm("cvtsi2ss %[n], %[r]" : [r] "+x"(cpu) : [n] "r"(n));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits_of(r[i]), bits_of(cpu[i]));
  f64x2 wide = {0.1, 5};
  r = cvtsd2ss(a, wide);
  cpu = a;
  asm("cvtsd2ss %[w], %[r]" : [r] "+x"(cpu) : [w] "x"(wide));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits_of(r[i]), bits_of(cpu[i]));
  i32x4 ints = {1, -7, 16777217, INT32_MIN};
  f32x4 fl = cvtdq2ps(ints);
  asm("cvtdq2ps %[i], %[r]" : [r] "=x"(cpu) : [i] "x"(ints));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits_of(fl[i]), bits_of(cpu[i]));
  // CVTPS2PD widens the two low lanes and ignores the upper two, so the denormal and the NaN take
  // no part in the result.
  f32x4 narrow = {0.1f, -3e38f, 1e-40f, kNaNF};
  f64x2 pd = cvtps2pd(narrow), cpu_pd;
  asm("cvtps2pd %[n], %[r]" : [r] "=x"(cpu_pd) : [n] "x"(narrow));
  EXPECT_EQ(bits_of(pd[0]), bits_of(cpu_pd[0]));
  EXPECT_EQ(bits_of(pd[1]), bits_of(cpu_pd[1]));
  f32x4 back = cvtpd2ps(f64x2{0.1, 1e300}), cpu_back;
  f64x2 in = {0.1, 1e300};
  asm("cvtpd2ps %[n], %[r]" : [r] "=x"(cpu_back) : [n] "x"(in));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits_of(back[i]), bits_of(cpu_back[i]));
}

const float kMinMaxInputs[] = {3.0f, -3.0f, 0.0f, -0.0f, kNaNF, kInfF, -kInfF, 1e-40f};

// MINSS and MAXSS return the second operand when either one is NaN or both are zeros, so min(0.0,
// -0.0) is -0.0 but min(-0.0, 0.0) is 0.0. The full cross product covers both orders, and only a
// comparison of bits can see the difference.
TEST(Sse, MinAndMaxSelectOperandsAsTheCpuDoes) {
  for (float a : kMinMaxInputs)
    for (float b : kMinMaxInputs) {
      f32x4 va = {a, 1, 2, 3}, vb = {b, 5, 6, 7};
      f32x4 mn = va, mx = va;
      asm("minss %[b], %[mn]\n\tmaxss %[b], %[mx]" : [mn] "+x"(mn), [mx] "+x"(mx) : [b] "x"(vb));
      f32x4 omn = mins(va, vb), omx = maxs(va, vb);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bits_of(omn[i]), bits_of(mn[i])) << a << " min " << b;
        EXPECT_EQ(bits_of(omx[i]), bits_of(mx[i])) << a << " max " << b;
      }
      f64x2 da = {a, b}, db = {b, a};
      f64x2 pmn = da, pmx = da;
      asm("minpd %[b], %[mn]\n\tmaxpd %[b], %[mx]" : [mn] "+x"(pmn), [mx] "+x"(pmx) : [b] "x"(db));
      f64x2 opmn = x86_min(da, db), opmx = x86_max(da, db);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(bits_of(opmn[i]), bits_of(pmn[i])) << a << " minpd " << b;
        EXPECT_EQ(bits_of(opmx[i]), bits_of(pmx[i])) << a << " maxpd " << b;
      }
    }
  EXPECT_EQ(maxs(f32x4{kNaNF}, f32x4{3.0f})[0], 3.0f);
  EXPECT_TRUE(std::isnan(maxs(f32x4{3.0f}, f32x4{kNaNF})[0]));
}

template <int P>
f32x4 cpu_cmpps(f32x4 a, f32x4 b) {
  asm("cmpps %[p], %[b], %[a]" : [a] "+x"(a) : [b] "x"(b), [p] "i"(P));
  return a;
}

// Expands to one lambda call per predicate through a fold over the comma operator. P has to stay a
// compile-time constant for cpu_cmpps, where it is encoded in the instruction, while cmpp takes it
// as an ordinary argument.
template <int... P>
void check_predicates(std::integer_sequence<int, P...>) {
  for (float a : kMinMaxInputs)
    for (float b : kMinMaxInputs) {
      // Lanes 0 and 1 hold both operand orders, lane 2 compares a with itself, which is unequal
      // for NaN, and lane 3 is unordered.
      f32x4 va = {a, b, a, 1}, vb = {b, a, a, kNaNF};
      (
          [&] {
            // Masks are read as integers because an all-ones lane is a NaN as a float and would
            // never compare equal.
            u32x4 cpu = as<u32x4>(cpu_cmpps<P>(va, vb)), ours = as<u32x4>(cmpp(va, vb, P));
            for (int i = 0; i < 4; ++i) EXPECT_EQ(ours[i], cpu[i]) << a << " " << b << " predicate " << P;
            u32x4 scalar = as<u32x4>(cmps_scalar(va, vb, P));
            EXPECT_EQ(scalar[0], cpu[0]);
            EXPECT_EQ(scalar[1], as<u32x4>(va)[1]);
          }(),
          ...);
    }
}

TEST(Sse, ComparePredicatesAndEflagsCompares) {
  check_predicates(std::make_integer_sequence<int, 8>{});
  for (float a : kMinMaxInputs)
    for (float b : kMinMaxInputs) {
      // Starting with the arithmetic flags set shows that the compare clears the ones it must; the
      // second round below starts with them clear. The host's flags and ours have to begin alike.
      u64 fl = 0x2 | kArithFlags;
      asm(ORACLE_FLAGS("ucomiss %[b], %[a]") : [fl] "+r"(fl) : [a] "x"(a), [b] "x"(b) : "cc");
      Flags f = load_flags(0x2 | kArithFlags);
      comis(f, a, b);
      EXPECT_EQ(pack_flags(f) & kTrackedFlagsAF, u32(fl) & kTrackedFlagsAF) << a << " vs " << b;
      double da = a, db = b;
      fl = 0x2;
      asm(ORACLE_FLAGS("comisd %[b], %[a]") : [fl] "+r"(fl) : [a] "x"(da), [b] "x"(db) : "cc");
      f = load_flags(0x2);
      comis(f, da, db);
      EXPECT_EQ(pack_flags(f) & kTrackedFlagsAF, u32(fl) & kTrackedFlagsAF) << a << " vs " << b;
    }
}

// Distinct lane values make a misplaced lane visible. Imm holds four two-bit selectors, lowest
// first: 0x1B picks 3, 2, 1, 0, so SHUFPS takes a[3], a[2], b[1], b[0] and gives 4, 3, 6, 5.
template <int Imm>
void check_shuffles() {
  f32x4 a = {1, 2, 3, 4}, b = {5, 6, 7, 8};
  f32x4 cpu = a;
  asm("shufps %[i], %[b], %[r]" : [r] "+x"(cpu) : [b] "x"(b), [i] "i"(Imm));
  f32x4 ours = shufps(a, b, Imm);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ours[i], cpu[i]) << "shufps " << Imm;
  u32x4 ia = {10, 11, 12, 13};
  u32x4 cpu_d;
  asm("pshufd %[i], %[a], %[r]" : [r] "=x"(cpu_d) : [a] "x"(ia), [i] "i"(Imm));
  u32x4 ours_d = shuffle4(ia, Imm);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ours_d[i], cpu_d[i]) << "pshufd " << Imm;
  u16x8 w = {1, 2, 3, 4, 5, 6, 7, 8}, lo, hi;
  asm("pshuflw %[i], %[a], %[r]" : [r] "=x"(lo) : [a] "x"(w), [i] "i"(Imm));
  asm("pshufhw %[i], %[a], %[r]" : [r] "=x"(hi) : [a] "x"(w), [i] "i"(Imm));
  u16x8 olo = pshuflw(w, Imm), ohi = pshufhw(w, Imm);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(olo[i], lo[i]) << "pshuflw " << Imm;
    EXPECT_EQ(ohi[i], hi[i]) << "pshufhw " << Imm;
  }
  f64x2 da = {1, 2}, db = {3, 4}, cpu_pd = da;
  // SHUFPD uses two selector bits, so the CPU gets Imm & 3 while the helper gets the full value
  // and has to ignore the rest. 0x1B gives {2, 4}.
  asm("shufpd %[i], %[b], %[r]" : [r] "+x"(cpu_pd) : [b] "x"(db), [i] "i"(Imm & 3));
  f64x2 ours_pd = shufpd(da, db, Imm);
  EXPECT_EQ(ours_pd[0], cpu_pd[0]);
  EXPECT_EQ(ours_pd[1], cpu_pd[1]);
}

TEST(Sse, ShufflesSelectLanesAsTheCpuDoes) {
  check_shuffles<0x00>();
  check_shuffles<0x1B>();
  check_shuffles<0xE4>();
  check_shuffles<0x4E>();
  check_shuffles<0xFF>();
  check_shuffles<0x93>();
  f32x4 broadcast = shufps(f32x4{1, 2, 3, 4}, f32x4{1, 2, 3, 4}, 0xAA);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(broadcast[i], 3.0f);
}

TEST(Sse, ScalarFormsKeepUpperLanesAndRegistersRoundTrip) {
  Ctx c;
  f32x4 v = {4, 9, 16, 25};
  set_xmm(&c, 3, v);
  f32x4 r = sqrts(get_xmm<f32x4>(&c, 3), f32x4{81, 0, 0, 0});
  EXPECT_EQ(r[0], 9.0f);
  EXPECT_EQ(r[3], 25.0f);
  f32x4 all = sqrtp(v);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(all[i], float(i + 2));
  EXPECT_EQ(get_xmm<u32x4>(&c, 3)[1], bits_of(9.0f));
  // The mask collects sign bits, so -0.0 counts: lanes 0 and 2 give 0b0101.
  EXPECT_EQ(movmsk(f32x4{-1, 1, -0.0f, 2}), 0b0101u);
  EXPECT_EQ(movmsk(f64x2{1, -1}), 0b10u);
}

}  // namespace
}  // namespace semantics_test

namespace semantics_test {
namespace {

TEST(Sse, ReciprocalsStayWithinTheCpuApproximationBound) {
  f32x4 v = {1.0f, 3.0f, 0.1f, 12345.0f};
  f32x4 rcp, rsq;
  asm("rcpps %[v], %[r]\n\trsqrtps %[v], %[s]" : [r] "=&x"(rcp), [s] "=&x"(rsq) : [v] "x"(v));
  f32x4 ours_rcp = rcpp(v), ours_rsq = rsqrtp(v);
  for (int i = 0; i < 4; ++i) {
    // The architecture allows a relative error of 1.5 * 2^-12, so two valid approximations may lie
    // about twice that apart. Bit equality would depend on the CPU model.
    EXPECT_NEAR(ours_rcp[i], rcp[i], 3.0f * 0x1p-12f * std::fabs(rcp[i]));
    EXPECT_NEAR(ours_rsq[i], rsq[i], 3.0f * 0x1p-12f * std::fabs(rsq[i]));
  }
  EXPECT_EQ(rcps(v, f32x4{4.0f})[0], 0.25f);
  EXPECT_EQ(rsqrts(v, f32x4{4.0f})[1], 3.0f);
}

}  // namespace
}  // namespace semantics_test

namespace semantics_test {
namespace {

TEST(Sse, MmxConversionsToIntegersRoundByMxcsrAndGiveTheIndefiniteValue) {
  for (float v : kConvertInputs)
    for (u32 rc = 0; rc < 4; ++rc) {
      u32 csr = 0x1F80 | rc << 13;
      f32x4 ps = {v, -v * 0.5f, 7, 8};
      f64x2 pd = {double(v), -double(v) * 3};
      u64 cpu_ps, cpu_tps, cpu_pd, cpu_tpd;
      // Each result leaves mm0 before the next conversion overwrites it. EMMS must come after the
      // last MMX instruction, because MMX use marks the x87 registers as occupied and later x87
      // loads would overflow the stack.
      SSE_CPU(csr,
              "cvtps2pi %[ps], %%mm0\n\tmovq %%mm0, %[r_ps]\n\tcvttps2pi %[ps], %%mm0\n\tmovq %%mm0, %[r_tps]\n\t"
              "cvtpd2pi %[pd], %%mm0\n\tmovq %%mm0, %[r_pd]\n\tcvttpd2pi %[pd], %%mm0\n\tmovq %%mm0, %[r_tpd]\n\temms",
              : [r_ps] "=m"(cpu_ps), [r_tps] "=m"(cpu_tps), [r_pd] "=m"(cpu_pd), [r_tpd] "=m"(cpu_tpd),
                [saved_csr] "=m"(saved_csr)
              : [ps] "x"(ps), [pd] "x"(pd), [run_csr] "m"(run_csr) : "mm0");
      EXPECT_EQ(cvtp2pi(ps, mxcsr_rc(csr)), cpu_ps) << v << " rc " << rc;
      EXPECT_EQ(cvtp2pi(ps, 3), cpu_tps) << v;
      EXPECT_EQ(cvtp2pi(pd, mxcsr_rc(csr)), cpu_pd) << v << " rc " << rc;
      EXPECT_EQ(cvtp2pi(pd, 3), cpu_tpd) << v;
    }
  // Lane 0 is the low half of the result: -1.5 rounds to -2 (0xFFFFFFFE) and 2.5 to 2.
  EXPECT_EQ(cvtp2pi(f32x4{-1.5f, 2.5f}, mxcsr_rc(0x1F80)), 0x00000002FFFFFFFEull);
  EXPECT_EQ(cvtp2pi(f64x2{2147483648.0, -2147483648.0}, 0), 0x8000000080000000ull);
}

// Integer and double inputs that a float cannot hold, and exact ones.
const i32 kIntInputs[] = {16777217, -16777217, INT32_MAX, INT32_MIN, 0, -1, 33554435, 1 << 30};
// 3.4028235677973366e38 is midway between the largest float and 2^128 and rounds to infinity;
// 1.0000000596046448 is 1 + 2^-24, midway between two floats, and rounds to 1. 1e-50 underflows to
// zero.
const double kNarrowInputs[] = {0.1, -0.1, 1e300, -1e300, 1e-50, -0.0, 3.4028235677973366e38, 16777217.0,
                                kNaNF, 1.0000000596046448};

TEST(Sse, ConversionsToFloatRoundToNearestEvenWhateverMxcsr) {
  for (std::size_t k = 0; k + 1 < std::size(kIntInputs); ++k) {
    u64 mm = as<u64>(i32x2{kIntInputs[k], kIntInputs[k + 1]});
    f32x4 base = {9, 8, 7, 6}, cpu = base;
    asm volatile("movq %[mm], %%mm0\n\tcvtpi2ps %%mm0, %[r]\n\temms" : [r] "+x"(cpu) : [mm] "m"(mm) : "mm0");
    f32x4 ours = cvtpi2ps(base, mm);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bits_of(ours[i]), bits_of(cpu[i])) << kIntInputs[k] << " lane " << i;
  }
  for (double d : kNarrowInputs) {
    f32x4 base = {9, 8, 7, 6}, cpu = base;
    f64x2 wide = {d, 2};
    asm("cvtsd2ss %[w], %[r]" : [r] "+x"(cpu) : [w] "x"(wide));
    f32x4 ours = cvtsd2ss(base, wide);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bits_of(ours[i]), bits_of(cpu[i])) << d << " lane " << i;
  }
  // Emulated: int-to-float and double-to-float conversions round to nearest even as the arithmetic does;
  // MXCSR's rounding control acts only on conversions to integers. Toward zero the CPU gives 2147483520 for
  // INT32_MAX and 0x1.fffffep127 for 3.4028235677973366e38, we give 2^31 and infinity.
  u64 mm = as<u64>(i32x2{INT32_MAX, 0});
  f32x4 cpu{};
  f64x2 wide = {3.4028235677973366e38, 0};
  SSE_CPU(0x7F80, "movq %[mm], %%mm0\n\tcvtpi2ps %%mm0, %[r]\n\tcvtsd2ss %[w], %[r2]\n\temms",
          : [r] "+x"(cpu[0]), [r2] "=x"(cpu[1]), [saved_csr] "=m"(saved_csr)
          : [mm] "m"(mm), [w] "x"(wide), [run_csr] "m"(run_csr) : "mm0");
  EXPECT_EQ(cpu[0], 2147483520.0f);
  EXPECT_EQ(cvtpi2ps(f32x4{}, mm)[0], 2147483648.0f);
  EXPECT_EQ(cpu[1], 0x1.fffffep127f);
  EXPECT_EQ(cvtsd2ss(f32x4{}, wide)[0], kInfF);
  // Exact conversions agree under every rounding control.
  for (u32 rc = 0; rc < 4; ++rc) {
    u32 csr = 0x1F80 | rc << 13;
    for (i32 n : kIntInputs) {
      // Negating as unsigned avoids the overflow of -INT32_MIN, which maps to itself.
      u64 pair = as<u64>(i32x2{n, i32(0u - u32(n))});
      f64x2 cpu_pd;
      SSE_CPU(csr, "movq %[mm], %%mm0\n\tcvtpi2pd %%mm0, %[pd]\n\temms",
              : [pd] "=x"(cpu_pd), [saved_csr] "=m"(saved_csr) : [mm] "m"(pair), [run_csr] "m"(run_csr) : "mm0");
      f64x2 ours_pd = cvtpi2pd(pair);
      for (int i = 0; i < 2; ++i) EXPECT_EQ(bits_of(ours_pd[i]), bits_of(cpu_pd[i])) << n << " rc " << rc;
    }
    for (double d : kNarrowInputs) {
      f32x4 narrow = {float(d), 5};
      f64x2 wbase = {4, 3}, cpu_wide = wbase;
      SSE_CPU(csr, "cvtss2sd %[n], %[r]", : [r] "+x"(cpu_wide), [saved_csr] "=m"(saved_csr)
              : [n] "x"(narrow), [run_csr] "m"(run_csr));
      f64x2 ours_wide = cvtss2sd(wbase, narrow);
      for (int i = 0; i < 2; ++i) EXPECT_EQ(bits_of(ours_wide[i]), bits_of(cpu_wide[i])) << d << " rc " << rc;
    }
  }
}

}  // namespace
}  // namespace semantics_test
