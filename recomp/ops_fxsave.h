// FXSAVE and FXRSTOR: the 512-byte image of the x87 and SSE state in its 32-bit layout. Bytes 0-31 hold the
// control word, the status word with TOP, the abridged tag byte (bit i set when physical register i is not
// empty) and MXCSR; the instruction and operand pointers, the opcode and MXCSR_MASK are not kept and are
// written as 0 (a zero MXCSR_MASK stands for the default mask). ST(0)-ST(7) follow as 80-bit values in
// 16-byte fields, then XMM0-XMM7; bytes 288-511 are neither written nor read. The MMX registers are held
// apart from the x87 slots and are not part of the image. No alignment is required and none faults.
#pragma once
#include "recomp/ops_sse.h"
#include "recomp/ops_x87.h"

namespace recomp {

// The x87 tag of an 80-bit value: 0 valid, 1 zero, 2 special (NaN, infinity, denormal, unnormal).
inline u16 ext_tag(u64 significand, u16 sign_exponent) {
  const u32 e = sign_exponent & 0x7FFF;
  if (e == 0) return significand == 0 ? 1 : 2;
  return e == 0x7FFF || !(significand >> 63) ? 2 : 0;
}

// The XMM registers and MXCSR come from the Ctx: a function writes its XMM values back first, as before a call.
RECOMP_GUEST_ACCESS void fxsave(Ctx* c, const X87& x, u32 a) {
  u32 abridged = 0;
  for (u32 p = 0; p < 8; ++p) abridged |= u32(((x.tw >> 2 * p) & 3) != 3) << p;
  st32(c, a, x.cw | u32(fnstsw(x)) << 16);
  st32(c, a + 4, abridged);
  st64(c, a + 8, 0);
  st64(c, a + 16, 0);
  st32(c, a + 24, c->mxcsr);
  st32(c, a + 28, 0);
  for (u32 i = 0; i < 8; ++i) {
    const u32 f = a + 32 + 16 * i;
    st80(c, f, x.st[i]);
    st16(c, f + 10, 0);
    st32(c, f + 12, 0);
  }
  for (int n = 0; n < 8; ++n) st128(c, a + 160 + 16 * u32(n), get_xmm(c, n));
}

// The tag word is rebuilt as FXRSTOR does: empty where the abridged bit is clear, else from the register's
// contents. MXCSR is taken as it stands. The XMM registers and MXCSR go to the Ctx: a function reloads its
// XMM values after it.
RECOMP_GUEST_ACCESS void fxrstor(Ctx* c, X87& x, u32 a) {
  x.cw = ld16(c, a);
  const u16 sw = ld16(c, a + 2);
  x.top = (sw >> 11) & 7;
  x.sw = sw & 0xC7FF;
  const u8 abridged = ld8(c, a + 4);
  c->mxcsr = ld32(c, a + 24);
  u16 tw = 0;
  for (u32 i = 0; i < 8; ++i) {
    const u32 f = a + 32 + 16 * i;
    x.st[i] = ld80(c, f);
    const u32 p = (x.top + i) & 7;
    const u16 tag = abridged >> p & 1 ? ext_tag(ld64(c, f), ld16(c, f + 8)) : 3;
    tw = u16(tw | tag << 2 * p);
  }
  x.tw = tw;
  for (int n = 0; n < 8; ++n) set_xmm(c, n, ld128(c, a + 160 + 16 * u32(n)));
}

}  // namespace recomp
