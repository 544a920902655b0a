// Integer instructions of translated code on 8-, 16- and 32-bit operands (unsigned T): arithmetic and
// logic with their flags, shifts and rotates with their count rules, multiplication, division, bit
// scans and tests, CPUID and RDTSC. AF is never changed here.
#pragma once
#include <bit>
#include <chrono>
#include <type_traits>

#include "recomp/ops_flags.h"

namespace recomp {

template <class T>
inline constexpr unsigned kBits = 8 * sizeof(T);

template <class T>
using signed_t = std::make_signed_t<T>;

// ---- ADD, ADC, SUB, SBB, CMP, NEG, INC, DEC

template <class T>
inline T add(Flags& f, T a, T b) {
  T r = T(a + b);
  f.cf = r < a;
  f.of = msb(T((a ^ r) & (b ^ r)));
  set_szp(f, r);
  return r;
}

template <class T>
inline T adc(Flags& f, T a, T b) {
  u64 wide = u64(a) + b + f.cf;
  T r = T(wide);
  f.cf = wide >> kBits<T>;
  f.of = msb(T((a ^ r) & (b ^ r)));
  set_szp(f, r);
  return r;
}

template <class T>
inline T sub(Flags& f, T a, T b) {
  T r = T(a - b);
  f.cf = a < b;
  f.of = msb(T((a ^ b) & (a ^ r)));
  set_szp(f, r);
  return r;
}

template <class T>
inline T sbb(Flags& f, T a, T b) {
  T r = T(a - b - f.cf);
  f.cf = u64(a) < u64(b) + f.cf;
  f.of = msb(T((a ^ b) & (a ^ r)));
  set_szp(f, r);
  return r;
}

template <class T>
inline void cmp(Flags& f, T a, T b) {
  sub(f, a, b);
}

template <class T>
inline T neg(Flags& f, T a) {
  T r = T(-a);
  f.cf = a != 0;
  f.of = a == kTopBit<T>;
  set_szp(f, r);
  return r;
}

template <class T>
inline T inc(Flags& f, T a) {
  T r = T(a + 1);
  f.of = r == kTopBit<T>;
  set_szp(f, r);
  return r;
}

template <class T>
inline T dec(Flags& f, T a) {
  T r = T(a - 1);
  f.of = a == kTopBit<T>;
  set_szp(f, r);
  return r;
}

// ---- AND, OR, XOR, TEST

template <class T>
inline T logic(Flags& f, T r) {
  f.cf = f.of = false;
  set_szp(f, r);
  return r;
}
template <class T>
inline T and_(Flags& f, T a, T b) {
  return logic(f, T(a & b));
}
template <class T>
inline T or_(Flags& f, T a, T b) {
  return logic(f, T(a | b));
}
template <class T>
inline T xor_(Flags& f, T a, T b) {
  return logic(f, T(a ^ b));
}
template <class T>
inline void test(Flags& f, T a, T b) {
  logic(f, T(a & b));
}

// ---- Shifts and rotates. The count is masked to 5 bits; a masked count of 0 changes neither the value nor
// any flag. OF takes its count-1 definition for every count.

template <class T>
inline T shl(Flags& f, T a, u32 count) {
  count &= 31;
  if (!count) return a;
  u64 wide = u64(a) << count;
  T r = T(wide);
  f.cf = (wide >> kBits<T>)&1;
  f.of = f.cf != msb(r);
  set_szp(f, r);
  return r;
}

template <class T>
inline T shr(Flags& f, T a, u32 count) {
  count &= 31;
  if (!count) return a;
  T r = count < kBits<T> ? T(a >> count) : T(0);
  f.cf = (u64(a) >> (count - 1)) & 1;
  f.of = msb(a);
  set_szp(f, r);
  return r;
}

template <class T>
inline T sar(Flags& f, T a, u32 count) {
  count &= 31;
  if (!count) return a;
  i64 s = signed_t<T>(a);
  T r = T(s >> (count < kBits<T> ? count : kBits<T> - 1));
  f.cf = (s >> (count - 1)) & 1;
  f.of = false;
  set_szp(f, r);
  return r;
}

template <class T>
inline T rol(Flags& f, T a, u32 count) {
  count &= 31;
  if (!count) return a;
  T r = std::rotl(a, int(count % kBits<T>));
  f.cf = r & 1;
  f.of = f.cf != msb(r);
  return r;
}

template <class T>
inline T ror(Flags& f, T a, u32 count) {
  count &= 31;
  if (!count) return a;
  T r = std::rotr(a, int(count % kBits<T>));
  f.cf = msb(r);
  f.of = msb(r) != msb(T(r << 1));
  return r;
}

// RCL and RCR rotate through CF: kBits + 1 positions, so 8- and 16-bit counts go modulo 9 and 17. A right
// rotation by n is the left rotation by kBits + 1 - n.
template <class T>
inline u64 rotate_through_carry(bool cf, T a, unsigned n) {
  constexpr unsigned width = kBits<T> + 1;
  u64 v = u64(cf) << kBits<T> | a;
  return ((v << n) | (v >> (width - n))) & ((u64(1) << width) - 1);
}

template <class T>
inline T rcl(Flags& f, T a, u32 count) {
  unsigned n = (count & 31) % (kBits<T> + 1);
  if (!n) return a;
  u64 v = rotate_through_carry(f.cf, a, n);
  T r = T(v);
  f.cf = v >> kBits<T>;
  f.of = f.cf != msb(r);
  return r;
}

template <class T>
inline T rcr(Flags& f, T a, u32 count) {
  unsigned n = (count & 31) % (kBits<T> + 1);
  if (!n) return a;
  u64 v = rotate_through_carry(f.cf, a, kBits<T> + 1 - n);
  T r = T(v);
  f.cf = v >> kBits<T>;
  f.of = msb(r) != msb(T(r << 1));
  return r;
}

// SHLD and SHRD: the bits shifted in come from `in`.
template <class T>
inline T shld(Flags& f, T a, T in, u32 count) {
  count &= 31;
  if (!count) return a;
  u64 v = u64(a) << kBits<T> | in;
  T r = T((v << count) >> kBits<T>);
  f.cf = (v >> (2 * kBits<T> - count)) & 1;
  f.of = msb(r) != msb(a);
  set_szp(f, r);
  return r;
}

template <class T>
inline T shrd(Flags& f, T a, T in, u32 count) {
  count &= 31;
  if (!count) return a;
  u64 v = u64(in) << kBits<T> | a;
  T r = T(v >> count);
  f.cf = (v >> (count - 1)) & 1;
  f.of = msb(r) != msb(a);
  set_szp(f, r);
  return r;
}

// ---- MUL and IMUL: the full product in 64 bits; CF = OF = the product does not fit the operand width;
// SF, ZF and PF keep their values. The one-operand forms take `hi` (EDX, DX or AH); the others use `lo`.

template <class T>
struct Product {
  T lo, hi;
};

template <class T>
inline Product<T> mul(Flags& f, T a, T b) {
  u64 p = u64(a) * b;
  Product<T> r{T(p), T(p >> kBits<T>)};
  f.cf = f.of = r.hi != 0;
  return r;
}

template <class T>
inline Product<T> imul(Flags& f, T a, T b) {
  i64 p = i64(signed_t<T>(a)) * signed_t<T>(b);
  Product<T> r{T(p), T(u64(p) >> kBits<T>)};
  f.cf = f.of = p != signed_t<T>(r.lo);
  return r;
}

// ---- DIV and IDIV of the double-width dividend hi:lo (EDX:EAX, DX:AX or AH:AL), flags unchanged. A zero
// divisor faults with 0xC0000094 at eip; a quotient that does not fit keeps its low bits and raises nothing.
// IDIV goes through sdiv/srem, which also fault 0x8000000000000000 / -1 with 0xC0000095; the narrow forms
// fault the same way on the lowest dividend of their width (0x80000000 for DX:AX, 0x8000 for AX) over -1.

template <class T>
struct Quotient {
  T quot, rem;
};

template <class T>
inline Quotient<T> div(T hi, T lo, T divisor, u32 eip) {
  if (divisor == 0) fault(status_integer_divide_by_zero, eip, 0, 0);
  u64 n = u64(hi) << kBits<T> | lo;
  return {T(n / divisor), T(n % divisor)};
}

template <class T>
inline Quotient<T> idiv(T hi, T lo, T divisor, u32 eip) {
  constexpr unsigned unused = 64 - 2 * kBits<T>;
  u64 n = u64(i64((u64(hi) << kBits<T> | lo) << unused) >> unused);
  u64 d = u64(i64(signed_t<T>(divisor)));
  if constexpr (unused != 0)
    if (i64(n) == (INT64_MIN >> unused) && i64(d) == -1) fault(status_integer_overflow, eip, 0, 0);
  return {T(sdiv<unsigned long long>(n, d, eip)), T(srem<unsigned long long>(n, d, eip))};
}

// ---- BSF, BSR, BT, BTS, BTR, BTC, BSWAP. A zero source of BSF/BSR sets ZF and keeps the destination;
// their other flags stay.

template <class T>
inline T bsf(Flags& f, T dst, T src) {
  f.zf = src == 0;
  return src ? T(std::countr_zero(src)) : dst;
}

template <class T>
inline T bsr(Flags& f, T dst, T src) {
  f.zf = src == 0;
  return src ? T(kBits<T> - 1 - std::countl_zero(src)) : dst;
}

template <class T>
inline void bt(Flags& f, T v, u32 bit) {
  f.cf = (v >> (bit % kBits<T>)) & 1;
}
template <class T>
inline T bts(Flags& f, T v, u32 bit) {
  bt(f, v, bit);
  return T(v | T(1) << (bit % kBits<T>));
}
template <class T>
inline T btr(Flags& f, T v, u32 bit) {
  bt(f, v, bit);
  return T(v & ~(T(1) << (bit % kBits<T>)));
}
template <class T>
inline T btc(Flags& f, T v, u32 bit) {
  bt(f, v, bit);
  return T(v ^ T(1) << (bit % kBits<T>));
}

inline u32 bswap(u32 v) { return __builtin_bswap32(v); }

// ---- CPUID: fixed results, no host query. Leaf 0 names GenuineIntel with maximum leaf 1; leaf 1 gives
// family 6 model 0x1A with FPU, TSC, CX8, CMOV, MMX, FXSR, SSE, SSE2 and SSE3; other leaves give zeros.
inline void cpuid(u32& eax, u32& ebx, u32& ecx, u32& edx) {
  switch (eax) {
    case 0:
      eax = 1;
      ebx = 0x756E6547;
      edx = 0x49656E69;
      ecx = 0x6C65746E;
      return;
    case 1:
      eax = 0x000106A5;
      ebx = 0;
      ecx = 0x00000001;
      edx = 0x07808111;
      return;
    default:
      eax = ebx = ecx = edx = 0;
  }
}

// ---- RDTSC: nanoseconds of the host's monotonic clock, high half in EDX.
inline void rdtsc(u32& eax, u32& edx) {
  u64 t = u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count());
  eax = u32(t);
  edx = u32(t >> 32);
}

}  // namespace recomp
