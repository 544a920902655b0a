/*
 * Checks an emulated x87 unit, whose stack slots hold doubles, against the host's. Most tests
 * build an X87 through with_st, apply a helper and compare with X87_CPU running the matching
 * instructions under a given control word. Exact operations are compared through same_double,
 * transcendentals within a tolerance, and status words mostly through masks. Host code loads the
 * deepest operand first and pops what it pushed, because leftovers would overflow the register
 * stack in later blocks. Memory forms go through a GuestBuffer and are compared byte by byte or
 * field by field.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "oracle.h"

namespace semantics_test {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kDenormal = std::numeric_limits<double>::denorm_min() * 12345;

// Same bits, or both NaN.
::testing::AssertionResult same_double(double ours, double cpu) {
  // Comparing bits tells 0.0 from -0.0, which == would not, while the sign and payload of a NaN
  // are ignored.
  if (bits_of(ours) == bits_of(cpu) || (std::isnan(ours) && std::isnan(cpu))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << "ours " << ours << ", cpu " << cpu;
}

X87 fresh() {
  Ctx c;
  return load_x87(&c);
}

// Pushes run from the last value to the first, so the list reads from st[0] downwards: with_st({a,
// b}) has a in st[0], b in st[1] and top 6.
X87 with_st(std::initializer_list<double> values, u16 cw = kDoubleCw) {
  X87 x = fresh();
  x.cw = cw;
  for (auto it = std::rbegin(values); it != std::rend(values); ++it) fpush(x, *it);
  return x;
}

// The CPU's x87 unit with control word `cw` around `code`; the previous control word is restored.
#define X87_CPU(cw, code, ...)                                                                          \
  do {                                                                                                  \
    u16 saved_cw, run_cw = (cw);                                                                        \
    asm volatile("fnstcw %[saved_cw]\n\tfldcw %[run_cw]\n\t" code "\n\tfldcw %[saved_cw]" __VA_ARGS__); \
  } while (0)

// 0.49999999999999994 is the largest double below 0.5, where adding 0.5 and truncating would give
// 1. 4503599627370497 is 2^52 + 1, already an integer, and 2147483647.5 fits an i32 or not
// depending on the rounding mode.
const double kRoundInputs[] = {2.5,  -2.5,  1.5,    0.5,   -0.5, 3.7,  -3.7,        0.49999999999999994,
                               0.0,  -0.0,  1e300,  -1e18, kInf, -kInf, kNaN,       4503599627370497.0,
                               kDenormal, -kDenormal, 2147483647.5, -2147483648.5, 9.2233720368547758e18};

TEST(X87, FrndintRoundsByTheControlWordAsTheCpuDoes) {
  for (double v : kRoundInputs)
    for (u32 rc = 0; rc < 4; ++rc) {
      // RC sits in bits 10 and 11: 0 is nearest even, 1 down, 2 up, 3 toward zero.
      u16 cw = u16(kDoubleCw | rc << 10);
      double cpu = v;
      X87_CPU(cw, "fldl %[v]\n\tfrndint\n\tfstpl %[v]", : [v] "+m"(cpu), [saved_cw] "=m"(saved_cw) : [run_cw] "m"(run_cw));
      X87 x = with_st({v}, cw);
      frndint(x);
      EXPECT_TRUE(same_double(x.st[0], cpu)) << std::hexfloat << v << " rc " << rc;
    }
  const double halves[2][4] = {{2, 2, 3, 2}, {-2, -3, -2, -2}};
  for (int sign = 0; sign < 2; ++sign)
    for (u32 rc = 0; rc < 4; ++rc) {
      X87 x = with_st({sign ? -2.5 : 2.5}, u16(kDoubleCw | rc << 10));
      frndint(x);
      EXPECT_EQ(x.st[0], halves[sign][rc]);
    }
}

TEST(X87, IntegerStoresRoundByRcAndGiveTheIndefiniteValue) {
  // 32767.5 rounds to 32768 under nearest-even and no longer fits an i16, but truncates to 32767.
  // The literal 9223372036854775807.0 is 2^63 as a double and so out of range, while -2^63 fits
  // exactly.
  const double extra[] = {2147483648.0, -2147483648.0, 2147483647.4, 32767.5, -32768.5, 9223372036854775807.0,
                          -9223372036854775808.0, 1e20};
  std::vector<double> inputs(std::begin(kRoundInputs), std::end(kRoundInputs));
  inputs.insert(inputs.end(), std::begin(extra), std::end(extra));
  for (double v : inputs)
    for (u32 rc = 0; rc < 4; ++rc) {
      u16 cw = u16(kDoubleCw | rc << 10);
      i16 c16;
      i32 c32;
      i64 c64;
      X87_CPU(cw, "fldl %[v]\n\tfistps %[c16]\n\tfldl %[v]\n\tfistpl %[c32]\n\tfldl %[v]\n\tfistpll %[c64]",
              : [c16] "=m"(c16), [c32] "=m"(c32), [c64] "=m"(c64), [saved_cw] "=m"(saved_cw)
              : [v] "m"(v), [run_cw] "m"(run_cw));
      X87 x = with_st({v}, cw);
      EXPECT_EQ(fist<i16>(x), c16) << v << " rc " << rc;
      EXPECT_EQ(fist<i32>(x), c32) << v << " rc " << rc;
      EXPECT_EQ(fist<i64>(x), c64) << v << " rc " << rc;
      X87_CPU(cw, "fldl %[v]\n\tfisttpl %[c32]", : [c32] "=m"(c32), [saved_cw] "=m"(saved_cw)
              : [v] "m"(v), [run_cw] "m"(run_cw));
      // fist leaves the stack alone, so the three calls above read the same st[0]; fisttp pops,
      // which wraps top from 7 to 0, and truncates whatever RC says.
      EXPECT_EQ(fisttp<i32>(x), c32) << v;
      EXPECT_EQ(x.top, 0u);
    }
  X87 x = with_st({2147483648.0});
  EXPECT_EQ(u32(fist<i32>(x)), 0x80000000u);
  x.st[0] = -2147483648.0;
  EXPECT_EQ(fist<i32>(x), INT32_MIN);
  x.st[0] = 9223372036854775808.0;
  EXPECT_EQ(u64(fist<i64>(x)), 0x8000000000000000ull);
}

const double kCompareInputs[] = {1.0, 2.0, -1.0, 0.0, -0.0, kInf, -kInf, kNaN, kDenormal};

TEST(X87, ComparesSetConditionBitsAndFlagsAsTheCpuDoes) {
  for (double a : kCompareInputs)
    for (double b : kCompareInputs) {
      u16 sw;
      // b is loaded first so that a ends up in ST(0), and FUCOMPP pops both, bringing TOP back
      // before the status word is stored.
      X87_CPU(kDoubleCw, "fldl %[b]\n\tfldl %[a]\n\tfucompp\n\tfnstsw %[sw]",
              : [sw] "=m"(sw), [saved_cw] "=m"(saved_cw) : [a] "m"(a), [b] "m"(b), [run_cw] "m"(run_cw));
      X87 x = with_st({a, b});
      x.sw = kC1;
      fcom(x, x.st[1]);
      fpop(x);
      fpop(x);
      // 0x7F00 covers C0 to C3 and TOP. The low byte is left out because the CPU records
      // exceptions there, for example for a denormal operand.
      EXPECT_EQ(fnstsw(x) & 0x7F00, sw & 0x7F00) << a << " vs " << b;
      // FUCOMIP into EFLAGS.
      u64 fl = 0x2 | kArithFlags;
      const double* pa = &a;
      const double* pb = &b;
      // The asm reads a and b through pointers alone, so the memory clobber is what makes the
      // compiler store them first.
      asm volatile(ORACLE_FLAGS("fldl (%[pb])\n\tfldl (%[pa])\n\tfucomip %%st(1), %%st\n\tfstp %%st(0)")
                   : [fl] "+r"(fl) : [pa] "r"(pa), [pb] "r"(pb) : "cc", "memory");
      Flags f = load_flags(0x2 | kArithFlags);
      compare_flags(f, a, b);
      EXPECT_EQ(pack_flags(f) & kTrackedFlagsAF, u32(fl) & kTrackedFlagsAF) << a << " vs " << b;
    }
  X87 x = with_st({1.0});
  fcom(x, kNaN);
  EXPECT_EQ(fnstsw(x), 0x4500 | 7 << 11);
  x = with_st({1.0, 2.0});
  Flags f;
  // Both are set beforehand because comparing 1 with 2 must clear them and set CF alone.
  f.zf = f.pf = true;
  compare_flags(f, x.st[0], x.st[1]);
  EXPECT_TRUE(f.cf);
  EXPECT_FALSE(f.zf || f.pf);
}

TEST(X87, StackStatusAndControlWords) {
  X87 x = fresh();
  fpush(x, 1.0);
  EXPECT_EQ(x.top, 7u);
  EXPECT_EQ(fnstsw(x), 0x3800);
  u16 sw;
  // FNINIT empties the host stack, so TOP is 7 after one load whatever ran before. It also resets
  // the control word, which FLDCW then replaces.
  asm volatile("fninit\n\tfld1\n\tfnstsw %[sw]\n\tfstp %%st(0)\n\tfldcw %[cw]" : [sw] "=m"(sw) : [cw] "m"(kDoubleCw));
  EXPECT_EQ(sw, 0x3800);
  EXPECT_EQ(x.tw, 0xFFFF) << "pushes leave the tag word";
  // Emulated: nine pushes silently drop the oldest value, where the CPU signals a stack fault.
  x = fresh();
  // The ninth push wraps top from 0 to 7 and shifts out the 1, leaving 9 down to 2.
  for (int i = 1; i <= 9; ++i) fpush(x, i);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(x.st[i], 9 - i);
  EXPECT_EQ(x.top, 7u);
  EXPECT_EQ(fnstsw(x) & 0x47FF, 0) << "no flag";
  EXPECT_EQ(fpop(x), 9.0);
  // Slots are relative to the top: a pop moves the others down and leaves slot 7 as it was, so 2
  // is now in slots 6 and 7. A ring indexed by top would show 9 here.
  EXPECT_EQ(x.st[7], 2.0) << "slot 7 keeps its value";
  fxch(x, 3);
  EXPECT_EQ(x.st[0], 5.0);
  EXPECT_EQ(x.st[3], 8.0);
  x.sw = 0xC7FF;
  fnclex(x);
  // The exception bits 0 to 7 and the busy bit 15 are cleared, the condition bits stay.
  EXPECT_EQ(x.sw, 0x4700);
  emms(x);
  EXPECT_EQ(x.tw, 0xFFFF);
  fninit(x);
  EXPECT_EQ(x.cw, 0x37F);
  EXPECT_EQ(fnstsw(x), 0);
  // The control word's RC never reaches the host's rounding mode.
  x.cw = 0xC7F;
  frndint(x);
  EXPECT_EQ(std::nearbyint(2.5), 2.0);
}

TEST(X87, ConstantsAreTheNearestDoubles) {
  double pi, l2e, l2t, lg2, ln2;
  X87_CPU(kDoubleCw,
          "fldpi\n\tfstpl %[pi]\n\tfldl2e\n\tfstpl %[l2e]\n\tfldl2t\n\tfstpl %[l2t]\n\tfldlg2\n\tfstpl %[lg2]\n\t"
          "fldln2\n\tfstpl %[ln2]",
          : [pi] "=m"(pi), [l2e] "=m"(l2e), [l2t] "=m"(l2t), [lg2] "=m"(lg2), [ln2] "=m"(ln2),
            [saved_cw] "=m"(saved_cw)
          : [run_cw] "m"(run_cw));
  EXPECT_TRUE(same_double(kFldPi, pi));
  EXPECT_TRUE(same_double(kFldL2E, l2e));
  EXPECT_TRUE(same_double(kFldL2T, l2t));
  EXPECT_TRUE(same_double(kFldLG2, lg2));
  EXPECT_TRUE(same_double(kFldLN2, ln2));
  EXPECT_EQ(bits_of(kFldLG2), 0x3FD34413509F79FFull);
}

TEST(X87, ScaleRemainderExtractAndExamineMatchTheCpu) {
  const double pairs[][2] = {{1.0, 2.7},  {3.0, -1.5}, {-5.0, 10.0}, {1.0, 1e9},   {1.0, -1e9},
                             {0.0, 4.0},  {kInf, 2.0}, {2.0, kNaN},  {7.0, -0.9}, {1.5, 1023.0}};
  for (auto [v, s] : pairs) {
    double cpu = 0;
    // FSCALE truncates the scale in ST(1) toward zero, so 3.0 with -1.5 gives 1.5. It does not
    // pop, so the last FSTP drops the scale.
    X87_CPU(kDoubleCw, "fldl %[s]\n\tfldl %[v]\n\tfscale\n\tfstpl %[r]\n\tfstp %%st(0)",
            : [r] "=m"(cpu), [saved_cw] "=m"(saved_cw) : [v] "m"(v), [s] "m"(s), [run_cw] "m"(run_cw));
    X87 x = with_st({v, s});
    fscale(x);
    EXPECT_TRUE(same_double(x.st[0], cpu)) << v << " scale " << s;
  }
  X87 x = with_st({1.0, 1e9});  // the scale is clamped to 2^100000
  fscale(x);
  EXPECT_EQ(x.st[0], kInf);
  x = with_st({1.0, 2.7});
  fscale(x);
  EXPECT_EQ(x.st[0], 4.0);

  // FPREM truncates the quotient and FPREM1 rounds it to nearest even: 11 by 2 leaves 1 with
  // quotient 5, but -1 with quotient 6.
  const double rems[][2] = {{10, 3}, {-10, 3}, {10, -3}, {7.5, 2}, {5, 2.5}, {1e10, 0.3}, {-13, 4}, {2, kInf},
                            {11, 2}, {1e300, 3}, {3, 0}, {0.0, 5}};
  for (auto [a, b] : rems)
    for (bool nearest : {false, true}) {
      double cpu = 0;
      // The CPU lowers the exponent by a limited amount per step and sets C2 (0x400) while
      // unfinished, so the asm loops until C2 is clear; 1e300 by 3 needs several rounds. sw keeps
      // the status of the last round.
      u16 sw;
      if (nearest)
        X87_CPU(kDoubleCw, "fldl %[b]\n\tfldl %[a]\n\t1: fprem1\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b\n\t"
                "movw %%ax, %[sw]\n\tfstpl %[r]\n\tfstp %%st(0)",
                : [r] "=m"(cpu), [sw] "=m"(sw), [saved_cw] "=m"(saved_cw)
                : [a] "m"(a), [b] "m"(b), [run_cw] "m"(run_cw) : "ax", "cc");
      else
        X87_CPU(kDoubleCw, "fldl %[b]\n\tfldl %[a]\n\t1: fprem\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b\n\t"
                "movw %%ax, %[sw]\n\tfstpl %[r]\n\tfstp %%st(0)",
                : [r] "=m"(cpu), [sw] "=m"(sw), [saved_cw] "=m"(saved_cw)
                : [a] "m"(a), [b] "m"(b), [run_cw] "m"(run_cw) : "ax", "cc");
      X87 x = with_st({a, b});
      nearest ? fprem1(x) : fprem(x);
      EXPECT_TRUE(same_double(x.st[0], cpu)) << a << " rem " << b << " nearest " << nearest;
      if (!std::isnan(cpu)) {
        // C0, C3 and C1 carry the quotient's low three bits, highest first: quotient 5 sets C0 and
        // C1. An invalid case such as 3 by 0 skips this check.
        EXPECT_EQ(x.sw & 0x4700, sw & 0x4700) << a << " rem " << b << " nearest " << nearest;
      }
    }

  for (double v : {1.0, -3.0, 1e-300, 6e200, kDenormal, 0.0, -0.0, kInf, -kInf, kNaN, -kNaN}) {
    double cpu_exp = 0, cpu_sig = 0;
    u16 sw;
    // FXAM has to run before FXTRACT, which replaces the value by its exponent and pushes the
    // significand on top, so the significand is popped first.
    X87_CPU(kDoubleCw, "fldl %[v]\n\tfxam\n\tfnstsw %[sw]\n\tfxtract\n\tfstpl %[sig]\n\tfstpl %[e]",
            : [sig] "=m"(cpu_sig), [e] "=m"(cpu_exp), [sw] "=m"(sw), [saved_cw] "=m"(saved_cw)
            : [v] "m"(v), [run_cw] "m"(run_cw));
    X87 x = with_st({v});
    fxam(x);
    // A denormal double is classed as normal, because the CPU's extended register holds it
    // normalised.
    EXPECT_EQ(x.sw & 0x4700, sw & 0x4700) << v;
    fxtract(x);
    if (v != 0 && v != kDenormal) {  // the CPU normalises a denormal double in its extended register
      EXPECT_TRUE(same_double(x.st[0], cpu_sig)) << v;
      EXPECT_TRUE(same_double(x.st[1], cpu_exp)) << v;
    }
  }
}

TEST(X87, TranscendentalsAgreeWithTheCpuWithinDoublePrecision) {
  // Emulated through the C library: within a few units in the last place of the CPU's values, not bit-equal.
  auto near = [](double ours, double cpu) {
    if (std::isnan(cpu)) return std::isnan(ours);
    // Equal infinities must pass here, since their difference is NaN and would fail the bound
    // below. That bound is absolute for values up to 1 and relative above.
    if (ours == cpu) return true;
    return std::fabs(ours - cpu) <= 4e-16 * std::fmax(1.0, std::fabs(cpu));
  };
  for (double v : {0.0, 0.5, 1.0, -1.0, 2.0, 3.0, 10.0, -100.0, 1e-5, 0.785398}) {
    double s, c, t, one, sc_s, sc_c, e;
    // FPTAN pushes 1.0 above the tangent and FSINCOS the cosine above the sine, which fixes the
    // order of the stores.
    X87_CPU(kDoubleCw,
            "fldl %[v]\n\tfsin\n\tfstpl %[s]\n\tfldl %[v]\n\tfcos\n\tfstpl %[c]\n\tfldl %[v]\n\tfptan\n\t"
            "fstpl %[one]\n\tfstpl %[t]\n\tfldl %[v]\n\tfsincos\n\tfstpl %[sc_c]\n\tfstpl %[sc_s]",
            : [s] "=m"(s), [c] "=m"(c), [t] "=m"(t), [one] "=m"(one), [sc_s] "=m"(sc_s), [sc_c] "=m"(sc_c),
              [saved_cw] "=m"(saved_cw)
            : [v] "m"(v), [run_cw] "m"(run_cw));
    X87 x = with_st({v});
    fsin(x);
    EXPECT_TRUE(near(x.st[0], s)) << "sin " << v;
    x = with_st({v});
    fcos(x);
    EXPECT_TRUE(near(x.st[0], c)) << "cos " << v;
    x = with_st({v});
    fptan(x);
    EXPECT_EQ(x.st[0], one);
    EXPECT_TRUE(near(x.st[1], t)) << "tan " << v;
    x = with_st({v});
    fsincos(x);
    EXPECT_TRUE(near(x.st[0], sc_c)) << "sincos " << v;
    EXPECT_TRUE(near(x.st[1], sc_s)) << "sincos " << v;
    EXPECT_EQ(x.top, 6u);
    // F2XM1 is defined only for arguments from -1 to 1.
    if (std::fabs(v) <= 1) {
      X87_CPU(kDoubleCw, "fldl %[v]\n\tf2xm1\n\tfstpl %[e]", : [e] "=m"(e), [saved_cw] "=m"(saved_cw)
              : [v] "m"(v), [run_cw] "m"(run_cw));
      x = with_st({v});
      f2xm1(x);
      EXPECT_TRUE(std::fabs(x.st[0] - e) <= 4e-16) << "f2xm1 " << v;
    }
    for (double y : {1.0, -2.5, 0.0}) {
      double at, l2;
      // Both instructions take v from ST(0) and y from ST(1) and pop once: FPATAN gives the angle
      // of y over v and FYL2X gives y * log2(v), which is NaN for a negative v.
      X87_CPU(kDoubleCw, "fldl %[y]\n\tfldl %[v]\n\tfpatan\n\tfstpl %[at]\n\tfldl %[y]\n\tfldl %[v]\n\tfyl2x\n\t"
              "fstpl %[l2]",
              : [at] "=m"(at), [l2] "=m"(l2), [saved_cw] "=m"(saved_cw) : [v] "m"(v), [y] "m"(y), [run_cw] "m"(run_cw));
      x = with_st({v, y});
      fpatan(x);
      EXPECT_TRUE(near(x.st[0], at)) << "atan2 " << y << " " << v;
      EXPECT_EQ(x.top, 7u);
      x = with_st({v, y});
      fyl2x(x);
      EXPECT_TRUE(near(x.st[0], l2)) << "yl2x " << y << " " << v;
    }
  }
}

TEST(X87, ExtendedOperandsLoadAsTheCpuRoundsThem) {
  GuestBuffer g;
  for (double v : {1.0, -1.0, 3.141592653589793, 1e-300, -6e200, 0.0, -0.0, kInf, -kInf}) {
    u8 ext[10];
    // A double widens to 80 bits without loss, so loading the image must give v back, and storing
    // that value must give the same ten bytes.
    X87_CPU(kDoubleCw, "fldl %[v]\n\tfstpt %[ext]", : [ext] "=m"(ext), [saved_cw] "=m"(saved_cw)
            : [v] "m"(v), [run_cw] "m"(run_cw));
    std::memcpy(g.bytes.data() + 0x40, ext, 10);
    X87 x = fresh();
    fpush(x, ld80(&g.ctx, 0x40));  // FLD m80
    EXPECT_TRUE(same_double(x.st[0], v));
    st80(&g.ctx, 0x60, fpop(x));  // FSTP m80
    EXPECT_EQ(0, std::memcmp(g.bytes.data() + 0x60, ext, 10)) << v;
    EXPECT_EQ(x.top, 0u);
  }
}

}  // namespace
}  // namespace semantics_test

namespace semantics_test {
namespace {

TEST(X87, EnvironmentAndStateImages) {
  GuestBuffer g;
  Ctx* c = &g.ctx;
  // Control and status words as the CPU writes them after FNINIT and two loads.
  u8 env[28];
  // FNSTENV masks the exceptions after storing, and FLDENV puts the stored control word back
  // before the two pops.
  asm volatile("fninit\n\tfld1\n\tfldpi\n\tfnstenv %[env]\n\tfldenv %[env]\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
               "fldcw %[cw]"
               : [env] "=m"(env) : [cw] "m"(kDoubleCw));
  X87 x = fresh();
  fninit(x);
  fpush(x, 1.0);
  fpush(x, kFldPi);
  fnstenv(c, x, 0x100);
  EXPECT_EQ(ld16(c, 0x100), u16(env[0] | env[1] << 8));
  EXPECT_EQ(ld16(c, 0x104), u16(env[4] | env[5] << 8)) << "TOP 6 in bits 11-13";
  EXPECT_EQ(ld16(c, 0x104), 0x3000);
  EXPECT_EQ(x.cw, 0x37F);
  // FNSAVE then FRSTOR gives the state back; FNSAVE leaves an initialised unit.
  x = with_st({1.5, -2.0, kInf}, 0x0E7F);
  x.sw = 0x4100;
  X87 before = x;
  fnsave(c, x, 0x200);
  EXPECT_EQ(x.top, 0u);
  EXPECT_EQ(x.cw, 0x37F);
  EXPECT_EQ(ld16(c, 0x200 + 4), u16(0x4100 | 5 << 11));
  // The registers follow the 28-byte environment, ST(0) first, ten bytes each.
  EXPECT_TRUE(same_double(ld80(c, 0x200 + 28), 1.5));
  frstor(c, x, 0x200);
  EXPECT_EQ(x.top, before.top);
  EXPECT_EQ(x.cw, before.cw);
  // The stored word was 0x6900 with TOP merged in, so frstor must split it again into top 5 and sw
  // 0x4100.
  EXPECT_EQ(x.sw, before.sw);
  EXPECT_EQ(x.tw, before.tw);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(same_double(x.st[i], before.st[i])) << i;
  // The x87 state of a function round-trips through its Ctx.
  Ctx other;
  store_x87(&other, before);
  X87 back = load_x87(&other);
  EXPECT_EQ(back.top, before.top);
  EXPECT_EQ(back.st[1], -2.0);
}

}  // namespace
}  // namespace semantics_test

namespace semantics_test {
namespace {

TEST(X87, ArithmeticIsDoubleArithmetic) {
  // Slots hold doubles, so results match the CPU's x87 unit at double precision; a denormal result is rounded
  // once, as SSE2 rounds it, where the x87 unit's wider exponent rounds twice.
  const double pairs[][2] = {{1.0, 3.0},   {0.1, 0.2},    {1e308, 10.0},          {-2.5, 1e-3},
                             {1e-300, 1e-10}, {3.0, 0.0}, {0x1.0000000000001p-1022, 0x1.8p0}, {kInf, kInf}};
  for (auto [a, b] : pairs) {
    X87 x = with_st({a});
    x.st[0] = x.st[0] + b;
    double add = x.st[0];
    x.st[0] = a * b;
    double mul = x.st[0];
    x.st[0] = a / b;
    double quot = x.st[0];
    double cpu_add, cpu_mul, cpu_div;
    // Double precision control narrows the significand but not the exponent, so 1e308 * 10 turns
    // into infinity only when FSTP stores it.
    X87_CPU(kDoubleCw, "fldl %[a]\n\tfaddl %[b]\n\tfstpl %[s]\n\tfldl %[a]\n\tfmull %[b]\n\tfstpl %[m]\n\t"
            "fldl %[a]\n\tfdivl %[b]\n\tfstpl %[d]",
            : [s] "=m"(cpu_add), [m] "=m"(cpu_mul), [d] "=m"(cpu_div), [saved_cw] "=m"(saved_cw)
            : [a] "m"(a), [b] "m"(b), [run_cw] "m"(run_cw));
    auto reference = [](double ours_cpu, double sse) { return std::fpclassify(sse) == FP_SUBNORMAL ? sse : ours_cpu; };
    double sse_mul = a, sse_div = a;
    asm("mulsd %[b], %[r]" : [r] "+x"(sse_mul) : [b] "x"(b));
    asm("divsd %[b], %[r]" : [r] "+x"(sse_div) : [b] "x"(b));
    // Addition is held to the x87 result alone, since a sum of two doubles that lands in the
    // subnormal range is exact.
    EXPECT_TRUE(same_double(add, cpu_add)) << a << " + " << b;
    EXPECT_TRUE(same_double(mul, reference(cpu_mul, sse_mul))) << a << " * " << b;
    EXPECT_TRUE(same_double(quot, reference(cpu_div, sse_div))) << a << " / " << b;
  }
}

}  // namespace
}  // namespace semantics_test

namespace semantics_test {
namespace {

// A packed BCD operand from its 18 digits (most significant first) and its sign byte.
std::array<u8, 10> bcd(const char* digits, u8 sign = 0) {
  std::array<u8, 10> b{};
  for (int n = 0; n < 18; ++n) {
    // n counts from the least significant digit, two per byte with the even one in the low nibble:
    // a string ending in 10 gives b[0] = 0x10.
    u8 d = u8(digits[17 - n] - '0');
    b[n / 2] |= u8(d << 4 * (n % 2));
  }
  b[9] = sign;
  return b;
}

TEST(X87, PackedBcdLoadsAsTheCpuDoes) {
  // Only bit 7 of the sign byte counts, so 0x7F stays positive and 0xFF is negative.
  // 9007199254740993 is 2^53 + 1 and rounds to 2^53, while 9007199254740995 rounds to
  // 9007199254740996.
  const std::array<u8, 10> images[] = {
      bcd("000000000000000000"),       bcd("000000000000000000", 0x80), bcd("000000000000000001"),
      bcd("999999999999999999"),       bcd("999999999999999999", 0x80), bcd("123456789012345678", 0x80),
      bcd("000000000000987654", 0x7F), bcd("009007199254740993"),       bcd("009007199254740995", 0xFF),
      bcd("000000000000000010")};
  GuestBuffer g;
  for (const auto& image : images) {
    double cpu;
    X87_CPU(kDoubleCw, "fbld %[b]\n\tfstpl %[r]", : [r] "=m"(cpu), [saved_cw] "=m"(saved_cw)
            : [b] "m"(image), [run_cw] "m"(run_cw));
    std::memcpy(g.bytes.data() + 0x41, image.data(), 10);  // any alignment
    X87 x = fresh();
    fbld(&g.ctx, x, 0x41);
    EXPECT_TRUE(same_double(x.st[0], cpu)) << std::hex << int(image[9]) << " " << int(image[0]);
    EXPECT_EQ(x.top, 7u);
  }
  // Digits above 9 are undefined by the architecture: each nibble counts at its weight.
  std::array<u8, 10> odd{};
  odd[0] = 0x0A;
  std::memcpy(g.bytes.data(), odd.data(), 10);
  X87 x = fresh();
  fbld(&g.ctx, x, 0);
  EXPECT_EQ(x.st[0], 10.0);
  std::memset(g.bytes.data(), 0xFF, 10);
  fbld(&g.ctx, x, 0);
  EXPECT_EQ(x.st[0], -double(15 * 111111111111111111ull));
}

// 999999999999999872 is the largest double below 10^18 and the last to fit 18 digits; 1e18 needs
// 19 and gives the indefinite value.
const double kBcdInputs[] = {0.0,  -0.0,  0.5,  -0.5,  -0.3,  1.5,   2.5,   -2.5, 123456789.75, -987654321012345.5,
                             999999999999999872.0, -999999999999999872.0, 1e18, -1e18, 1e19, kInf, -kInf, kNaN,
                             kDenormal, -kDenormal, 4503599627370497.0, 0x1.fffffffffffffp+52};

TEST(X87, PackedBcdStoresRoundByRcAndGiveTheIndefiniteValue) {
  GuestBuffer g;
  for (double v : kBcdInputs)
    for (u32 rc = 0; rc < 4; ++rc) {
      u16 cw = u16(kDoubleCw | rc << 10);
      std::array<u8, 10> cpu;
      X87_CPU(cw, "fldl %[v]\n\tfbstp %[b]", : [b] "=m"(cpu), [saved_cw] "=m"(saved_cw)
              : [v] "m"(v), [run_cw] "m"(run_cw));
      // The 7.0 underneath shows that fbstp pops exactly one value.
      X87 x = with_st({v, 7.0}, cw);
      fbstp(&g.ctx, x, 0x103);
      EXPECT_EQ(0, std::memcmp(g.bytes.data() + 0x103, cpu.data(), 10)) << std::hexfloat << v << " rc " << rc;
      EXPECT_EQ(x.top, 7u);
      EXPECT_EQ(x.st[0], 7.0);
    }
  EXPECT_EQ(std::nearbyint(2.5), 2.0) << "RC never reaches the host's rounding mode";
  X87 x = with_st({-1e18});
  fbstp(&g.ctx, x, 0);
  EXPECT_EQ(ld64(&g.ctx, 0), kBcdIndefiniteLow);
  EXPECT_EQ(ld16(&g.ctx, 8), kBcdIndefiniteHigh);
  // Emulated: an 18-digit value above 2^53 loads rounded to a double, where the CPU's extended register holds
  // it exactly; 999999999999999999 becomes 10^18, which no longer fits the format.
  std::memcpy(g.bytes.data() + 0x20, bcd("999999999999999999").data(), 10);
  x = fresh();
  fbld(&g.ctx, x, 0x20);
  EXPECT_EQ(x.st[0], 1e18);
  fbstp(&g.ctx, x, 0x20);
  EXPECT_EQ(ld64(&g.ctx, 0x20), kBcdIndefiniteLow);
}

TEST(X87, Yl2xp1AgreesWithTheCpuWithinDoublePrecision) {
  // Emulated through log2 with the small-argument correction: within four units in the last place.
  auto near = [](double ours, double cpu) {
    if (std::isnan(cpu)) return std::isnan(ours);
    // Equality alone would accept a zero of the wrong sign, so signs are compared as well. The
    // bound below is purely relative because tiny arguments give tiny results.
    if (ours == cpu) return std::signbit(ours) == std::signbit(cpu);
    return std::fabs(ours - cpu) <= 0x1p-50 * std::fabs(cpu);
  };
  // FYL2XP1 is defined for arguments up to 1 - sqrt(2)/2 in magnitude, about 0.2929. The tiny ones
  // matter because adding 1 loses them entirely: 1 + 1e-17 is 1, so a plain log2(1 + v) would give
  // 0.
  for (double v : {0.0, -0.0, 1e-300, -1e-20, 1e-17, 1.1e-16, -1e-10, 3e-9, 0.1, -0.2, 0.25, -0.29, 0.2928, kNaN})
    for (double y : {1.0, -2.5, 3e10, 0.0, kInf}) {
      double cpu;
      X87_CPU(kDoubleCw, "fldl %[y]\n\tfldl %[v]\n\tfyl2xp1\n\tfstpl %[r]", : [r] "=m"(cpu), [saved_cw] "=m"(saved_cw)
              : [v] "m"(v), [y] "m"(y), [run_cw] "m"(run_cw));
      X87 x = with_st({v, y});
      fyl2xp1(x);
      EXPECT_TRUE(near(x.st[0], cpu)) << std::hexfloat << "yl2xp1 " << y << " " << v << ": ours " << x.st[0]
                                      << ", cpu " << cpu;
      EXPECT_EQ(x.top, 7u);
    }
}

}  // namespace
}  // namespace semantics_test
