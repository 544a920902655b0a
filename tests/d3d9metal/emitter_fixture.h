// Runs the instruction walk of one assembled shader and keeps the Emitter for inspection:
//   auto t = Translate("ps_3_0\nmov oC0, v0", {80});
//   EXPECT_EQ(t->e.body, "  oC0.xyzw = (v0).xyzw;\n");
#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "d3d9metal/msl_emitter.h"
#include "shader_asm.h"

namespace d3d9metal::testing {

struct Translation {
  Translation(std::vector<u32> t, std::set<int> l) : tokens(std::move(t)), linked(std::move(l)), e(Parsed(tokens), linked) {
    e.decoded = Decode(tokens.data(), tokens.size(), e.info);
    ok = e.decoded.ok && e.run();
  }
  static ShaderInfo Parsed(const std::vector<u32>& tokens) {
    ShaderInfo info;
    ParseShader(tokens.data(), tokens.size(), info);
    return info;
  }

  std::vector<u32> tokens;
  std::set<int> linked;
  Emitter e;
  bool ok = false;
};

inline std::unique_ptr<Translation> Translate(const std::string& shader, std::set<int> linked = {}) {
  return std::make_unique<Translation>(AssembleShader(shader), std::move(linked));
}

// EmitMSL of one assembled shader with entry "main0"; the error text on failure.
inline std::string Emit(const std::string& shader, const std::set<int>& linked, bool* ok = nullptr) {
  std::vector<u32> t = AssembleShader(shader);
  ShaderInfo info;
  ParseShader(t.data(), t.size(), info);
  std::string msl, error;
  bool done = EmitMSL(t.data(), t.size(), info, linked, "main0", msl, error);
  if (ok) *ok = done;
  return done ? msl : error;
}

}  // namespace d3d9metal::testing
