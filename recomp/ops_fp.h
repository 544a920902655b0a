// Floating-point helpers shared by the x87 and SSE families: rounding by a two-bit rounding-control field
// without touching the host's rounding mode, integer conversion with the indefinite value, and compares into
// EFLAGS.
#pragma once
#include <cmath>
#include <limits>
#include <type_traits>

#include "recomp/ops_flags.h"

namespace recomp {

// Rounding control: 0 nearest (ties to even), 1 toward -infinity, 2 toward +infinity, 3 toward zero.
inline double round_rc(double x, u32 rc) {
  switch (rc & 3) {
    case 0: return __builtin_roundeven(x);
    case 1: return std::floor(x);
    case 2: return std::ceil(x);
    default: return std::trunc(x);
  }
}

inline u32 x87_rc(u16 fcw) { return (fcw >> 10) & 3; }
inline u32 mxcsr_rc(u32 mxcsr) { return (mxcsr >> 13) & 3; }

// x rounded by rc into the signed integer S; NaN or a result outside S's range gives the integer indefinite
// (the lowest value of S).
template <class S>
inline S to_int(double x, u32 rc) {
  static_assert(std::is_signed_v<S> && std::is_integral_v<S>);
  constexpr double limit = double(u64(1) << (8 * sizeof(S) - 1));
  double r = round_rc(x, rc);
  if (!(r >= -limit && r < limit)) return std::numeric_limits<S>::min();
  return S(r);
}

// FCOMI, FUCOMI, COMISS, UCOMISS, COMISD, UCOMISD: ZF = equal or unordered, PF = unordered,
// CF = less or unordered; OF, SF and AF become 0 (the function writes back with kTrackedFlagsAF).
inline void compare_flags(Flags& f, double a, double b) {
  bool unordered = std::isunordered(a, b);
  f.zf = unordered || a == b;
  f.pf = unordered;
  f.cf = unordered || a < b;
  f.of = f.sf = f.af = false;
}

}  // namespace recomp
