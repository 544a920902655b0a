/*
 * Turns a Direct3D 9 token stream into the description held by ShaderInfo. ParseShader drives the
 * work: Decode checks the version and splits the stream, the raw tokens are hashed, then
 * declarations go to RecordDeclaration and other instructions to RecordOperands. Results gather in
 * the caller's ShaderInfo, and no state outlives a call.
 */
#include "d3d9metal/shader_info.h"

#include <algorithm>

#include "d3d9metal/shader_tokens.h"

namespace d3d9metal {

// FNV-1a in form, but mixing whole 32-bit tokens instead of bytes. Comments in the stream count
// too, so two shaders that differ only there hash differently.
u64 HashTokens(const u32* tokens, size_t count) {
  u64 h = 0x14650fb0739d0383ull;
  for (size_t i = 0; i < count; ++i) h = (h ^ tokens[i]) * 0x100000001b3ull;
  return h;
}

Decoded Decode(const u32* tokens, size_t count, ShaderInfo& info) {
  Decoded d;
  auto fail = [&d](const char* why) {
    d.ok = false;
    d.error = why;
    d.insts.clear();
    return d;
  };
  if (count < 2) return fail("short");
  u32 v = tokens[0];
  // For 0xFFFE0300 the upper half matches, so this is a vertex shader of version 3.0; 0xFFFF0200
  // is a pixel shader of version 2.0.
  info.isVS = (v & 0xFFFF0000) == kVertexVersionBase;
  if (v < kVertexVersionBase) return fail("bad version");
  info.major = (v >> 8) & 0xFF;
  info.minor = v & 0xFF;
  if (info.major < 2) return fail("SM1 unsupported");

  size_t i = 1;
  while (i < count) {
    u32 t = tokens[i];
    size_t n;
    if ((t & 0xFFFF) == kCommentMarker) {
      n = (t >> 16) & 0x7FFF;
    } else if ((t & 0xFFFF) == (kEndToken & 0xFFFF)) {
      break;
    } else {
      // The length excludes the instruction token: 0x0200001F is a declaration with n = 2, so i
      // advances by 3.
      n = (t >> 24) & 0xF;
      if (i + n + 1 > count) return fail("truncated");
      d.insts.push_back(
          Inst{t & 0xFFFF, (t >> 16) & 0xFF, std::vector<u32>(tokens + i + 1, tokens + i + 1 + n), ((t >> 28) & 1) != 0});
    }
    i += n + 1;
  }
  return d;
}

namespace {

void RecordDeclaration(const Inst& in, ShaderInfo& info) {
  u32 u = in.params[0], r = in.params[1];
  u32 type = RegTypeOf(r);
  i32 num = static_cast<i32>(RegNumOf(r));
  SigEntry entry{num, static_cast<i32>(DclUsage(u)), static_cast<i32>(DclUsageIndex(u))};
  if (type == kRegSampler) {
    if (num < kSamplerSlots) info.samplerTypes[num] = static_cast<i32>(DclTextureType(u));
  } else if (info.isVS) {
    if (type == kRegOutput && entry.usage == 0 && entry.usageIndex == 0)
      info.posReg = num;
    else if (type == kRegOutput)
      info.outputs.push_back(entry);
    else if (type == kRegInput)
      info.inputs.push_back(entry);
  } else if (type == kRegInput && info.major > 2) {
    info.inputs.push_back(entry);
  } else if (type == kRegAddr) {
    // Model 2 pixel inputs carry no usage, so one is made up to match vertex outputs: t3 becomes
    // register 19, usage 5 (texture coordinate), index 3. Below, v1 becomes register 1, usage 10
    // (colour), index 1.
    info.inputs.push_back({16 + num, 5, num});
  } else if (type == kRegInput) {
    info.inputs.push_back({num, 10, num});
  }
}

void RecordOperands(const Inst& in, ShaderInfo& info) {
  for (u32 t : in.params) {
    u32 type = RegTypeOf(t);
    if (type != kRegConst && type != kRegConst2 && type != kRegConst3 && type != kRegConst4) continue;
    // Relative addressing or a high constant bank may reach anything, so the full 256 is taken.
    // Otherwise the count covers four registers from the one named: c10 gives 14, and c252 to c255
    // give 256.
    if (IsRelative(t) || type != kRegConst)
      info.floatConstCount = 256;
    else
      info.floatConstCount = std::max<i32>(info.floatConstCount, std::min<i32>(RegNumOf(t), 252) + 4);
  }
  if (!info.isVS && !in.params.empty()) {
    u32 dst = in.params[0];
    u32 type = RegTypeOf(dst);
    if (type == kRegColorOut && RegNumOf(dst) < 4) info.colorOut[RegNumOf(dst)] = true;
    if (type == kRegDepthOut) info.depthOut = true;
  }
}

}  // namespace

bool ParseShader(const u32* tokens, size_t count, ShaderInfo& info) {
  info = ShaderInfo{};
  Decoded d = Decode(tokens, count, info);
  if (!d.ok) {
    info.error = d.error;
    return false;
  }
  info.hash = HashTokens(tokens, count);
  // Counting starts from 0 only once decoding has worked; a failed parse keeps the default of 256.
  info.floatConstCount = 0;
  for (const Inst& in : d.insts) {
    // These carry literal values after the register, which RecordOperands would misread as
    // register tokens.
    if (in.opcode == kOpDef || in.opcode == kOpDefI || in.opcode == kOpDefB) continue;
    if (in.opcode == kOpDcl) {
      if (in.params.size() >= 2) RecordDeclaration(in, info);
      continue;
    }
    RecordOperands(in, info);
  }
  return true;
}

}  // namespace d3d9metal
