// Operand services: source and destination operands as MSL text, and the registers they use.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3d9metal/msl_emitter.h"
#include "d3d9metal/shader_tokens.h"

namespace d3d9metal {

namespace {

constexpr const char* kComp[4] = {"x", "y", "z", "w"};

std::string ApplySourceModifier(u32 mod, const std::string& t) {
  switch (mod) {
    case 1: return "(-" + t + ")";
    case 2: return "(" + t + " - 0.5)";
    case 3: return "(-(" + t + " - 0.5))";
    case 4: return "(2.0 * (" + t + " - 0.5))";
    case 5: return "(-(2.0 * (" + t + " - 0.5)))";
    case 6: return "(1.0 - " + t + ")";
    case 7: return "(" + t + " * 2.0)";
    case 8: return "(-(" + t + " * 2.0))";
    case 9: return "(" + t + " / " + t + ".z)";
    case 10: return "(" + t + " / " + t + ".w)";
    case 11: return "abs(" + t + ")";
    case 12: return "(-abs(" + t + "))";
    case 13: return "(float4(1.0) - " + t + ")";
    default: return t;
  }
}

// Register type, number and relative flag of an operand token; the other fields neutral.
Param RegisterParam(u32 t) {
  Param p;
  p.type = RegTypeOf(t);
  p.num = RegNumOf(t);
  p.relative = IsRelative(t);
  return p;
}

}  // namespace

void Emitter::beginInstruction(const Inst& in) {
  inst_ = &in;
  cursor_ = 0;
}

bool Emitter::nextToken(u32& t) {
  if (!operandsLeft()) {
    error = "missing operand of opcode " + std::to_string(inst_ ? inst_->opcode : 0);
    return false;
  }
  t = inst_->params[cursor_++];
  return true;
}

std::string Emitter::readSource() {
  u32 t;
  if (!nextToken(t)) return "float4(0)";
  Param p = RegisterParam(t);
  p.swizzle = (t >> 16) & 0xFF;
  p.srcMod = (t >> 24) & 0xF;
  if (p.relative && operandsLeft()) {
    u32 r = inst_->params[cursor_++];
    p.relType = RegTypeOf(r);
    p.relComp = (r >> 16) & 3;
  }
  std::string text = regRead(p);
  if (p.swizzle != 0xE4) {
    text = "(" + text + ").";
    for (int i = 0; i < 4; ++i) text += kComp[(p.swizzle >> (2 * i)) & 3];
  }
  return ApplySourceModifier(p.srcMod, text);
}

Param Emitter::readDest() {
  u32 t;
  if (!nextToken(t)) {
    Param none;
    none.writeMask = 0;
    return none;
  }
  Param p = RegisterParam(t);
  p.writeMask = (t >> 16) & 0xF;
  p.saturate = (t >> 20) & 1;
  p.shift = static_cast<i32>((t >> 24) & 0xF);
  if (p.shift >= 8) p.shift -= 16;
  return p;
}

u32 Emitter::readSampler() {
  u32 t;
  return nextToken(t) ? RegNumOf(t) : 0;
}

std::string Emitter::floatConst(const Param& p, u32 m) {
  if (!p.relative) {
    auto def = floatDefs.find(static_cast<int>(m));
    return def != floatDefs.end() ? def->second : "U.c[" + std::to_string(m) + "]";
  }
  std::string index;
  if (p.relType == kRegLoop) {
    index = loopStack.empty() ? "0" : loopStack.back();
  } else {
    index = std::string("a0.") + kComp[p.relComp & 3];
    usesA0 = true;
  }
  return "U.c[clamp(" + std::to_string(m) + "+" + index + ", 0, 255)]";
}

std::string Emitter::regRead(const Param& p) {
  const std::string n = std::to_string(p.num);
  const int num = static_cast<int>(p.num);
  switch (p.type) {
    case kRegTemp:
      temps.insert(num);
      return "r" + n;
    case kRegInput:
      inputsUsed.insert(num);
      return "v" + n;
    case kRegConst:
      return floatConst(p, p.num);
    case kRegAddr:
      return info.isVS ? "float4(a0)" : "t" + n;
    case kRegRastOut:
      return p.num == 0 ? "oPos" : p.num == 1 ? "oFog" : "oPts";
    case kRegAttrOut:
      return "oD" + n;
    case kRegOutput:
      if (num == info.posReg) return "oPos";
      outsUsed.insert(num);
      return "o" + n;
    case kRegConstInt: {
      auto def = intDefs.find(num);
      return def != intDefs.end() ? "float4(" + def->second + ")" : "float4(U.i[" + n + "])";
    }
    case kRegColorOut:
      return "oC" + n;
    case kRegDepthOut:
      return "oDepthV";
    case kRegConst2:
    case kRegConst3:
    case kRegConst4:
      // The uniform array holds c0..c255 only: a relative read is clamped into it like any other,
      // a direct read of these banks has no value to give.
      if (p.relative) return floatConst(p, (p.type - kRegConst2 + 1) * 2048 + p.num);
      break;
    case kRegConstBool: {
      auto def = boolDefs.find(num);
      if (def != boolDefs.end()) return def->second != 0 ? "float4(1.0)" : "float4(0.0)";
      return "float4(U.b[" + std::to_string(p.num / 4) + "][" + std::to_string(p.num % 4) + "] != 0u ? 1.0 : 0.0)";
    }
    case kRegLoop:
      return loopStack.empty() ? "float4(0)" : "float4(" + loopStack.back() + ")";
    case kRegMisc:
      return p.num == 0 ? "float4(fragPos.xy, 0.0, 0.0)" : "float4(frontFacing ? 1.0 : -1.0)";
    case kRegPredicate:
      usesP0 = true;
      return "float4(p0)";
    default:
      break;
  }
  error = "reg type " + std::to_string(p.type);
  return "float4(0)";
}

void Emitter::write(const Param& dst, std::string value) {
  if (dst.saturate) value = "saturate(" + value + ")";
  if (dst.shift != 0) {
    float s = dst.shift > 0 ? std::ldexp(1.0f, dst.shift) : 1.0f / std::ldexp(1.0f, -dst.shift);
    value = "(" + value + ") * " + f(s);
  }
  const std::string mask = maskStr(dst.writeMask);
  if (mask.empty()) return;
  const std::string n = std::to_string(dst.num);
  const int num = static_cast<int>(dst.num);
  std::string name;
  switch (dst.type) {
    case kRegTemp:
      temps.insert(num);
      name = "r" + n;
      break;
    case kRegAddr:
      if (info.isVS) {
        usesA0 = true;
        indent();
        body.append("a0.").append(mask).append(" = int4((").append(value).append(")).").append(mask).append(";\n");
        return;
      }
      name = "t" + n;
      break;
    case kRegRastOut:
      name = dst.num == 0 ? "oPos" : dst.num == 1 ? "oFog" : "oPts";
      break;
    case kRegAttrOut:
      name = "oD" + n;
      break;
    case kRegOutput:
      if (num == info.posReg) {
        name = "oPos";
      } else {
        outsUsed.insert(num);
        name = "o" + n;
      }
      break;
    case kRegColorOut:
      name = "oC" + n;
      break;
    case kRegDepthOut:
      name = "oDepthV";
      break;
    case kRegPredicate:
      usesP0 = true;
      name = "p0";
      break;
    default:
      error = "dst type " + std::to_string(dst.type);
      return;
  }
  indent();
  body.append(name).append(".").append(mask).append(" = (").append(value).append(").").append(mask).append(";\n");
}

void Emitter::indent() {
  if (depth > 0) body.append(static_cast<size_t>(depth) * 2, ' ');
}

void Emitter::line(std::string_view text) {
  indent();
  body += text;
  body += '\n';
}

std::string Emitter::maskStr(u32 mask) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    if (mask & (1u << i)) s += kComp[i];
  return s;
}

std::string Emitter::cmpStr(u32 code, const std::string& a, const std::string& b) {
  const char* op = code == 1 ? ">" : code == 2 ? "==" : code == 3 ? ">=" : code == 4 ? "<" : code == 5 ? "!=" : "<=";
  return "(" + a + " " + op + " " + b + ")";
}

std::string Emitter::f(float x) {
  if (std::isnan(x)) return "as_type<float>(0x7fc00000u)";
  if (std::isinf(x)) return x < 0 ? "(-INFINITY)" : "INFINITY";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(x));
  std::string s = buf;
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

}  // namespace d3d9metal
