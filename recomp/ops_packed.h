// Packed integer lane operations shared by MMX (64-bit vectors on MM0-MM7, held as u64) and SSE2 (128-bit
// vectors): saturation, packing, unpacking, shuffles, shifts, multiplies, averages and sign masks. Signed or
// unsigned behaviour follows the lane type of the vector view (i16x4 for PADDSW, u16x4 for PADDUSW, ...).
#pragma once
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "recomp/vec.h"

namespace recomp {

template <class L>
inline L saturate(i64 v) {
  return L(std::clamp<i64>(v, std::numeric_limits<L>::min(), std::numeric_limits<L>::max()));
}

// PADDS*/PADDUS* and PSUBS*/PSUBUS*.
template <class V>
inline V adds(V a, V b) {
  V r;
  for (std::size_t i = 0; i < lanes<V>; ++i) r[i] = saturate<lane_t<V>>(i64(a[i]) + i64(b[i]));
  return r;
}
template <class V>
inline V subs(V a, V b) {
  V r;
  for (std::size_t i = 0; i < lanes<V>; ++i) r[i] = saturate<lane_t<V>>(i64(a[i]) - i64(b[i]));
  return r;
}

// PACKSSWB, PACKSSDW, PACKUSWB: the lanes of a, then of b, saturated to R's lane type.
template <class R, class V>
inline R pack_sat(V a, V b) {
  static_assert(lanes<R> == 2 * lanes<V>);
  R r;
  for (std::size_t i = 0; i < lanes<V>; ++i) {
    r[i] = saturate<lane_t<R>>(a[i]);
    r[i + lanes<V>] = saturate<lane_t<R>>(b[i]);
  }
  return r;
}

// PUNPCKL*/UNPCKL* and PUNPCKH*/UNPCKH*: interleave the low or the high halves of a and b.
template <class V>
inline V unpack_low(V a, V b) {
  V r;
  for (std::size_t i = 0; i < lanes<V> / 2; ++i) {
    r[2 * i] = a[i];
    r[2 * i + 1] = b[i];
  }
  return r;
}
template <class V>
inline V unpack_high(V a, V b) {
  V r;
  constexpr std::size_t h = lanes<V> / 2;
  for (std::size_t i = 0; i < h; ++i) {
    r[2 * i] = a[h + i];
    r[2 * i + 1] = b[h + i];
  }
  return r;
}

// PSHUFD, PSHUFW and the four-lane halves of PSHUFLW/PSHUFHW: lane i = a[(imm >> 2i) & 3].
template <class V>
inline V shuffle4(V a, u32 imm) {
  static_assert(lanes<V> == 4);
  return V{a[imm & 3], a[(imm >> 2) & 3], a[(imm >> 4) & 3], a[(imm >> 6) & 3]};
}

// PSLL*, PSRL*, PSRA*: counts of the lane width or more give 0 (PSRA: copies of the sign bit).
template <class V>
inline V psll(V a, u64 count) {
  using U = std::make_unsigned_t<lane_t<V>>;
  V r{};
  if (count >= 8 * sizeof(U)) return r;
  for (std::size_t i = 0; i < lanes<V>; ++i) r[i] = lane_t<V>(U(U(a[i]) << count));
  return r;
}
template <class V>
inline V psrl(V a, u64 count) {
  using U = std::make_unsigned_t<lane_t<V>>;
  V r{};
  if (count >= 8 * sizeof(U)) return r;
  for (std::size_t i = 0; i < lanes<V>; ++i) r[i] = lane_t<V>(U(U(a[i]) >> count));
  return r;
}
template <class V>
inline V psra(V a, u64 count) {
  using S = std::make_signed_t<lane_t<V>>;
  V r;
  u64 n = std::min<u64>(count, 8 * sizeof(S) - 1);
  for (std::size_t i = 0; i < lanes<V>; ++i) r[i] = lane_t<V>(S(S(a[i]) >> n));
  return r;
}

// PMULHW (i16 lanes) and PMULHUW (u16 lanes): the high halves of the products.
template <class V>
inline V mulhi(V a, V b) {
  V r;
  for (std::size_t i = 0; i < lanes<V>; ++i) r[i] = lane_t<V>((i64(a[i]) * i64(b[i])) >> (8 * sizeof(a[0])));
  return r;
}

// PMADDWD: adjacent i16 products summed into i32 lanes.
template <class R, class V>
inline R pmaddwd(V a, V b) {
  static_assert(2 * lanes<R> == lanes<V>);
  R r;
  for (std::size_t i = 0; i < lanes<R>; ++i)
    r[i] = i32(u32(i32(a[2 * i]) * b[2 * i]) + u32(i32(a[2 * i + 1]) * b[2 * i + 1]));
  return r;
}

// PMULUDQ: the even u32 lanes multiplied into u64 lanes.
template <class R, class V>
inline R pmuludq(V a, V b) {
  static_assert(2 * lanes<R> == lanes<V>);
  R r;
  for (std::size_t i = 0; i < lanes<R>; ++i) r[i] = u64(a[2 * i]) * b[2 * i];
  return r;
}

// PAVGB, PAVGW (unsigned lanes): rounded averages.
template <class V>
inline V pavg(V a, V b) {
  V r;
  for (std::size_t i = 0; i < lanes<V>; ++i) r[i] = lane_t<V>((u32(a[i]) + u32(b[i]) + 1) >> 1);
  return r;
}

// PSADBW: per group of eight u8 lanes, the sum of absolute differences in the low 16 bits of a u64 lane.
template <class R, class V>
inline R psadbw(V a, V b) {
  static_assert(8 * lanes<R> == lanes<V>);
  R r{};
  for (std::size_t i = 0; i < lanes<V>; ++i) r[i / 8] += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  return r;
}

// Minimum and maximum of scalars or lane by lane (MINPS, MINPD, MAXPS, MAXPD, PMINSW, PMINUB, PMAXSW,
// PMAXUB, and lane 0 of MINSS and the other scalar forms): the first operand when it is less (greater) than
// the second, in every other case (equal, either a NaN) the second.
template <class V>
inline V x86_min(V a, V b) {
  return a < b ? a : b;
}
template <class V>
inline V x86_max(V a, V b) {
  return a > b ? a : b;
}

// PMOVMSKB, MOVMSKPS, MOVMSKPD: the sign bit of each lane.
template <class V>
inline u32 movmsk(V v) {
  constexpr std::size_t width = sizeof(V) / lanes<V>;
  u8 bytes[sizeof(V)];
  std::memcpy(bytes, &v, sizeof v);
  u32 m = 0;
  for (std::size_t i = 0; i < lanes<V>; ++i) m |= u32(bytes[i * width + width - 1] >> 7) << i;
  return m;
}

}  // namespace recomp
