// Checks and runs translated MSL with the host C++ compiler against the stand-in <metal_stdlib>
// (tests/d3d9metal/msl).
//
// Syntax checks, many programs per compiler run:
//   std::vector<MslCheck> r = CheckMsl({{"vs_pos", text1}, {"ps_tex", text2}});
//   EXPECT_TRUE(r[0].ok) << r[0].diagnostics;
// All programs are checked in one translation unit, their lines named after the program, so that
// diagnostics say which program failed and where; when any fails, a second compiler run checks
// each program in a unit of its own. The stand-in header comes precompiled.
//
// CPU runs: each case is a program plus driver statements that run inside the program's
// namespace (so they see VSU, PSU, VIn, FOut, main0 ...) and print results with
//   report("key", value)       // value: float, int, bool, float2..4 or int4
//   discards([&] { ... })      // true when the statements call discard_fragment()
// All cases build into one executable; RunMslOnCpu returns "case.key" -> printed value
// (components separated by one space, floats as %.9g).
#pragma once
#include <map>
#include <string>
#include <vector>

namespace d3d9metal::testing {

struct MslProgram {
  std::string name;  // letters, digits and '_'
  std::string text;
};

struct MslCheck {
  bool ok;
  std::string diagnostics;  // the compiler's messages about this program
};

std::vector<MslCheck> CheckMsl(const std::vector<MslProgram>& programs);

struct MslCpuCase {
  MslProgram program;
  std::string driver;
};

// Throws std::runtime_error with the compiler's or the program's output when building or running fails.
std::map<std::string, std::string> RunMslOnCpu(const std::vector<MslCpuCase>& cases);

}  // namespace d3d9metal::testing
