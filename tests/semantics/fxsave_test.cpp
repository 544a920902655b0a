#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "oracle.h"

namespace semantics_test {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The x87 and SSE state of one case: the x87 unit, MXCSR and XMM0-XMM7.
struct State {
  X87 x;
  u32 mxcsr;
  u8 xmm[8][16];
};

State make_state(u16 cw, u16 sw, u16 tw, u32 top, std::initializer_list<double> st, u32 mxcsr, u8 seed) {
  Ctx c;
  State s{load_x87(&c), mxcsr, {}};
  s.x.cw = cw;
  s.x.sw = sw;
  s.x.tw = tw;
  s.x.top = top;
  int i = 0;
  for (double v : st) s.x.st[i++] = v;
  for (int n = 0; n < 8; ++n)
    for (int j = 0; j < 16; ++j) s.xmm[n][j] = u8(seed + 17 * n + 5 * j);
  return s;
}

std::vector<State> states() {
  return {make_state(0x37F, 0, 0xFFFF, 0, {}, 0x1F80, 0),
          make_state(0xE7F, 0x4121, 0x3C5A, 5, {1.5, -2.0, kInf, 0.0, kNaN, 1e-300, -6e200, kFldPi}, 0x5FA5, 3),
          make_state(0x27F, 0x0500, 0x0000, 7, {-0.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0}, 0x3F80, 200)};
}

// Guest memory with the state's FNSAVE image at kSave; the CPU takes the x87 state from it.
constexpr u32 kSave = 0x100, kImage = 0x400;

// Runs FRSTOR of `save`, LDMXCSR and the XMM loads, then FXSAVE into `out`; the host state is restored.
void cpu_fxsave(const u8* save, const State& s, u8* out) {
  u16 saved_cw;
  u32 saved_csr;
  asm volatile(
      "fnstcw %[saved_cw]\n\tstmxcsr %[saved_csr]\n\tfrstor (%[save])\n\tldmxcsr %[csr]\n\t"
      "movdqu 0(%[xmm]), %%xmm0\n\tmovdqu 16(%[xmm]), %%xmm1\n\tmovdqu 32(%[xmm]), %%xmm2\n\t"
      "movdqu 48(%[xmm]), %%xmm3\n\tmovdqu 64(%[xmm]), %%xmm4\n\tmovdqu 80(%[xmm]), %%xmm5\n\t"
      "movdqu 96(%[xmm]), %%xmm6\n\tmovdqu 112(%[xmm]), %%xmm7\n\t"
      "fxsave (%[out])\n\tfninit\n\tfldcw %[saved_cw]\n\tldmxcsr %[saved_csr]"
      : [saved_cw] "=m"(saved_cw), [saved_csr] "=m"(saved_csr)
      : [save] "r"(save), [csr] "m"(s.mxcsr), [xmm] "r"(s.xmm), [out] "r"(out)
      : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}

// What the CPU holds after FXRSTOR of `image`: its FNSTENV image (control, status and full tag words),
// MXCSR and XMM0-XMM7. The host state is restored.
struct CpuAfterRestore {
  u8 env[28];
  u32 mxcsr;
  u8 xmm[8][16];
};
CpuAfterRestore cpu_fxrstor(const u8* image) {
  CpuAfterRestore r;
  u16 saved_cw;
  u32 saved_csr;
  asm volatile(
      "fnstcw %[saved_cw]\n\tstmxcsr %[saved_csr]\n\tfxrstor (%[image])\n\tfnstenv (%[env])\n\tstmxcsr %[csr]\n\t"
      "movdqu %%xmm0, 0(%[xmm])\n\tmovdqu %%xmm1, 16(%[xmm])\n\tmovdqu %%xmm2, 32(%[xmm])\n\t"
      "movdqu %%xmm3, 48(%[xmm])\n\tmovdqu %%xmm4, 64(%[xmm])\n\tmovdqu %%xmm5, 80(%[xmm])\n\t"
      "movdqu %%xmm6, 96(%[xmm])\n\tmovdqu %%xmm7, 112(%[xmm])\n\t"
      "fninit\n\tfldcw %[saved_cw]\n\tldmxcsr %[saved_csr]"
      : [saved_cw] "=m"(saved_cw), [saved_csr] "=m"(saved_csr), [csr] "=m"(r.mxcsr)
      : [image] "r"(image), [env] "r"(r.env), [xmm] "r"(r.xmm)
      : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
        "xmm12", "xmm13", "xmm14", "xmm15");
  return r;
}

void put_sse(Ctx* c, const State& s) {
  c->mxcsr = s.mxcsr;
  std::memcpy(c->xmm, s.xmm, sizeof s.xmm);
}

::testing::AssertionResult same_bytes(const u8* ours, const u8* cpu, u32 from, u32 to) {
  for (u32 i = from; i < to; ++i)
    if (ours[i] != cpu[i])
      return ::testing::AssertionFailure() << std::hex << "byte " << i << ": ours " << int(ours[i]) << ", cpu "
                                           << int(cpu[i]);
  return ::testing::AssertionSuccess();
}

TEST(Fxsave, ImageMatchesTheCpuInEveryFieldTheModelKeeps) {
  for (const State& s : states()) {
    GuestBuffer g;
    Ctx* c = &g.ctx;
    X87 saved = s.x;
    fnsave(c, saved, kSave);
    alignas(16) u8 cpu[512];
    cpu_fxsave(g.bytes.data() + kSave, s, cpu);

    X87 x = s.x;
    put_sse(c, s);
    std::memset(g.bytes.data() + kImage, 0xCC, 512);
    fxsave(c, x, kImage);
    const u8* ours = g.bytes.data() + kImage;
    EXPECT_TRUE(same_bytes(ours, cpu, 0, 5)) << "control, status with TOP, abridged tags; tw " << s.x.tw;
    EXPECT_TRUE(same_bytes(ours, cpu, 24, 28)) << "MXCSR";
    for (u32 i = 0; i < 8; ++i) EXPECT_TRUE(same_bytes(ours, cpu, 32 + 16 * i, 42 + 16 * i)) << "ST(" << i << ")";
    EXPECT_TRUE(same_bytes(ours, cpu, 160, 288)) << "XMM0-XMM7";
    // Not kept, so 0: the opcode, the instruction and operand pointers, MXCSR_MASK and the reserved bytes of
    // the first 288; bytes 288-511 stay as they were.
    for (u32 i = 5; i < 24; ++i) EXPECT_EQ(ours[i], 0) << i;
    for (u32 i = 28; i < 32; ++i) EXPECT_EQ(ours[i], 0) << i;
    for (u32 i = 0; i < 8; ++i)
      for (u32 j = 42; j < 48; ++j) EXPECT_EQ(ours[16 * i + j], 0) << 16 * i + j;
    for (u32 i = 288; i < 512; ++i) EXPECT_EQ(ours[i], 0xCC) << i;
  }
}

// 80-bit field i of an image: significand, then sign and exponent.
void put_field(u8* image, int i, u64 significand, u16 sign_exponent) {
  std::memcpy(image + 32 + 16 * i, &significand, 8);
  std::memcpy(image + 40 + 16 * i, &sign_exponent, 2);
}

TEST(Fxsave, RestoreLoadsTheStateAndRebuildsTheTagsAsTheCpuDoes) {
  for (const State& s : states())
    for (u8 abridged : {0x00, 0xFF, 0x5A, 0x81}) {
      GuestBuffer g;
      Ctx* c = &g.ctx;
      X87 x = s.x;
      put_sse(c, s);
      fxsave(c, x, kImage);
      u8* image = g.bytes.data() + kImage;
      image[4] = abridged;
      // Encodings a double never gives, each with its own tag: denormal, pseudo-denormal and unnormal are
      // special, a zero with the sign set is zero, an exponent of all ones without the integer bit is special.
      put_field(image, 3, 1, 0);
      put_field(image, 4, 0x8000000000000001, 0x8000);
      put_field(image, 5, 0x4000000000000000, 0x3FFF);
      put_field(image, 6, 0, 0x8000);
      put_field(image, 7, 0x4000000000000000, 0x7FFF);
      alignas(16) u8 aligned[512];
      std::memcpy(aligned, image, 512);
      CpuAfterRestore cpu = cpu_fxrstor(aligned);

      X87 back = load_x87(&g.ctx);
      put_sse(c, make_state(0, 0, 0, 0, {}, 0x1F80, 99));
      fxrstor(c, back, kImage);
      u16 env_cw, env_sw, env_tw;
      std::memcpy(&env_cw, cpu.env, 2);
      std::memcpy(&env_sw, cpu.env + 4, 2);
      std::memcpy(&env_tw, cpu.env + 8, 2);
      EXPECT_EQ(back.cw, env_cw);
      EXPECT_EQ(fnstsw(back), env_sw);
      EXPECT_EQ(back.tw, env_tw) << std::hex << "abridged " << int(abridged) << " top " << s.x.top;
      EXPECT_EQ(c->mxcsr, cpu.mxcsr);
      EXPECT_EQ(0, std::memcmp(c->xmm, cpu.xmm, sizeof cpu.xmm));
      for (u32 i = 0; i < 3; ++i) EXPECT_EQ(bits_of(back.st[i]), bits_of(s.x.st[i])) << i;
      EXPECT_EQ(back.st[6], 0.0);
      EXPECT_TRUE(std::signbit(back.st[6]));
    }
}

// A translated function that saves the x87 and SSE state below ESP, clobbers it, restores it and returns:
//   FXSAVE [ESP-0x200 rounded down to 16]; FNINIT; FLD1; PXOR XMM0-XMM7; LDMXCSR; FXRSTOR [same]; RET
u32 save_clobber_restore(Ctx* c) {
  X87 x = load_x87(c);
  const u32 image = (c->esp - 0x200) & ~15u;
  fxsave(c, x, image);
  fninit(x);
  fpush(x, 1.0);
  for (int n = 0; n < 8; ++n) set_xmm(c, n, u64x2{});
  c->mxcsr = 0x7F80;
  fxrstor(c, x, image);
  store_x87(c, x);
  return pop32(c);
}

TEST(Fxsave, ATranslatedFunctionRoundTripsTheStateOfItsCtx) {
  GuestBuffer g;
  Ctx* c = &g.ctx;
  // Tags that agree with the contents: ST(0) valid, ST(1) zero, ST(2) special, the rest empty.
  State s = make_state(0xA7F, 0x4100, 0, 5, {1.5, 0.0, kInf, 4.0, 5.0, 6.0, 7.0, 8.0}, 0x5F80, 42);
  for (u32 i = 0; i < 8; ++i) {
    const u32 p = (s.x.top + i) & 7;
    const u16 tag = i == 0 ? 0 : i == 1 ? 1 : i == 2 ? 2 : 3;
    s.x.tw = u16(s.x.tw | tag << 2 * p);
  }
  store_x87(c, s.x);
  put_sse(c, s);
  c->mm[2] = 0x1122334455667788;
  c->esp = 0x8000;
  st32(c, c->esp, 0x401234);
  const Ctx before = *c;
  EXPECT_EQ(save_clobber_restore(c), 0x401234u);
  EXPECT_EQ(c->esp, 0x8004u);
  EXPECT_EQ(0, std::memcmp(c->st, before.st, sizeof c->st));
  EXPECT_EQ(c->top, before.top);
  EXPECT_EQ(c->fcw, before.fcw);
  EXPECT_EQ(c->fsw, before.fsw);
  EXPECT_EQ(c->ftw, before.ftw);
  EXPECT_EQ(c->mxcsr, before.mxcsr);
  EXPECT_EQ(0, std::memcmp(c->xmm, before.xmm, sizeof c->xmm));
  EXPECT_EQ(c->mm[2], before.mm[2]);
}

}  // namespace
}  // namespace semantics_test
