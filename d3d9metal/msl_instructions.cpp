// The instruction walk: constant definitions first, then one translation per instruction.
#include <bit>
#include <cstring>

#include "d3d9metal/msl_emitter.h"
#include "d3d9metal/shader_tokens.h"

namespace d3d9metal {

void Emitter::collectDefinitions() {
  for (const Inst& in : decoded.insts) {
    const auto& p = in.params;
    if (p.empty()) continue;
    const int reg = static_cast<int>(RegNumOf(p[0]));
    if (in.opcode == kOpDef && p.size() >= 5) {
      std::string lit = "float4(";
      for (int i = 1; i <= 4; ++i) lit += (i > 1 ? ", " : "") + f(std::bit_cast<float>(p[i]));
      floatDefs[reg] = lit + ")";
    } else if (in.opcode == kOpDefI && p.size() >= 5) {
      std::string lit = "int4(";
      for (int i = 1; i <= 4; ++i) lit += (i > 1 ? ", " : "") + std::to_string(static_cast<i32>(p[i]));
      intDefs[reg] = lit + ")";
    } else if (in.opcode == kOpDefB && p.size() >= 2) {
      boolDefs[reg] = p[1];
    }
  }
}

void Emitter::translate(const Inst& in) {
  beginInstruction(in);
  switch (in.opcode) {
    case kOpNop:
    case kOpDcl:
    case kOpDef:
    case kOpDefI:
    case kOpDefB:
    case kOpPhase:
      return;
    case kOpMov: {
      Param dst = readDest();
      write(dst, readSource());
      return;
    }
    case kOpTex: {
      Param dst = readDest();
      std::string coord = readSource();
      u32 s = readSampler();
      int mode = in.control == kTexProject ? kSampleProjective : in.control == kTexBias ? kSampleBias : kSamplePlain;
      write(dst, sampleCall(s, coord, mode, ""));
      return;
    }
    default:
      error = "unsupported opcode " + std::to_string(in.opcode);
      return;
  }
}

bool Emitter::run() {
  collectDefinitions();
  for (const Inst& in : decoded.insts) {
    translate(in);
    if (!error.empty()) return false;
  }
  return true;
}

}  // namespace d3d9metal
