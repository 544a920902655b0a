#include "msl_host.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tests/fixtures/temp_dir.h"

namespace d3d9metal::testing {

namespace fs = std::filesystem;

namespace {

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// QELT_MSL_PCH includes the stand-in header and is precompiled with these options, so that a compiler run spends
// its time on the programs (a stale precompiled file is passed over and the header parsed).
std::string CompilerCommand() {
  return std::string("'") + QELT_HOST_CXX + "' -std=c++20 -Wno-attributes -fmax-errors=20 -include '" QELT_MSL_PCH
         "' -I'" QELT_MSL_INCLUDE "'";
}

// Exit status of a shell command whose output goes to log.
int Run(const std::string& command, const fs::path& log) {
  return std::system((command + " >" + Quote(log) + " 2>&1").c_str());
}

// The program's lines, named after it, inside a namespace of its name.
std::string Wrapped(const MslProgram& p) {
  return "namespace " + p.name + " {\n#line 1 \"" + p.name + ".metal\"\n" + p.text + "\n}\n";
}

// Diagnostics per program: every line from one that names "<program>.metal" on belongs to it.
std::map<std::string, std::string> Attribute(const std::string& diagnostics, const std::vector<MslProgram>& programs) {
  std::map<std::string, std::string> out;
  std::string current;
  std::istringstream in(diagnostics);
  for (std::string line; std::getline(in, line);) {
    size_t best = std::string::npos;
    for (const MslProgram& p : programs) {
      size_t at = line.find(p.name + ".metal");
      if (at != std::string::npos && (at == 0 || line[at - 1] == '"' || line[at - 1] == ' ' || line[at - 1] == '/') &&
          at < best) {
        best = at;
        current = p.name;
      }
    }
    if (!current.empty()) out[current] += line + "\n";
  }
  return out;
}

bool HasError(const std::string& diagnostics) { return diagnostics.find("error:") != std::string::npos; }

// Syntax check in one compiler run, each group of programs a translation unit of its own.
std::map<std::string, std::string> CheckUnits(const std::vector<std::vector<MslProgram>>& groups, const fs::path& dir) {
  std::string command = CompilerCommand() + " -fsyntax-only -x c++";
  std::vector<MslProgram> programs;
  for (size_t g = 0; g < groups.size(); ++g) {
    std::string unit = "#include <metal_stdlib>\n";
    for (const MslProgram& p : groups[g]) {
      unit += Wrapped(p);
      programs.push_back(p);
    }
    fs::path src = dir / ("unit" + std::to_string(g) + ".cpp");
    write_file(src, unit);
    command += " " + Quote(src);
  }
  fs::path log = dir / "check.log";
  int status = Run(command, log);
  std::string diagnostics = read_file(log);
  auto attributed = Attribute(diagnostics, programs);
  if (status != 0 && !HasError(diagnostics))
    for (const MslProgram& p : programs) attributed[p.name] += diagnostics + "\nerror: compiler failed\n";
  return attributed;
}

void CheckNames(const std::vector<MslProgram>& programs) {
  std::set<std::string> seen;
  for (const MslProgram& p : programs) {
    bool valid = !p.name.empty() && std::all_of(p.name.begin(), p.name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    if (!valid || !seen.insert(p.name).second) throw std::invalid_argument("bad or repeated program name " + p.name);
  }
}

}  // namespace

std::vector<MslCheck> CheckMsl(const std::vector<MslProgram>& programs) {
  CheckNames(programs);
  TempDir dir;
  // All programs in one unit first; when anything fails there, a second run with every program in a unit of
  // its own (a program with unbalanced braces would otherwise blame its neighbours or hide its error).
  auto diagnostics = CheckUnits({programs}, dir.path);
  bool anyError = std::any_of(diagnostics.begin(), diagnostics.end(), [](auto& d) { return HasError(d.second); });
  if (anyError && programs.size() > 1) {
    std::vector<std::vector<MslProgram>> alone;
    for (const MslProgram& p : programs) alone.push_back({p});
    diagnostics = CheckUnits(alone, dir.path);
  }
  std::vector<MslCheck> out;
  for (const MslProgram& p : programs) {
    const std::string& d = diagnostics[p.name];
    out.push_back({!HasError(d), d});
  }
  return out;
}

std::map<std::string, std::string> RunMslOnCpu(const std::vector<MslCpuCase>& cases) {
  std::vector<MslProgram> programs;
  for (const MslCpuCase& c : cases) programs.push_back(c.program);
  CheckNames(programs);
  TempDir dir;
  std::string unit = R"(#include <cstdio>
#include <metal_stdlib>
static const char* g_case = "";
static void report_values(const char* key, const float* v, int n) {
  std::printf("%s.%s=", g_case, key);
  for (int i = 0; i < n; ++i) std::printf(i ? " %.9g" : "%.9g", static_cast<double>(v[i]));
  std::printf("\n");
}
static void report(const char* key, double v) { float f = static_cast<float>(v); report_values(key, &f, 1); }
static void report(const char* key, int v) { std::printf("%s.%s=%d\n", g_case, key, v); }
static void report(const char* key, bool v) { std::printf("%s.%s=%s\n", g_case, key, v ? "true" : "false"); }
template <int N>
static void report(const char* key, const metal::vec<float, N>& v) { report_values(key, &v[0], N); }
static void report(const char* key, const metal::int4& v) {
  std::printf("%s.%s=%d %d %d %d\n", g_case, key, v[0], v[1], v[2], v[3]);
}
template <class Swizzle>
  requires requires(const Swizzle& s) { s.get(); }
static void report(const char* key, const Swizzle& v) { report(key, v.get()); }
template <class F>
static bool discards(F f) {
  try {
    f();
    return false;
  } catch (const metal::fragment_discarded&) {
    return true;
  }
}
)";
  std::string main = "int main() {\n";
  for (const MslCpuCase& c : cases) {
    unit += Wrapped(c.program);
    unit += "namespace " + c.program.name + " {\nstatic void drive() {\n" + c.driver + "\n}\n}\n";
    main += "  g_case = \"" + c.program.name + "\";\n  " + c.program.name + "::drive();\n";
  }
  unit += main + "  return 0;\n}\n";
  const fs::path root = dir.path;
  fs::path src = root / "cpu.cpp", exe = root / "cpu", log = root / "build.log";
  write_file(src, unit);
  if (Run(CompilerCommand() + " -O0 -x c++ " + Quote(src) + " -o " + Quote(exe), log) != 0)
    throw std::runtime_error("building the CPU program failed:\n" + read_file(log));
  fs::path out = root / "run.out";
  if (Run(Quote(exe), out) != 0) throw std::runtime_error("the CPU program failed:\n" + read_file(out));
  std::map<std::string, std::string> results;
  std::istringstream in(read_file(out));
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) results[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return results;
}

}  // namespace d3d9metal::testing
