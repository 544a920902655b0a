// Front end of the shader translator: decoding of Direct3D 9 shader model 2/3 token streams into
// instructions, and the description of a shader that the rest of the renderer keys on.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "recomp/types.h"

namespace d3d9metal {

struct Inst {
  u32 opcode = 0;           // instruction token bits 0-15
  u32 control = 0;          // bits 16-23
  std::vector<u32> params;  // the operand tokens that follow, destination first
  bool predicated = false;  // bit 28: a predicate token follows the destination

  bool operator==(const Inst&) const = default;
};

struct Decoded {
  std::vector<Inst> insts;
  bool ok = true;
  std::string error;
};

struct SigEntry {
  i32 reg;  // register number; pixel shader model 2 t<n> is 16 + n
  i32 usage;
  i32 usageIndex;

  bool operator==(const SigEntry&) const = default;
};

inline constexpr int kSamplerSlots = 20;

struct ShaderInfo {
  bool isVS = false;
  i32 major = 0;
  i32 minor = 0;
  std::vector<SigEntry> inputs;
  std::vector<SigEntry> outputs;  // vertex shader outputs without the position
  std::array<i32, kSamplerSlots> samplerTypes{};  // 0 undeclared, 2 2D, 3 cube, 4 volume
  std::array<bool, 4> colorOut{};
  bool depthOut = false;
  i32 posReg = -1;
  std::string error;
  i32 floatConstCount = 256;
  u64 hash = 0;
};

u64 HashTokens(const u32* tokens, size_t count);

// Splits the stream into instructions; sets isVS, major and minor of info as far as it reads.
Decoded Decode(const u32* tokens, size_t count, ShaderInfo& info);

// Resets and fills info; false with info.error set when the stream cannot be decoded.
bool ParseShader(const u32* tokens, size_t count, ShaderInfo& info);

}  // namespace d3d9metal
