/*
 * Runs each integer helper beside the host instruction it stands for and compares results and
 * flags. The path is the same for most tests: one EFLAGS input word is given to both sides,
 * `load_flags` turns it into a `Flags` for the helper, and the assembly lambda pushes it into the
 * real register. Afterwards `tracked_word` packs the helper's flags back so that both can be
 * masked to the bits the instruction defines. Where emulation differs from the host on purpose, or
 * the host would trap, the expected values are constants instead. Flags are reloaded before a
 * helper whose untouched or incoming flags matter.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "oracle.h"

namespace semantics_test {
namespace {

// `r` is the whole 32-bit register even after an 8- or 16-bit instruction, which leaves the upper
// bits as they were. Comparisons must therefore narrow it to the operand width first.
struct Hw {
  u32 r;
  u32 flags;
};

// The CPU running `insn src, dst` (AT&T order: dst = dst op src) with 8-, 16- or 32-bit registers.
#define HW2(insn, mod)                                                                       \
  [](u32 a, u32 b, u32 fin) {                                                                \
    u64 fl = fin;                                                                            \
    asm(ORACLE_FLAGS(insn " %" mod "[b], %" mod "[a]") : [a] "+r"(a), [fl] "+r"(fl) : [b] "r"(b) \
        : "cc");                                                                             \
    return Hw{a, u32(fl)};                                                                   \
  }
// The second parameter is unnamed but has to stay: it gives one-operand instructions the same
// signature as `HW2`, so `check` can call either.
#define HW1(insn, mod)                                                                            \
  [](u32 a, u32, u32 fin) {                                                                       \
    u64 fl = fin;                                                                                 \
    asm(ORACLE_FLAGS(insn " %" mod "[a]") : [a] "+r"(a), [fl] "+r"(fl) : : "cc");                 \
    return Hw{a, u32(fl)};                                                                        \
  }
// Shifts and rotates by CL.
#define HWCL(insn, mod)                                                                                 \
  [](u32 a, u32 count, u32 fin) {                                                                       \
    u64 fl = fin;                                                                                       \
    asm(ORACLE_FLAGS(insn " %%cl, %" mod "[a]") : [a] "+r"(a), [fl] "+r"(fl) : "c"(count) : "cc");       \
    return Hw{a, u32(fl)};                                                                              \
  }

// The values sit on the sign and carry edges of the three widths. Narrow tests truncate them, so
// for `u8` 0x100 becomes 0 and 0x12345678 becomes 0x78; repeats after truncation do no harm.
const u32 kValues[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                       0x100,      0x7FFF,     0x8000,     0xFFFF,     0x12345678, 0x7FFFFFFF,
                       0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0xA5A5A5A5};
// Bit 1 of EFLAGS always reads as one, hence the 0x2. The four states are all arithmetic flags
// clear, all set, CF alone and AF alone; CF is an input of ADC, SBB, RCL and RCR, and AF must come
// through unchanged.
const u32 kFlagsIn[] = {0x2, 0x2 | kArithFlags, 0x3, 0x2 | 0x10};

// Bits outside `kTrackedFlags` are copied from the input, so they say nothing about the helper and
// must not be used as evidence for it.
u32 tracked_word(u32 fin, const Flags& f) { return (fin & ~kTrackedFlags) | (pack_flags(f) & kTrackedFlags); }

// Runs op and the CPU on every pair of kValues (b taken from `bs`) and flags input; compares the result and
// the flags `defined(b)` names. AF is never changed by our integer operations.
template <class T, class Op, class HwOp, class Defined>
void check(const char* name, Op op, HwOp hw, const u32* bs, std::size_t nb, Defined defined) {
  // Mismatches are capped at eight. Without the cap, a wrong binary helper could print 17 * 17 * 4
  // = 1156 reports.
  int failures = 0;
  for (u32 a : kValues)
    for (std::size_t i = 0; i < nb; ++i)
      for (u32 fin : kFlagsIn) {
        u32 b = bs[i];
        // `T(a)` is zero-extended into the host register, while `b` goes in whole because a narrow
        // instruction reads just its low part and a shift reads just CL.
        Hw h = hw(T(a), b, fin);
        Flags f = load_flags(fin);
        T r = op(f, T(a), b);
        u32 mask = defined(b);
        u32 ours = tracked_word(fin, f);
        // AF is compared with the input and not with `h.flags`, because the CPU does change AF on
        // additions and subtractions while the helpers keep it.
        if (r != T(h.r) || (ours & mask) != (h.flags & mask) || f.af != bool(fin & 0x10)) {
          ADD_FAILURE() << name << " width " << 8 * sizeof(T) << std::hex << " a=" << a << " b=" << b
                        << " flags in=" << fin << ": ours " << u32(r) << "/" << (ours & mask) << ", cpu "
                        << u32(T(h.r)) << "/" << (h.flags & mask);
          if (++failures == 8) return;
        }
      }
}

// Narrows `b` to the operand type before the helper sees it, and turns a fixed flag mask into the
// per-operand function that `check` expects. Only shifts need a mask that depends on `b`.
template <class T, class Op, class HwOp>
void check_binary(const char* name, Op op, HwOp hw, u32 defined = kTrackedFlags) {
  check<T>(name, [&](Flags& f, T a, u32 b) { return op(f, a, T(b)); }, hw, kValues, std::size(kValues),
           [=](u32) { return defined; });
}

// The lambda is needed because `fn` names a helper that is called at several widths, and such a
// name cannot be passed as an object by itself. The types of its arguments pick the width.
#define BINARY(T, fn, insn, mod) \
  check_binary<T>(#fn, [](Flags& f, T a, T b) { return fn(f, a, b); }, HW2(insn, mod))
// Returning `a` makes the usual result check prove that the destination is untouched, as CMP and
// TEST write flags only.
#define COMPARE(T, fn, insn, mod) \
  check_binary<T>(#fn, [](Flags& f, T a, T b) { fn(f, a, b); return a; }, HW2(insn, mod))
// The second operand is ignored, so each value of `a` is simply repeated for every entry of
// `kValues`.
#define UNARY(T, fn, insn, mod) \
  check_binary<T>(#fn, [](Flags& f, T a, T) { return fn(f, a); }, HW1(insn, mod))

// The flag inputs with CF set do double duty: ADC and SBB must consume the carry, while INC and
// DEC must leave it alone. As a sample, `u8` 0xFF + 1 must give 0 with CF, ZF and PF set and OF
// clear.
TEST(Integer, ArithmeticAndLogicMatchTheCpuAtEveryWidth) {
  BINARY(u32, add, "addl", "k");
  BINARY(u32, adc, "adcl", "k");
  BINARY(u32, sub, "subl", "k");
  BINARY(u32, sbb, "sbbl", "k");
  COMPARE(u32, cmp, "cmpl", "k");
  BINARY(u32, and_, "andl", "k");
  BINARY(u32, or_, "orl", "k");
  BINARY(u32, xor_, "xorl", "k");
  COMPARE(u32, test, "testl", "k");
  UNARY(u32, neg, "negl", "k");
  UNARY(u32, inc, "incl", "k");
  UNARY(u32, dec, "decl", "k");
  BINARY(u16, add, "addw", "w");
  BINARY(u16, adc, "adcw", "w");
  BINARY(u16, sbb, "sbbw", "w");
  COMPARE(u16, cmp, "cmpw", "w");
  UNARY(u16, neg, "negw", "w");
  UNARY(u16, dec, "decw", "w");
  BINARY(u8, add, "addb", "b");
  BINARY(u8, sub, "subb", "b");
  BINARY(u8, sbb, "sbbb", "b");
  BINARY(u8, xor_, "xorb", "b");
  UNARY(u8, neg, "negb", "b");
  UNARY(u8, inc, "incb", "b");
}

// The CPU masks a count to five bits, so 32 and 64 act as 0, 33 acts as 1 and 255 acts as 31.
const u32 kCounts32[] = {0, 1, 2, 7, 8, 15, 16, 31, 32, 33, 63, 64, 255};
// Narrow operands use the same five-bit mask, so counts can exceed the width. RCL and RCR rotate
// through CF, which makes their full cycle 9 bits for a byte and 17 for a word; both counts are in
// the list.
const u32 kCountsNarrow[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33};

// Flags a shift defines: none move for a masked count of 0; OF only for a count of 1.
u32 shift_defined(u32 count, u32 base) {
  count &= 31;
  // A masked count of 0 must leave the flags as they came in, so all tracked bits can be compared
  // whatever `base` is.
  if (count == 0) return kTrackedFlags;
  // 0x800 is OF. A count of 33 masks to 1 and keeps it in the comparison, while 255 masks to 31
  // and drops it.
  return count == 1 ? base : base & ~0x800u;
}

// The count reaches the helper as a full `u32`, so the helper has to do the masking itself. `base`
// is pasted in as text, and the lambda captures nothing, so it must be a constant.
#define SHIFT(T, fn, insn, mod, counts, base)                                                          \
  check<T>(#fn, [](Flags& f, T a, u32 n) { return fn(f, a, n); }, HWCL(insn, mod), counts, std::size(counts), \
           [](u32 n) { return shift_defined(n, base); })

// SAR and the rotates run with counts past the operand width because their CF is still defined
// there. SAR keeps shifting copies of the sign: the byte 0x80 by 9 gives 0xFF with CF set. ROL of
// a byte by 8 returns the same value yet still writes CF, as its masked count is not 0.
TEST(Integer, ShiftsAndRotatesMatchTheCpuWithTheirCountRules) {
  SHIFT(u32, shl, "shll", "k", kCounts32, kTrackedFlags);
  SHIFT(u32, shr, "shrl", "k", kCounts32, kTrackedFlags);
  SHIFT(u32, sar, "sarl", "k", kCounts32, kTrackedFlags);
  SHIFT(u32, rol, "roll", "k", kCounts32, kTrackedFlags);
  SHIFT(u32, ror, "rorl", "k", kCounts32, kTrackedFlags);
  SHIFT(u32, rcl, "rcll", "k", kCounts32, kTrackedFlags);
  SHIFT(u32, rcr, "rcrl", "k", kCounts32, kTrackedFlags);
  SHIFT(u16, sar, "sarw", "w", kCountsNarrow, kTrackedFlags);
  SHIFT(u16, rol, "rolw", "w", kCountsNarrow, kTrackedFlags);
  SHIFT(u16, ror, "rorw", "w", kCountsNarrow, kTrackedFlags);
  SHIFT(u16, rcl, "rclw", "w", kCountsNarrow, kTrackedFlags);
  SHIFT(u8, sar, "sarb", "b", kCountsNarrow, kTrackedFlags);
  SHIFT(u8, rol, "rolb", "b", kCountsNarrow, kTrackedFlags);
  SHIFT(u8, ror, "rorb", "b", kCountsNarrow, kTrackedFlags);
  SHIFT(u8, rcr, "rcrb", "b", kCountsNarrow, kTrackedFlags);
  // SHL and SHR of narrow operands: counts up to the operand width (beyond it CF is undefined).
  const u32 upto8[] = {0, 1, 2, 7, 8, 32, 33}, upto16[] = {0, 1, 9, 15, 16, 32, 33};
  SHIFT(u8, shl, "shlb", "b", upto8, kTrackedFlags);
  SHIFT(u8, shr, "shrb", "b", upto8, kTrackedFlags);
  SHIFT(u16, shl, "shlw", "w", upto16, kTrackedFlags);
  SHIFT(u16, shr, "shrw", "w", upto16, kTrackedFlags);
}

TEST(Integer, RolBy32ChangesNothingAndBy33RotatesByOne) {
  for (u32 fin : kFlagsIn) {
    Flags f = load_flags(fin);
    EXPECT_EQ(rol(f, 0x80000001u, 32), 0x80000001u);
    // A count of 32 must leave every flag as loaded, which is checked here before the next rotate
    // writes CF.
    EXPECT_EQ(pack_flags(f), pack_flags(load_flags(fin)));
    // The top bit of 0x80000001 wraps round to bit 0 while the old bit 0 moves to bit 1, giving 3.
    // The wrapped bit is also copied to CF.
    EXPECT_EQ(rol(f, 0x80000001u, 33), 0x00000003u);
    EXPECT_TRUE(f.cf);
  }
}

// Double shifts have three inputs besides the flags, one more than `check` can pass, so they get
// their own lambda and loop. `in` supplies the bits that fill the gap and is not modified.
#define HWDOUBLE(insn)                                                                                    \
  [](u32 a, u32 in, u32 count, u32 fin) {                                                                 \
    u64 fl = fin;                                                                                         \
    asm(ORACLE_FLAGS(insn " %%cl, %k[in], %k[a]") : [a] "+r"(a), [fl] "+r"(fl) : [in] "r"(in), "c"(count) \
        : "cc");                                                                                          \
    return Hw{a, u32(fl)};                                                                                \
  }

// SHLD fills from the top of `in` and SHRD from its bottom. With a = 1, in = 0x80000001 and a
// count of 1, SHLD gives 3 and SHRD gives 0x80000000.
TEST(Integer, DoubleShiftsMatchTheCpu) {
  auto hw_shld = HWDOUBLE("shldl");
  auto hw_shrd = HWDOUBLE("shrdl");
  for (u32 a : kValues)
    for (u32 in : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u})
      for (u32 n : kCounts32)
        for (u32 fin : kFlagsIn) {
          u32 mask = shift_defined(n, kTrackedFlags);
          Flags f = load_flags(fin);
          Hw h = hw_shld(a, in, n, fin);
          EXPECT_EQ(shld(f, a, in, n), h.r) << std::hex << a << " " << in << " " << n;
          EXPECT_EQ(tracked_word(fin, f) & mask, h.flags & mask) << std::hex << a << " " << in << " " << n;
          // The flags are loaded again because `shld` has just written them; otherwise `shrd`
          // would start from a different state than the CPU does.
          f = load_flags(fin);
          h = hw_shrd(a, in, n, fin);
          EXPECT_EQ(shrd(f, a, in, n), h.r) << std::hex << a << " " << in << " " << n;
          EXPECT_EQ(tracked_word(fin, f) & mask, h.flags & mask) << std::hex << a << " " << in << " " << n;
        }
}

// Holds the two halves of a product apart, since widening multiplications deliver them in two
// places.
struct HwProduct {
  u32 lo, hi, flags;
};

TEST(Integer, MultiplicationFormsTheFullProduct) {
  // EAX carries `a` in and the low half out, and EDX receives the high half. The early clobber on
  // EDX keeps the compiler from placing `b` there.
  auto hw_mul32 = [](u32 a, u32 b, u32 fin) {
    u64 fl = fin;
    u32 hi;
    asm(ORACLE_FLAGS("mull %k[b]") : "+a"(a), "=&d"(hi), [fl] "+r"(fl) : [b] "r"(b) : "cc");
    return HwProduct{a, hi, u32(fl)};
  };
  auto hw_imul32 = [](u32 a, u32 b, u32 fin) {
    u64 fl = fin;
    u32 hi;
    asm(ORACLE_FLAGS("imull %k[b]") : "+a"(a), "=&d"(hi), [fl] "+r"(fl) : [b] "r"(b) : "cc");
    return HwProduct{a, hi, u32(fl)};
  };
  // The two-operand form keeps the low word alone, so the high half is filled with 0 and callers
  // must pass `check_hi` as false. The lost bits still show in CF and OF: 0x7FFF * 2 = 0xFFFE does
  // not fit a signed word, so both are set.
  auto hw_imul16 = [](u32 a, u32 b, u32 fin) {
    u64 fl = fin;
    asm(ORACLE_FLAGS("imulw %w[b], %w[a]") : [a] "+r"(a), [fl] "+r"(fl) : [b] "r"(b) : "cc");
    return HwProduct{a, 0, u32(fl)};
  };
  // The byte form leaves its 16-bit product in AX, with no part in DX, so the halves are cut out
  // of AL and AH. 0xFF * 0xFF = 0xFE01 yields lo 0x01 and hi 0xFE.
  auto hw_mul8 = [](u32 a, u32 b, u32 fin) {
    u64 fl = fin;
    asm(ORACLE_FLAGS("mulb %b[b]") : "+a"(a), [fl] "+r"(fl) : [b] "q"(b) : "cc");
    return HwProduct{a & 0xFF, (a >> 8) & 0xFF, u32(fl)};
  };
  // CF is bit 0 and OF is bit 11, the two flags a multiplication defines.
  const u32 cfof = 0x801;
  for (u32 a : kValues)
    for (u32 b : kValues)
      for (u32 fin : kFlagsIn) {
        // SF, ZF, PF and AF keep their values (emulated, where the CPU leaves them undefined).
        const u32 kept = fin & 0xD4;
        // CF and OF are compared with the CPU, but the bits in 0xD4 (PF, AF, ZF and SF) are
        // compared with the input. `f.af` is also read directly, so AF does not depend on the
        // packed word.
        auto expect = [&](const char* what, const Flags& f, HwProduct h, u32 lo, u32 hi, bool check_hi) {
          u32 ours = (fin & ~kTrackedFlags) | (pack_flags(f) & kTrackedFlags);
          EXPECT_EQ(lo, h.lo) << what << std::hex << " " << a << " * " << b;
          if (check_hi) {
            EXPECT_EQ(hi, h.hi) << what << std::hex << " " << a << " * " << b;
          }
          EXPECT_EQ(ours & cfof, h.flags & cfof) << what << std::hex << " " << a << " * " << b;
          EXPECT_EQ(ours & 0xD4, kept) << what;
          EXPECT_EQ(f.af, bool(fin & 0x10)) << what;
        };
        Flags f = load_flags(fin);
        Product<u32> p = mul(f, a, b);
        expect("mul32", f, hw_mul32(a, b, fin), p.lo, p.hi, true);
        f = load_flags(fin);
        p = imul(f, a, b);
        expect("imul32", f, hw_imul32(a, b, fin), p.lo, p.hi, true);
        f = load_flags(fin);
        Product<u16> p16 = imul(f, u16(a), u16(b));
        expect("imul16", f, hw_imul16(u16(a), u16(b), fin), p16.lo, 0, false);
        f = load_flags(fin);
        Product<u8> p8 = mul(f, u8(a), u8(b));
        expect("mul8", f, hw_mul8(u8(a), u8(b), fin), p8.lo, p8.hi, true);
      }
  // ZF and SF are set by hand to show that a multiplication does not recompute them: ZF must stay
  // set although the product is not zero.
  Flags f;
  f.zf = f.sf = true;
  // 4295 * 1000000 = 4295000000, just above 2^32 = 4294967296, so the high half is 1. The next
  // case, 4294 * 1000000, stays below it and must also clear the CF and OF left by this one.
  Product<u32> p = mul(f, 4295u, 1000000u);
  EXPECT_TRUE(f.cf && f.of);
  EXPECT_EQ(p.hi, 1u);
  EXPECT_TRUE(f.zf && f.sf && !f.pf);
  p = mul(f, 4294u, 1000000u);
  EXPECT_FALSE(f.cf || f.of);
  EXPECT_EQ(p.hi, 0u);
  EXPECT_TRUE(f.zf && f.sf && !f.pf);
}

// The scans take the old destination as an argument because a zero source sets ZF and yields no
// bit index; the two `dst` values reveal what happens to the register then. For 0x12345678, BSF
// gives 3 and BSR gives 28. ZF is the only flag compared, as the scans leave the others undefined.
TEST(Integer, BitScansTestsAndSwapsMatchTheCpu) {
  for (u32 src : kValues)
    for (u32 dst : {0u, 0xDEADBEEFu}) {
      u32 hw = dst;
      u64 fl = 0x2;
      asm(ORACLE_FLAGS("bsfl %k[s], %k[d]") : [d] "+r"(hw), [fl] "+r"(fl) : [s] "r"(src) : "cc");
      Flags f;
      EXPECT_EQ(bsf(f, dst, src), hw) << std::hex << src;
      EXPECT_EQ(f.zf, bool(fl & 0x40));
      hw = dst;
      fl = 0x2;
      asm(ORACLE_FLAGS("bsrl %k[s], %k[d]") : [d] "+r"(hw), [fl] "+r"(fl) : [s] "r"(src) : "cc");
      EXPECT_EQ(bsr(f, dst, src), hw) << std::hex << src;
      EXPECT_EQ(f.zf, bool(fl & 0x40));
    }
  for (u32 v : kValues)
    for (u32 bit : {0u, 1u, 7u, 31u, 32u, 33u, 63u}) {
      u32 hw = v;
      u64 fl = 0x2;
      asm(ORACLE_FLAGS("btsl %k[n], %k[v]") : [v] "+r"(hw), [fl] "+r"(fl) : [n] "r"(bit) : "cc");
      Flags f;
      // With a register operand the bit number is taken modulo 32, so 33 acts on bit 1. CF
      // receives the bit's old value. `fl` is not reset between the three instructions because
      // each overwrites CF, the one bit read from it.
      EXPECT_EQ(bts(f, v, bit), hw);
      EXPECT_EQ(f.cf, bool(fl & 1));
      hw = v;
      asm(ORACLE_FLAGS("btrl %k[n], %k[v]") : [v] "+r"(hw), [fl] "+r"(fl) : [n] "r"(bit) : "cc");
      EXPECT_EQ(btr(f, v, bit), hw);
      EXPECT_EQ(f.cf, bool(fl & 1));
      hw = v;
      asm(ORACLE_FLAGS("btcl %k[n], %k[v]") : [v] "+r"(hw), [fl] "+r"(fl) : [n] "r"(bit) : "cc");
      EXPECT_EQ(btc(f, v, bit), hw);
      EXPECT_EQ(f.cf, bool(fl & 1));
    }
  u32 v = 0x11223344;
  // BSWAP touches no flags, so it runs without the EFLAGS wrapper.
  asm("bswap %k0" : "+r"(v));
  EXPECT_EQ(bswap(0x11223344), v);
}

TEST(Integer, CpuidGivesFixedValues) {
  // Emulated values, not the CPU's.
  u32 eax = 0, ebx = 9, ecx = 9, edx = 9;
  // The registers start at 9 so that one left unwritten would show up in the comparisons below.
  cpuid(eax, ebx, ecx, edx);
  EXPECT_EQ(eax, 1u);
  char vendor[13] = {};
  // The vendor string is spread over EBX, EDX and ECX in that order, not in register order. The
  // thirteenth byte stays zero and ends the string.
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  EXPECT_STREQ(vendor, "GenuineIntel");
  eax = 1;
  cpuid(eax, ebx, ecx, edx);
  EXPECT_EQ(eax, 0x000106A5u);
  EXPECT_EQ(ecx, 1u);
  EXPECT_EQ(edx, 0x07808111u);
  eax = 0x80000000;
  cpuid(eax, ebx, ecx, edx);
  // The OR is zero only if all four registers are, so the values of leaf 1 must have been
  // overwritten.
  EXPECT_EQ(eax | ebx | ecx | edx, 0u);
}

TEST(Integer, RdtscCountsMonotonicNanoseconds) {
  // Emulated: the host's monotonic clock in nanoseconds, not the CPU's time-stamp counter.
  auto now = [] {
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
  };
  // The two readings are bracketed by direct reads of the same clock, which checks unit and origin
  // as well as order. The comparisons allow equality because neighbouring reads can fall on the
  // same tick.
  u64 before = now();
  u32 lo, hi;
  rdtsc(lo, hi);
  u64 first = u64(hi) << 32 | lo;
  rdtsc(lo, hi);
  u64 second = u64(hi) << 32 | lo;
  u64 after = now();
  EXPECT_LE(before, first);
  EXPECT_LE(first, second);
  EXPECT_LE(second, after);
}

// Each operation runs on guest memory at an aligned and a misaligned address, while the CPU works
// on a local variable holding the same value. Values and flags must not depend on the guest
// alignment.
TEST(Integer, LockedOperationsMatchTheCpuAlignedAndMisaligned) {
  GuestBuffer g;
  Ctx* c = &g.ctx;
  for (u32 a : {0x100u, 0x203u}) {
    for (u32 m : kValues)
      for (u32 src : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        // XADD
        u32 host_m = m, host_src = src;
        u64 fl = 0x2;
        asm(ORACLE_FLAGS("lock xaddl %k[s], (%[m])") : [s] "+r"(host_src), [fl] "+r"(fl) : [m] "r"(&host_m)
            : "cc", "memory");
        st32(c, a, m);
        Flags f;
        u32 reg = src;
        // Memory receives the sum and the register the old memory value. For m = 0xFFFFFFFF and
        // src = 1 that is 0 in memory and 0xFFFFFFFF in `reg`.
        lock_xadd(c, f, a, reg);
        EXPECT_EQ(ld32(c, a), host_m);
        EXPECT_EQ(reg, host_src);
        EXPECT_EQ(pack_flags(f) & kTrackedFlags, u32(fl) & kTrackedFlags);
        // CMPXCHG, succeeding when EAX equals the operand and failing otherwise
        for (u32 eax : {m, m ^ 1}) {
          host_m = m;
          u32 host_eax = eax;
          fl = 0x2;
          asm(ORACLE_FLAGS("lock cmpxchgl %k[s], (%[m])") : "+a"(host_eax), [fl] "+r"(fl)
              : [s] "r"(src), [m] "r"(&host_m) : "cc", "memory");
          st32(c, a, m);
          u32 acc = eax;
          lock_cmpxchg(c, f, a, acc, src);
          EXPECT_EQ(ld32(c, a), host_m);
          EXPECT_EQ(acc, host_eax);
          EXPECT_EQ(pack_flags(f) & kTrackedFlags, u32(fl) & kTrackedFlags);
        }
        // XCHG and LOCK SUB through the generic loop
        st32(c, a, m);
        reg = src;
        // XCHG changes no flags and simply swaps, so the expected values are written out without
        // running the CPU.
        xchg_mem(c, a, reg);
        EXPECT_EQ(reg, m);
        EXPECT_EQ(ld32(c, a), src);
        host_m = m;
        fl = 0x2;
        asm(ORACLE_FLAGS("lock subl %k[s], (%[m])") : [fl] "+r"(fl) : [s] "r"(src), [m] "r"(&host_m)
            : "cc", "memory");
        st32(c, a, m);
        // The lambda returns the new value and leaves its flags in `f`, while `lock_rmw` itself
        // returns the old value. Anything the lambda captures must tolerate being written again if
        // the loop retries.
        EXPECT_EQ(lock_rmw<u32>(c, a, [&](u32 v) { return sub(f, v, src); }), m);
        EXPECT_EQ(ld32(c, a), host_m);
        EXPECT_EQ(pack_flags(f) & kTrackedFlags, u32(fl) & kTrackedFlags);
      }
    // CMPXCHG8B
    for (u64 m : {0ull, 0x0123456789ABCDEFull})
      for (u64 expected : {m, m + 1}) {
        u64 host_m = m;
        // EDX:EAX is the expected value and ECX:EBX the replacement, so success stores
        // 0x2222222211111111. On failure EDX:EAX receives the memory value instead.
        u32 eax = u32(expected), edx = u32(expected >> 32), ebx = 0x11111111, ecx = 0x22222222;
        u64 fl = 0x2;
        asm(ORACLE_FLAGS("lock cmpxchg8b (%[m])") : "+a"(eax), "+d"(edx), [fl] "+r"(fl)
            : "b"(ebx), "c"(ecx), [m] "r"(&host_m) : "cc", "memory");
        st64(c, a, m);
        Flags f;
        u32 oeax = u32(expected), oedx = u32(expected >> 32);
        cmpxchg8b(c, f, a, oeax, oedx, ebx, ecx);
        EXPECT_EQ(ld64(c, a), host_m);
        EXPECT_EQ(oeax, eax);
        EXPECT_EQ(oedx, edx);
        // CMPXCHG8B changes ZF alone, so the other flags are not compared.
        EXPECT_EQ(f.zf, bool(fl & 0x40));
      }
    // 8- and 16-bit locked operations follow the same loop at their width.
    st16(c, a, 0xFFFF);
    Flags f;
    u16 r16 = 1;
    lock_xadd(c, f, a, r16);
    EXPECT_EQ(ld16(c, a), 0u);
    EXPECT_EQ(r16, 0xFFFFu);
    EXPECT_TRUE(f.cf && f.zf);
    st8(c, a + 1, 0x7F);
    lock_rmw<u8>(c, a + 1, [&](u8 v) { return inc(f, v); });
    EXPECT_EQ(ld8(c, a + 1), 0x80u);
    EXPECT_TRUE(f.of);
  }
}

}  // namespace
}  // namespace semantics_test

namespace semantics_test {
namespace {

// The host raises a divide error when a quotient does not fit its register, which would end the
// test process. Each CPU division is therefore guarded by a range check made in wider arithmetic.
TEST(Integer, DivisionMatchesTheCpuWhereTheQuotientFits) {
  const u64 dividends[] = {0,           1,          7,          0xFFFFFFFF,         0x100000000ull,
                           0x12345678,  0x7FFFFFFFFFFFFFFFull,  0x8000000000000000ull,
                           0xFFFFFFFFFFFFFFF9ull,   0xFFFFFFFF80000000ull, 0x00000000DEADBEEFull};
  for (u64 n : dividends)
    for (u32 d : kValues) {
      if (d == 0) continue;
      u32 hi = u32(n >> 32), lo = u32(n);
      if (n / d <= 0xFFFFFFFF) {
        u32 q = lo, r = hi;
        asm("divl %[d]" : "+a"(q), "+d"(r) : [d] "r"(d) : "cc");
        Quotient<u32> ours = div(hi, lo, d, 0x401000);
        EXPECT_EQ(ours.quot, q) << std::hex << n << " / " << d;
        EXPECT_EQ(ours.rem, r) << std::hex << n << " / " << d;
      }
      i64 sn = i64(n), sd = i32(d);
      // INT64_MIN / -1 overflows in C++ too, so it has to be excluded before `sn / sd` is
      // evaluated.
      if (!(sn == INT64_MIN && sd == -1) && sn / sd >= INT32_MIN && sn / sd <= INT32_MAX) {
        u32 q = lo, r = hi;
        asm("idivl %[d]" : "+a"(q), "+d"(r) : [d] "r"(d) : "cc");
        Quotient<u32> ours = idiv(hi, lo, d, 0x401000);
        EXPECT_EQ(ours.quot, q) << std::hex << n << " / " << d;
        EXPECT_EQ(ours.rem, r) << std::hex << n << " / " << d;
      }
    }
  // Narrow forms: AX / r8 and DX:AX / r16.
  for (u32 n : {0u, 1u, 0x7F00u, 0xFF7Fu, 0x8000u, 0x1234u})
    for (u32 d : {1u, 3u, 0x7Fu, 0x80u, 0xFFu}) {
      u32 ax = n;
      // The signed check reads `d` as a signed byte, so 0x80 is -128 and 0xFF is -1. The dividend
      // 0xFF7F is -129: over 1 it does not fit and is skipped, over 3 it gives -43.
      bool fits_unsigned = n / d <= 0xFF, fits_signed = i16(n) / i8(d) >= -128 && i16(n) / i8(d) <= 127;
      if (fits_unsigned) {
        asm("divb %b[d]" : "+a"(ax) : [d] "q"(d) : "cc");
        Quotient<u8> ours = div(u8(n >> 8), u8(n), u8(d), 0);
        EXPECT_EQ(ours.quot, u8(ax));
        EXPECT_EQ(ours.rem, u8(ax >> 8));
      }
      ax = n;
      if (fits_signed) {
        asm("idivb %b[d]" : "+a"(ax) : [d] "q"(d) : "cc");
        Quotient<u8> ours = idiv(u8(n >> 8), u8(n), u8(d), 0);
        EXPECT_EQ(ours.quot, u8(ax)) << std::hex << n << " / " << d;
        EXPECT_EQ(ours.rem, u8(ax >> 8)) << std::hex << n << " / " << d;
      }
      // Only 0x8000 is sign-extended, making DX:AX -32768; the other dividends stay positive, such
      // as 0xFF7F = 65407.
      u32 lo = n, hi = n == 0x8000 ? 0xFFFF : 0;
      if (i32(hi << 16 | lo) / i16(d) >= -32768 && i32(hi << 16 | lo) / i16(d) <= 32767) {
        asm("idivw %w[d]" : "+a"(lo), "+d"(hi) : [d] "r"(d) : "cc");
        // The high half is worked out again because the assembly has overwritten `lo` and `hi`
        // with quotient and remainder.
        Quotient<u16> ours = idiv(u16(n == 0x8000 ? 0xFFFF : 0), u16(n), u16(d), 0);
        EXPECT_EQ(ours.quot, u16(lo));
        EXPECT_EQ(ours.rem, u16(hi));
      }
    }
}

TEST(Integer, DivisionFaultsAndOverflow) {
  // Emulated: the CPU raises a divide error for a quotient above 0xFFFFFFFF; translated code keeps its low bits.
  Quotient<u32> q = div(1u, 0u, 1u, 0x401000);
  EXPECT_EQ(q.quot, 0u);
  EXPECT_EQ(q.rem, 0u);
  q = div(0xFFFFFFFFu, 0xFFFFFFFFu, 2u, 0x401000);
  EXPECT_EQ(q.quot, 0xFFFFFFFFu);
  EXPECT_EQ(q.rem, 1u);
  struct FaultCase {
    bool is_signed;
    u32 hi, lo, divisor, eip, code;
  };
  // 0xC0000094 is the Windows code for integer division by zero and 0xC0000095 the one for integer
  // overflow. The last row is INT64_MIN / -1. Each row has its own `eip`, so a match proves that
  // the passed address reaches the fault.
  const FaultCase faults[] = {{false, 0, 5, 0, 0x401234, 0xC0000094},
                              {true, 0, 5, 0, 0x401238, 0xC0000094},
                              {true, 0x80000000, 0, 0xFFFFFFFF, 0x40123C, 0xC0000095}};
  for (const FaultCase& fc : faults) {
    try {
      fc.is_signed ? idiv(fc.hi, fc.lo, fc.divisor, fc.eip) : div(fc.hi, fc.lo, fc.divisor, fc.eip);
      ADD_FAILURE() << "no fault at " << std::hex << fc.eip;
    } catch (const Fault& f) {
      EXPECT_EQ(f.code, fc.code);
      EXPECT_EQ(f.eip, fc.eip);
      EXPECT_EQ(f.addr, 0u);
      EXPECT_EQ(f.write, 0u);
    }
  }
  // The narrow forms overflow at their own width: DX:AX = 0x80000000 and AX = 0x8000 over -1.
  auto expect_overflow = [](auto divide, const char* form) {
    try {
      divide();
      ADD_FAILURE() << "no overflow fault from " << form;
    } catch (const Fault& f) {
      EXPECT_EQ(f.code, 0xC0000095u) << form;
      EXPECT_EQ(f.eip, 0x401240u) << form;
    }
  };
  expect_overflow([] { idiv<u16>(0x8000, 0x0000, 0xFFFF, 0x401240); }, "idivw");
  expect_overflow([] { idiv<u8>(0x80, 0x00, 0xFF, 0x401240); }, "idivb");
  Quotient<u16> w = idiv<u16>(0xFFFF, 0x8000, 0xFFFF, 0);  // -32768 / -1 does not fit: low bits, no fault
  EXPECT_EQ(w.quot, 0x8000u);
  EXPECT_EQ(w.rem, 0u);
  // The high half is the sign extension of -7. Division truncates towards zero, so the quotient is
  // -3 and not -4, and the remainder takes the sign of the dividend.
  q = idiv(0xFFFFFFFFu, u32(-7), 2u, 0);
  EXPECT_EQ(i32(q.quot), -3);
  EXPECT_EQ(i32(q.rem), -1);
  q = idiv(0u, 0x80000000u, 0xFFFFFFFFu, 0);  // 2^31 / -1 does not fit: low bits, no fault
  EXPECT_EQ(q.quot, 0x80000000u);
  EXPECT_EQ(q.rem, 0u);
}

}  // namespace
}  // namespace semantics_test
