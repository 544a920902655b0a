// The translator's programs as one list: every valid shader, fixed-function stage set-up and pre-transformed
// declaration, and the programs that must not compile (from real streams, and good ones broken by an edit).
// A program added here is checked by the stand-in compiler and by the GL driver.
#pragma once
#include <string>
#include <vector>

#include "msl_host.h"

namespace d3d9metal::testing {

// Throws std::runtime_error when a shader of the list does not translate.
std::vector<MslProgram> ValidPrograms();

struct BrokenProgram {
  const char* name;
  std::string text;
  const char* mentions;  // what the stand-in compiler's diagnostics name
};
std::vector<BrokenProgram> BrokenPrograms();

}  // namespace d3d9metal::testing
