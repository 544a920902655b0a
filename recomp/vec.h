// Lane views of the 128-bit XMM and 64-bit MMX registers as host vector types.
#pragma once
#include <bit>
#include <cstddef>
#include <type_traits>

#include "recomp/types.h"

namespace recomp {

#define RECOMP_VEC(name, lane, bytes) using name = lane __attribute__((vector_size(bytes)))
RECOMP_VEC(f32x4, float, 16);
RECOMP_VEC(f64x2, double, 16);
RECOMP_VEC(i8x16, i8, 16);
RECOMP_VEC(u8x16, u8, 16);
RECOMP_VEC(i16x8, i16, 16);
RECOMP_VEC(u16x8, u16, 16);
RECOMP_VEC(i32x4, i32, 16);
RECOMP_VEC(u32x4, u32, 16);
RECOMP_VEC(i64x2, i64, 16);
RECOMP_VEC(u64x2, u64, 16);
RECOMP_VEC(i8x8, i8, 8);
RECOMP_VEC(u8x8, u8, 8);
RECOMP_VEC(i16x4, i16, 8);
RECOMP_VEC(u16x4, u16, 8);
RECOMP_VEC(i32x2, i32, 8);
RECOMP_VEC(u32x2, u32, 8);
RECOMP_VEC(u64x1, u64, 8);
#undef RECOMP_VEC

// Number of lanes of a vector type and the type of one lane.
template <class V>
inline constexpr std::size_t lanes = sizeof(V) / sizeof(V{}[0]);
template <class V>
using lane_t = std::remove_cvref_t<decltype(V{}[0])>;

// Reinterprets the bits of one register-sized value as another view.
template <class To, class From>
inline To as(From v) {
  static_assert(sizeof(To) == sizeof(From));
  return std::bit_cast<To>(v);
}

}  // namespace recomp
