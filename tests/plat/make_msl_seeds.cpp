// Writes the MSL fuzz corpus's seeds: every program of the translator's list, valid and broken.
#include <cstdio>
#include <fstream>
#include <string>

#include "msl_programs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& p : d3d9metal::testing::ValidPrograms()) std::ofstream(dir + "/" + p.name + ".metal") << p.text;
  for (const auto& p : d3d9metal::testing::BrokenPrograms())
    std::ofstream(dir + "/broken_" + p.name + ".metal") << p.text;
  return 0;
}
