// The x87 unit of translated code: a stack of eight doubles held relative to its top (slot i is ST(i)),
// rounding by the control word's RC, integer and packed BCD stores with the indefinite value, compares into
// C0/C2/C3, the status-word instructions and the transcendental instructions through the C library. Values
// are doubles; results are rounded to nearest even; no operation raises an exception or sets an exception
// flag.
#pragma once
#include <cmath>
#include <cstring>

#include "recomp/ops_fp.h"
#include "recomp/rt.h"

namespace recomp {

inline constexpr u16 kC0 = 0x100, kC1 = 0x200, kC2 = 0x400, kC3 = 0x4000;

// The x87 state a translated function holds in host values: loaded from the Ctx at entry and after calls,
// written back before calls and exits.
struct X87 {
  double st[8];
  u32 top;
  u16 cw, sw, tw;
};

inline X87 load_x87(const Ctx* c) {
  X87 x;
  std::memcpy(x.st, c->st, sizeof x.st);
  x.top = c->top;
  x.cw = c->fcw;
  x.sw = c->fsw;
  x.tw = c->ftw;
  return x;
}

inline void store_x87(Ctx* c, const X87& x) {
  std::memcpy(c->st, x.st, sizeof x.st);
  c->top = x.top;
  c->fcw = x.cw;
  c->fsw = x.sw;
  c->ftw = x.tw;
}

// ---- The stack. Overflow and underflow are not detected; the tag word is not touched.

inline void fpush(X87& x, double v) {
  for (int i = 7; i > 0; --i) x.st[i] = x.st[i - 1];
  x.st[0] = v;
  x.top = (x.top - 1) & 7;
}

// Pops and returns the old ST(0); slot 7 keeps its value.
inline double fpop(X87& x) {
  double v = x.st[0];
  for (int i = 0; i < 7; ++i) x.st[i] = x.st[i + 1];
  x.top = (x.top + 1) & 7;
  return v;
}

inline void fxch(X87& x, int i) {
  double t = x.st[0];
  x.st[0] = x.st[i];
  x.st[i] = t;
}

// FNINIT: control word 0x37F, status word 0, all tags empty, TOP 0; the slots keep their values.
inline void fninit(X87& x) {
  x.cw = 0x37F;
  x.sw = 0;
  x.tw = 0xFFFF;
  x.top = 0;
}

// Constants of FLDPI, FLDL2E, FLDL2T, FLDLG2 and FLDLN2: the nearest doubles.
inline constexpr double kFldPi = std::bit_cast<double>(u64(0x400921FB54442D18));
inline constexpr double kFldL2E = std::bit_cast<double>(u64(0x3FF71547652B82FE));
inline constexpr double kFldL2T = std::bit_cast<double>(u64(0x400A934F0979A371));
inline constexpr double kFldLG2 = std::bit_cast<double>(u64(0x3FD34413509F79FF));
inline constexpr double kFldLN2 = std::bit_cast<double>(u64(0x3FE62E42FEFA39EF));

// ---- Rounding and integer stores.

inline void frndint(X87& x) { x.st[0] = round_rc(x.st[0], x87_rc(x.cw)); }

// FIST/FISTP into S (i16, i32 or i64): ST(0) rounded by RC; out of range or NaN gives the indefinite value.
template <class S>
inline S fist(const X87& x) {
  return to_int<S>(x.st[0], x87_rc(x.cw));
}

// FISTTP: the same with truncation.
template <class S>
inline S fisttp(X87& x) {
  S v = to_int<S>(x.st[0], 3);
  fpop(x);
  return v;
}

// ---- Packed BCD operands: 18 decimal digits, two to a byte from the least significant in bytes 0-8, and the
// sign in bit 7 of byte 9 (its other bits are ignored on load and stored as 0).

inline constexpr u64 kBcdIndefiniteLow = 0xC000000000000000;  // bytes 0-7 of the packed BCD indefinite
inline constexpr u16 kBcdIndefiniteHigh = 0xFFFF;             // bytes 8-9

// FBLD: pushes the integer, rounded to nearest even where it has more than 53 significant bits. A nibble
// above 9 counts at its digit's weight with its own value.
RECOMP_GUEST_ACCESS void fbld(Ctx* c, X87& x, u32 a) {
  const u64 low = ld64(c, a);
  const u16 high = ld16(c, a + 8);
  u64 v = u64((high >> 4) & 0xF) * 10 + (high & 0xF);
  for (int n = 15; n >= 0; --n) v = v * 10 + ((low >> 4 * n) & 0xF);
  const double d = double(v);
  fpush(x, high & 0x8000 ? -d : d);
}

// FBSTP: ST(0) rounded by RC, then popped; a NaN, an infinity or a magnitude of 10^18 or more stores the
// packed BCD indefinite. A negative value that rounds to zero keeps its sign.
RECOMP_GUEST_ACCESS void fbstp(Ctx* c, X87& x, u32 a) {
  const double r = round_rc(x.st[0], x87_rc(x.cw));
  u64 low = kBcdIndefiniteLow;
  u16 high = kBcdIndefiniteHigh;
  if (std::fabs(r) < 1e18) {
    u64 v = u64(std::fabs(r));
    low = 0;
    for (int n = 0; n < 16; ++n, v /= 10) low |= (v % 10) << 4 * n;
    high = u16((v / 10) << 4 | v % 10 | (std::signbit(r) ? 0x8000 : 0));
  }
  st64(c, a, low);
  st16(c, a + 8, high);
  fpop(x);
}

// ---- Functions of the C library.

inline void fsin(X87& x) { x.st[0] = std::sin(x.st[0]); }
inline void fcos(X87& x) { x.st[0] = std::cos(x.st[0]); }

// FSINCOS: ST(0) = sine, then the cosine is pushed; one call computes both.
inline void fsincos(X87& x) {
  double s, c;
  ::sincos(x.st[0], &s, &c);
  x.st[0] = s;
  fpush(x, c);
}

inline void fptan(X87& x) {
  x.st[0] = std::tan(x.st[0]);
  fpush(x, 1.0);
}

inline void fpatan(X87& x) {
  x.st[1] = std::atan2(x.st[1], x.st[0]);
  fpop(x);
}

inline void fyl2x(X87& x) {
  x.st[1] = x.st[1] * std::log2(x.st[0]);
  fpop(x);
}

// FYL2XP1: ST(1) = ST(1) * log2(ST(0) + 1), then pop. log2(1 + v) keeps its precision for small v as
// log2(u) * v / (u - 1) with u = 1 + v rounded, and as v * log2(e) where u rounds to 1.
inline void fyl2xp1(X87& x) {
  double v = x.st[0], u = 1.0 + v;
  double l = u == 1.0 ? v * kFldL2E : std::log2(u) * (v / (u - 1.0));
  x.st[1] = x.st[1] * l;
  fpop(x);
}

inline void f2xm1(X87& x) { x.st[0] = std::exp2(x.st[0]) - 1.0; }

// FSCALE: ST(0) * 2^trunc(ST(1)), the scale clamped to [-100000, 100000]; a NaN scale gives that NaN.
inline void fscale(X87& x) {
  double n = std::trunc(x.st[1]);
  if (std::isnan(n)) {
    x.st[0] = n;
    return;
  }
  x.st[0] = std::ldexp(x.st[0], int(std::fmax(-100000.0, std::fmin(100000.0, n))));
}

// FPREM (truncated quotient) and FPREM1 (quotient rounded to nearest): ST(0) = the remainder of ST(0) / ST(1),
// always complete (C2 = 0), with the low three quotient bits in C0, C3 and C1.
inline void fprem_common(X87& x, bool nearest) {
  double a = x.st[0], b = x.st[1];
  int q = 0;
  double near = std::remquo(a, b, &q);
  double r = near;
  u32 bits = u32(q < 0 ? -q : q);
  if (!nearest) {
    r = std::fmod(a, b);
    if (r != near) --bits;  // the nearest quotient was one larger in magnitude
  }
  x.st[0] = r;
  x.sw &= u16(~(kC0 | kC1 | kC2 | kC3));
  if (std::isnan(r)) return;
  if (bits & 4) x.sw |= kC0;
  if (bits & 2) x.sw |= kC3;
  if (bits & 1) x.sw |= kC1;
}
inline void fprem(X87& x) { fprem_common(x, false); }
inline void fprem1(X87& x) { fprem_common(x, true); }

// FXTRACT: ST(0) becomes the unbiased exponent, then the significand (magnitude in [1, 2)) is pushed.
inline void fxtract(X87& x) {
  double v = x.st[0], exponent, significand;
  if (v == 0) {
    exponent = -INFINITY;
    significand = v;
  } else if (!std::isfinite(v)) {
    exponent = std::isnan(v) ? v : INFINITY;
    significand = v;
  } else {
    int k;
    significand = 2 * std::frexp(v, &k);
    exponent = k - 1;
  }
  x.st[0] = exponent;
  fpush(x, significand);
}

// FXAM: C1 = sign, C3/C2/C0 = class. Tags are not kept, so no slot is reported empty; every finite nonzero
// double is normal as an extended value.
inline void fxam(X87& x) {
  double v = x.st[0];
  u16 cls = std::isnan(v) ? kC0 : std::isinf(v) ? (kC2 | kC0) : v == 0 ? kC3 : kC2;
  x.sw = u16((x.sw & ~(kC0 | kC1 | kC2 | kC3)) | cls | (std::signbit(v) ? kC1 : 0));
}

// ---- Compares and the status word.

// FCOM, FUCOM, FTST, FICOM and their pop forms: C0 = less, C3 = equal, all three of C0, C2, C3 when
// unordered; C1 = 0.
inline void fcom(X87& x, double b) {
  double a = x.st[0];
  u16 cc = std::isunordered(a, b) ? (kC0 | kC2 | kC3) : a < b ? kC0 : a == b ? kC3 : 0;
  x.sw = u16((x.sw & ~(kC0 | kC1 | kC2 | kC3)) | cc);
}

// FNSTSW: the status word with TOP in bits 11-13.
inline u16 fnstsw(const X87& x) { return u16((x.sw & 0xC7FF) | (x.top & 7) << 11); }

// FNCLEX: exception flags, summary and busy bits clear; the condition bits stay.
inline void fnclex(X87& x) { x.sw &= 0x4700; }

// ---- Environment and state images of 32-bit protected mode: FNSTENV/FLDENV (28 bytes: control, status
// with TOP and tag word in the low halves of three dwords, then instruction and operand pointers, stored as
// 0) and FNSAVE/FRSTOR (the environment, then ST(0) to ST(7) as 80-bit values).

RECOMP_GUEST_ACCESS void store_env(Ctx* c, const X87& x, u32 a) {
  st32(c, a, 0xFFFF0000u | x.cw);
  st32(c, a + 4, 0xFFFF0000u | fnstsw(x));
  st32(c, a + 8, 0xFFFF0000u | x.tw);
  st32(c, a + 12, 0);
  st32(c, a + 16, 0);
  st32(c, a + 20, 0);
  st32(c, a + 24, 0xFFFF0000u);
}

RECOMP_GUEST_ACCESS void fldenv(Ctx* c, X87& x, u32 a) {
  x.cw = ld16(c, a);
  u16 sw = ld16(c, a + 4);
  x.top = (sw >> 11) & 7;
  x.sw = sw & 0xC7FF;
  x.tw = ld16(c, a + 8);
}

// FNSTENV also masks every exception, as the x86 does.
RECOMP_GUEST_ACCESS void fnstenv(Ctx* c, X87& x, u32 a) {
  store_env(c, x, a);
  x.cw |= 0x3F;
}

// FNSAVE ends with FNINIT.
RECOMP_GUEST_ACCESS void fnsave(Ctx* c, X87& x, u32 a) {
  store_env(c, x, a);
  for (u32 i = 0; i < 8; ++i) st80(c, a + 28 + 10 * i, x.st[i]);
  fninit(x);
}

RECOMP_GUEST_ACCESS void frstor(Ctx* c, X87& x, u32 a) {
  fldenv(c, x, a);
  for (u32 i = 0; i < 8; ++i) x.st[i] = ld80(c, a + 28 + 10 * i);
}

// EMMS: every tag empty.
inline void emms(X87& x) { x.tw = 0xFFFF; }

}  // namespace recomp
