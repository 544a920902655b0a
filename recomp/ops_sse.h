// SSE and SSE2 of translated code: XMM registers as host vectors, scalar forms on lane 0 keeping the other
// lanes, MIN/MAX with x86 operand selection, compares, conversions rounded by MXCSR with the indefinite value,
// and shuffles. Arithmetic is the host's IEEE arithmetic rounded to nearest even; MXCSR changes only the
// rounding conversions.
#pragma once
#include <cmath>
#include <cstring>

#include "recomp/ops_fp.h"
#include "recomp/ops_packed.h"

namespace recomp {

template <class V = u64x2>
inline V get_xmm(const Ctx* c, int n) {
  static_assert(sizeof(V) == 16);
  V v;
  std::memcpy(&v, c->xmm[n], 16);
  return v;
}

template <class V>
inline void set_xmm(Ctx* c, int n, V v) {
  static_assert(sizeof(V) == 16);
  std::memcpy(c->xmm[n], &v, 16);
}

// ---- MIN and MAX. MINSS/MINSD and MAXSS/MAXSD on lane 0; the packed forms are x86_min and x86_max.
template <class V>
inline V mins(V a, V b) {
  a[0] = x86_min(a[0], b[0]);
  return a;
}
template <class V>
inline V maxs(V a, V b) {
  a[0] = x86_max(a[0], b[0]);
  return a;
}

// SQRTSS/SQRTSD and SQRTPS/SQRTPD.
template <class V>
inline V sqrts(V a, V b) {
  a[0] = std::sqrt(b[0]);
  return a;
}
template <class V>
inline V sqrtp(V a) {
  for (std::size_t i = 0; i < lanes<V>; ++i) a[i] = std::sqrt(a[i]);
  return a;
}

// RCPSS/RCPPS and RSQRTSS/RSQRTPS: the exact reciprocal (square root), within the x86's approximation bound.
template <class V>
inline V rcpp(V a) {
  return 1.0f / a;
}
template <class V>
inline V rsqrtp(V a) {
  return 1.0f / sqrtp(a);
}
template <class V>
inline V rcps(V a, V b) {
  a[0] = 1.0f / b[0];
  return a;
}
template <class V>
inline V rsqrts(V a, V b) {
  a[0] = 1.0f / std::sqrt(b[0]);
  return a;
}

// ---- Compares. CMPPS/CMPPD predicates 0-7: EQ, LT, LE, UNORD, NEQ, NLT, NLE, ORD; all-ones lanes where true.

template <class V>
inline V cmpp(V a, V b, u32 predicate) {
  using M = decltype(a < b);
  M m;
  switch (predicate & 7) {
    case 0: m = a == b; break;
    case 1: m = a < b; break;
    case 2: m = a <= b; break;
    case 3: m = (a != a) | (b != b); break;
    case 4: m = a != b; break;
    case 5: m = ~(a < b); break;
    case 6: m = ~(a <= b); break;
    default: m = (a == a) & (b == b); break;
  }
  return as<V>(m);
}

// CMPSS/CMPSD: the predicate on lane 0, the other lanes of a kept.
template <class V>
inline V cmps_scalar(V a, V b, u32 predicate) {
  V m = cmpp(a, b, predicate);
  a[0] = m[0];
  return a;
}

// COMISS, UCOMISS, COMISD, UCOMISD: EFLAGS as FCOMI sets them.
inline void comis(Flags& f, double a, double b) { compare_flags(f, a, b); }

// ---- Conversions to integers: NaN or out of range gives 0x80000000.

inline i32 cvtss2si(float v, u32 mxcsr) { return to_int<i32>(v, mxcsr_rc(mxcsr)); }
inline i32 cvtsd2si(double v, u32 mxcsr) { return to_int<i32>(v, mxcsr_rc(mxcsr)); }
inline i32 cvttss2si(float v) { return to_int<i32>(v, 3); }
inline i32 cvttsd2si(double v) { return to_int<i32>(v, 3); }

// CVTPS2DQ (rc from MXCSR) and CVTTPS2DQ (rc 3).
inline i32x4 cvtps2dq(f32x4 v, u32 rc) {
  return i32x4{to_int<i32>(v[0], rc), to_int<i32>(v[1], rc), to_int<i32>(v[2], rc), to_int<i32>(v[3], rc)};
}
// CVTPD2DQ (rc from MXCSR) and CVTTPD2DQ (rc 3): the upper two lanes become 0.
inline i32x4 cvtpd2dq(f64x2 v, u32 rc) { return i32x4{to_int<i32>(v[0], rc), to_int<i32>(v[1], rc), 0, 0}; }

// ---- Conversions between floating types and from integers, rounded to nearest even where inexact.

inline f32x4 cvtsi2ss(f32x4 a, i32 v) {
  a[0] = float(v);
  return a;
}
inline f64x2 cvtsi2sd(f64x2 a, i32 v) {
  a[0] = double(v);
  return a;
}
inline f64x2 cvtss2sd(f64x2 a, f32x4 b) {
  a[0] = double(b[0]);
  return a;
}
inline f32x4 cvtsd2ss(f32x4 a, f64x2 b) {
  a[0] = float(b[0]);
  return a;
}
inline f32x4 cvtdq2ps(i32x4 v) { return __builtin_convertvector(v, f32x4); }
inline f64x2 cvtdq2pd(i32x4 v) { return f64x2{double(v[0]), double(v[1])}; }
inline f64x2 cvtps2pd(f32x4 v) { return f64x2{double(v[0]), double(v[1])}; }
inline f32x4 cvtpd2ps(f64x2 v) { return f32x4{float(v[0]), float(v[1]), 0.0f, 0.0f}; }

// ---- Conversions with an MMX operand (MMn or m64, held as u64): two i32 lanes. They leave the x87 state.

// CVTPS2PI and CVTPD2PI (rc from MXCSR), CVTTPS2PI and CVTTPD2PI (rc 3): lanes 0-1 of an f32x4 or f64x2.
template <class V>
inline u64 cvtp2pi(V v, u32 rc) {
  return as<u64>(i32x2{to_int<i32>(v[0], rc), to_int<i32>(v[1], rc)});
}
// CVTPI2PS: into lanes 0-1, lanes 2-3 kept, rounded to nearest even where inexact.
inline f32x4 cvtpi2ps(f32x4 a, u64 mm) {
  const i32x2 v = as<i32x2>(mm);
  a[0] = float(v[0]);
  a[1] = float(v[1]);
  return a;
}
// CVTPI2PD: exact.
inline f64x2 cvtpi2pd(u64 mm) {
  const i32x2 v = as<i32x2>(mm);
  return f64x2{double(v[0]), double(v[1])};
}

// ---- Shuffles.

// SHUFPS: lanes 0-1 from a, lanes 2-3 from b, each chosen by two bits of imm.
inline f32x4 shufps(f32x4 a, f32x4 b, u32 imm) {
  return f32x4{a[imm & 3], a[(imm >> 2) & 3], b[(imm >> 4) & 3], b[(imm >> 6) & 3]};
}

// SHUFPD: lane 0 from a by bit 0, lane 1 from b by bit 1.
inline f64x2 shufpd(f64x2 a, f64x2 b, u32 imm) { return f64x2{a[imm & 1], b[(imm >> 1) & 1]}; }

// PSHUFLW and PSHUFHW: one half of the eight words shuffled, the other kept.
inline u16x8 pshuflw(u16x8 a, u32 imm) {
  u16x4 lo = shuffle4(u16x4{a[0], a[1], a[2], a[3]}, imm);
  return u16x8{lo[0], lo[1], lo[2], lo[3], a[4], a[5], a[6], a[7]};
}
inline u16x8 pshufhw(u16x8 a, u32 imm) {
  u16x4 hi = shuffle4(u16x4{a[4], a[5], a[6], a[7]}, imm);
  return u16x8{a[0], a[1], a[2], a[3], hi[0], hi[1], hi[2], hi[3]};
}

// LDMXCSR and STMXCSR move the field; its rounding control acts only through the conversions above.

}  // namespace recomp
