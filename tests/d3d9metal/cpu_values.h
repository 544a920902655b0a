// Values of CPU runs of translated programs (msl_host.h): float4 literals for their drivers, and
// the printed results read back and compared.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "d3d9metal/msl_emitter.h"

namespace d3d9metal::testing {

using Float4Value = std::array<float, 4>;

inline std::string Float4Literal(const Float4Value& v) {
  return "float4(" + Emitter::f(v[0]) + ", " + Emitter::f(v[1]) + ", " + Emitter::f(v[2]) + ", " + Emitter::f(v[3]) + ")";
}

// The numbers of one printed value, infinities and NaNs included.
inline std::vector<float> PrintedFloats(const std::string& text) {
  std::vector<float> v;
  const char* p = text.c_str();
  for (char* end;; p = end) {
    float f = std::strtof(p, &end);
    if (end == p) break;
    v.push_back(f);
  }
  return v;
}

// Each component within tolerance (relative beyond magnitude 1); a NaN or an infinity expects
// the same.
inline void ExpectFloats(const std::string& what, const std::string& printed, const Float4Value& want, float tolerance) {
  std::vector<float> got = PrintedFloats(printed);
  ASSERT_EQ(got.size(), 4u) << what << ": '" << printed << "'";
  for (int i = 0; i < 4; ++i) {
    bool near = std::isnan(want[i])   ? std::isnan(got[i])
                : std::isinf(want[i]) ? got[i] == want[i]
                                      : std::fabs(got[i] - want[i]) <= tolerance * std::fmax(1.0f, std::fabs(want[i]));
    EXPECT_TRUE(near) << what << " component " << i << ": " << got[i] << ", expected " << want[i];
  }
}

}  // namespace d3d9metal::testing
