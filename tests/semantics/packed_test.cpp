/*
 * Compares the packed-integer helpers with SSE2 intrinsics and with MMX instructions run through
 * inline assembly. `inputs` supplies the vectors, `as` views the same bits under another lane
 * type, and that type selects the helper's lane width and signedness. For the 128-bit forms `m`
 * hands the bits to the intrinsic and `same` compares all sixteen bytes; the MMX forms compare
 * plain 64-bit values.
 */
#include <gtest/gtest.h>
#include <emmintrin.h>

#include "oracle.h"

namespace semantics_test {
namespace {

// Deterministic 128-bit inputs: edge lanes first, then a fixed pseudo-random sequence.
std::vector<u8x16> inputs() {
  std::vector<u8x16> v;
  u8x16 edge = {0, 1, 0x7F, 0x80, 0xFF, 0xFE, 0x81, 0x01, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF};
  // The complement turns each edge into its opposite, such as 0x7F into 0x80 and 0x00 into 0xFF.
  v.push_back(edge);
  v.push_back(~edge);
  u64 s = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 30; ++i) {
    u8x16 r;
    for (int j = 0; j < 16; ++j) {
      // The multiplication wraps modulo 2^64 by design. The byte is taken from the top because the
      // low bits of such a generator repeat after short periods. A fixed seed makes a failing pair
      // come back on every run.
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      r[j] = u8(s >> 56);
    }
    v.push_back(r);
  }
  return v;
}

template <class V>
::testing::AssertionResult same(V ours, __m128i cpu) {
  static_assert(sizeof(V) == 16);
  // Comparing bytes instead of lanes also suits float vectors, where a NaN would not equal itself.
  if (std::memcmp(&ours, &cpu, 16) == 0) return ::testing::AssertionSuccess();
  u64x2 o = as<u64x2>(ours), c = as<u64x2>(cpu);
  return ::testing::AssertionFailure() << std::hex << "ours " << o[1] << "_" << o[0] << ", cpu " << c[1] << "_" << c[0];
}

__m128i m(u8x16 v) { return as<__m128i>(v); }

TEST(Packed, SaturatingArithmeticAndPackingMatchTheCpu) {
  auto in = inputs();
  for (u8x16 a : in)
    for (u8x16 b : in) {
      // The lane type alone decides how a sum saturates: the bytes 0x7F + 0x01 stay at 0x7F when
      // signed but give 0x80 when unsigned.
      EXPECT_TRUE(same(adds(as<i16x8>(a), as<i16x8>(b)), _mm_adds_epi16(m(a), m(b))));
      EXPECT_TRUE(same(adds(as<i8x16>(a), as<i8x16>(b)), _mm_adds_epi8(m(a), m(b))));
      EXPECT_TRUE(same(adds(a, b), _mm_adds_epu8(m(a), m(b))));
      EXPECT_TRUE(same(adds(as<u16x8>(a), as<u16x8>(b)), _mm_adds_epu16(m(a), m(b))));
      EXPECT_TRUE(same(subs(as<i16x8>(a), as<i16x8>(b)), _mm_subs_epi16(m(a), m(b))));
      EXPECT_TRUE(same(subs(as<i8x16>(a), as<i8x16>(b)), _mm_subs_epi8(m(a), m(b))));
      EXPECT_TRUE(same(subs(a, b), _mm_subs_epu8(m(a), m(b))));
      EXPECT_TRUE(same(subs(as<u16x8>(a), as<u16x8>(b)), _mm_subs_epu16(m(a), m(b))));
      EXPECT_TRUE(same(pack_sat<i8x16>(as<i16x8>(a), as<i16x8>(b)), _mm_packs_epi16(m(a), m(b))));
      // The source lanes are signed even though the result is unsigned, so -1 becomes 0 and 300
      // becomes 255.
      EXPECT_TRUE(same(pack_sat<u8x16>(as<i16x8>(a), as<i16x8>(b)), _mm_packus_epi16(m(a), m(b))));
      EXPECT_TRUE(same(pack_sat<i16x8>(as<i32x4>(a), as<i32x4>(b)), _mm_packs_epi32(m(a), m(b))));
    }
}

TEST(Packed, MultipliesAveragesAndLaneSelectionMatchTheCpu) {
  auto in = inputs();
  for (u8x16 a : in)
    for (u8x16 b : in) {
      EXPECT_TRUE(same(mulhi(as<i16x8>(a), as<i16x8>(b)), _mm_mulhi_epi16(m(a), m(b))));
      EXPECT_TRUE(same(mulhi(as<u16x8>(a), as<u16x8>(b)), _mm_mulhi_epu16(m(a), m(b))));
      // Four factors of -32768 make the pair sum 2^31, which wraps to 0x80000000 instead of
      // saturating.
      EXPECT_TRUE(same(pmaddwd<i32x4>(as<i16x8>(a), as<i16x8>(b)), _mm_madd_epi16(m(a), m(b))));
      // Only lanes 0 and 2 are multiplied, each into a full 64-bit product.
      EXPECT_TRUE(same(pmuludq<u64x2>(as<u32x4>(a), as<u32x4>(b)), _mm_mul_epu32(m(a), m(b))));
      // The average rounds up, so 0 and 1 give 1.
      EXPECT_TRUE(same(pavg(a, b), _mm_avg_epu8(m(a), m(b))));
      EXPECT_TRUE(same(pavg(as<u16x8>(a), as<u16x8>(b)), _mm_avg_epu16(m(a), m(b))));
      EXPECT_TRUE(same(psadbw<u64x2>(a, b), _mm_sad_epu8(m(a), m(b))));
      EXPECT_TRUE(same(x86_min(as<i16x8>(a), as<i16x8>(b)), _mm_min_epi16(m(a), m(b))));
      EXPECT_TRUE(same(x86_max(a, b), _mm_max_epu8(m(a), m(b))));
      EXPECT_TRUE(same(unpack_low(a, b), _mm_unpacklo_epi8(m(a), m(b))));
      EXPECT_TRUE(same(unpack_high(as<u16x8>(a), as<u16x8>(b)), _mm_unpackhi_epi16(m(a), m(b))));
      EXPECT_TRUE(same(unpack_low(as<u64x2>(a), as<u64x2>(b)), _mm_unpacklo_epi64(m(a), m(b))));
      EXPECT_TRUE(same(unpack_high(as<f32x4>(a), as<f32x4>(b)),
                       _mm_castps_si128(_mm_unpackhi_ps(_mm_castsi128_ps(m(a)), _mm_castsi128_ps(m(b))))));
    }
  for (u8x16 a : in) EXPECT_EQ(movmsk(a), u32(_mm_movemask_epi8(m(a))));
}

// Counts at or above the lane width must clear a lane in logical shifts and fill it with the sign
// in arithmetic ones. 0x100000000 catches a count cut to 32 bits, which would become 0 and leave
// the lanes unshifted.
TEST(Packed, ShiftsByAnyCountMatchTheCpu) {
  auto in = inputs();
  for (u8x16 a : in)
    for (u64 n : {0ull, 1ull, 7ull, 15ull, 16ull, 31ull, 32ull, 63ull, 64ull, 1000ull, 0x100000000ull}) {
      __m128i count = _mm_set_epi64x(0, i64(n));
      EXPECT_TRUE(same(psll(as<u16x8>(a), n), _mm_sll_epi16(m(a), count))) << n;
      // The instruction decides what is shifted in, not the lane type: zeros come in here although
      // the lanes are signed, and `psra` on `u32x4` below must still copy the sign bit.
      EXPECT_TRUE(same(psrl(as<i16x8>(a), n), _mm_srl_epi16(m(a), count))) << n;
      EXPECT_TRUE(same(psra(as<i16x8>(a), n), _mm_sra_epi16(m(a), count))) << n;
      EXPECT_TRUE(same(psll(as<u32x4>(a), n), _mm_sll_epi32(m(a), count))) << n;
      EXPECT_TRUE(same(psrl(as<u32x4>(a), n), _mm_srl_epi32(m(a), count))) << n;
      EXPECT_TRUE(same(psra(as<u32x4>(a), n), _mm_sra_epi32(m(a), count))) << n;
      EXPECT_TRUE(same(psll(as<u64x2>(a), n), _mm_sll_epi64(m(a), count))) << n;
      EXPECT_TRUE(same(psrl(as<u64x2>(a), n), _mm_srl_epi64(m(a), count))) << n;
    }
}

// MMX through the CPU's MM registers: 64-bit views of the same helpers.
#define MMX_CPU(insn, a, b)                                                                                 \
  [](u64 x, u64 y) {                                                                                        \
    asm volatile("movq %[x], %%mm0\n\tmovq %[y], %%mm1\n\t" insn " %%mm1, %%mm0\n\tmovq %%mm0, %[x]\n\temms" \
                 : [x] "+m"(x) : [y] "m"(y) : "mm0", "mm1");                                                \
    return x;                                                                                               \
  }(a, b)

TEST(Packed, MmxViewsMatchTheCpuAndLeaveTheX87State) {
  auto in = inputs();
  for (u8x16 wa : in)
    for (u8x16 wb : in) {
      // Taking the low half of one vector and the high half of the other gives differing operands
      // even when `wa` and `wb` are the same input.
      u64 a = as<u64x2>(wa)[0], b = as<u64x2>(wb)[1];
      EXPECT_EQ(as<u64>(adds(as<i16x4>(a), as<i16x4>(b))), MMX_CPU("paddsw", a, b));
      EXPECT_EQ(as<u64>(subs(as<u8x8>(a), as<u8x8>(b))), MMX_CPU("psubusb", a, b));
      EXPECT_EQ(as<u64>(pack_sat<u8x8>(as<i16x4>(a), as<i16x4>(b))), MMX_CPU("packuswb", a, b));
      EXPECT_EQ(as<u64>(pack_sat<i16x4>(as<i32x2>(a), as<i32x2>(b))), MMX_CPU("packssdw", a, b));
      EXPECT_EQ(as<u64>(pmaddwd<i32x2>(as<i16x4>(a), as<i16x4>(b))), MMX_CPU("pmaddwd", a, b));
      EXPECT_EQ(as<u64>(psadbw<u64x1>(as<u8x8>(a), as<u8x8>(b))), MMX_CPU("psadbw", a, b));
      EXPECT_EQ(as<u64>(unpack_high(as<u8x8>(a), as<u8x8>(b))), MMX_CPU("punpckhbw", a, b));
      // All 64 bits of `b` form a single count for every lane, so a value above 15 yields zero.
      EXPECT_EQ(as<u64>(psrl(as<u16x4>(a), b)), MMX_CPU("psrlw", a, b));
      // 0x1B is 00 01 10 11 in binary, which reverses the four words. The immediate does not fit
      // the two-register form of `MMX_CPU`, so the instruction has its own lambda.
      EXPECT_EQ(as<u64>(shuffle4(as<u16x4>(a), 0x1B)), [](u64 x) {
        asm volatile("movq %[x], %%mm0\n\tpshufw $0x1B, %%mm0, %%mm0\n\tmovq %%mm0, %[x]\n\temms" : [x] "+m"(x) : : "mm0");
        return x;
      }(a));
    }
  // MMn lives apart from the x87 slots: writing it and EMMS keep the slots and TOP.
  Ctx c;
  X87 x = load_x87(&c);
  fpush(x, 1.5);
  // Lane 0 is the lowest word, so adding 1 to 4 to a zero register gives 0x0004000300020001.
  c.mm[0] = as<u64>(adds(as<i16x4>(c.mm[0]), i16x4{1, 2, 3, 4}));
  emms(x);
  EXPECT_EQ(x.st[0], 1.5);
  EXPECT_EQ(x.top, 7u);
  // EMMS marks all eight registers empty in the tag word, including the one `fpush` filled,
  // without erasing its value.
  EXPECT_EQ(x.tw, 0xFFFF);
  EXPECT_EQ(c.mm[0], 0x0004000300020001ull);
}

}  // namespace
}  // namespace semantics_test
