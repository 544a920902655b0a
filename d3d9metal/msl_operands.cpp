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

// The name of a register that is read and written under one name (temporaries and outputs), recorded as used;
// empty for the other register types.
std::string CommonRegisterName(Emitter& e, const Param& p) {
  const std::string n = std::to_string(p.num);
  const int num = static_cast<int>(p.num);
  switch (p.type) {
    case kRegTemp:
      e.temps.insert(num);
      return "r" + n;
    case kRegRastOut:
      return p.num == 0 ? "oPos" : p.num == 1 ? "oFog" : "oPts";
    case kRegAttrOut:
      return "oD" + n;
    case kRegOutput:
      if (num == e.info.posReg) return "oPos";
      e.outsUsed.insert(num);
      return "o" + n;
    case kRegColorOut:
      return "oC" + n;
    case kRegDepthOut:
      return "oDepthV";
    default:
      return "";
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
  predicate_.clear();
  predicateNegated_ = false;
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
  if (p.relative && operandsLeft()) {
    u32 r = inst_->params[cursor_++];
    p.relType = RegTypeOf(r);
    p.relComp = (r >> 16) & 3;
  }
  if (inst_->predicated) readPredicate();
  return p;
}

// The predicate token: p0 with a swizzle choosing the predicate bit of each destination
// component, and the not modifier inverting them.
void Emitter::readPredicate() {
  u32 t;
  if (!nextToken(t)) return;
  if (RegTypeOf(t) != kRegPredicate) {
    error = "predicate type " + std::to_string(RegTypeOf(t));
    return;
  }
  const u32 swizzle = (t >> 16) & 0xFF;
  predicate_ = "p0";
  if (swizzle != 0xE4) {
    predicate_ += ".";
    for (int i = 0; i < 4; ++i) predicate_ += kComp[(swizzle >> (2 * i)) & 3];
  }
  predicateNegated_ = ((t >> 24) & 0xF) == 13;
  usesP0 = true;
}

std::string Emitter::predicated(const std::string& when_false, const std::string& when_true) const {
  if (predicate_.empty()) return when_true;
  const std::string& a = predicateNegated_ ? when_true : when_false;
  const std::string& b = predicateNegated_ ? when_false : when_true;
  return "select(" + a + ", " + b + ", " + predicate_ + ")";
}

u32 Emitter::readSampler() {
  u32 t;
  return nextToken(t) ? RegNumOf(t) : 0;
}

// The counter that aL names: that of the innermost open LOOP, a REP having none of its own;
// empty outside every LOOP.
std::string Emitter::loopRegister() const {
  for (auto it = loopStack.rbegin(); it != loopStack.rend(); ++it)
    if (it->starts_with("al")) return *it;
  return "";
}

// The index register of a relative operand: the loop counter for aL ("0" outside any loop),
// else a component of a0.
std::string Emitter::relativeIndex(const Param& p) {
  if (p.relType == kRegLoop) {
    std::string aL = loopRegister();
    return aL.empty() ? "0" : aL;
  }
  usesA0 = true;
  return std::string("a0.") + kComp[p.relComp & 3];
}

std::string Emitter::floatConst(const Param& p, u32 m) {
  if (!p.relative) {
    auto def = floatDefs.find(static_cast<int>(m));
    return def != floatDefs.end() ? def->second : "U.c[" + std::to_string(m) + "]";
  }
  return "U.c[clamp(" + std::to_string(m) + "+" + relativeIndex(p) + ", 0, 255)]";
}

std::string Emitter::regRead(const Param& p) {
  if (std::string name = CommonRegisterName(*this, p); !name.empty()) return name;
  const std::string n = std::to_string(p.num);
  const int num = static_cast<int>(p.num);
  switch (p.type) {
    case kRegInput:
      inputsUsed.insert(num);
      return "v" + n;
    case kRegConst:
      return floatConst(p, p.num);
    case kRegAddr:
      return info.isVS ? "float4(a0)" : "t" + n;
    case kRegConstInt: {
      auto def = intDefs.find(num);
      return def != intDefs.end() ? "float4(" + def->second + ")" : "float4(U.i[" + n + "])";
    }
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
    case kRegLoop: {
      std::string aL = loopRegister();
      return aL.empty() ? "float4(0)" : "float4(" + aL + ")";
    }
    case kRegMisc:
      // vPos counts pixels from 0 at their centres, as the vertex stage's half-pixel shift places
      // them; Metal's fragment position lies half a pixel further.
      return p.num == 0 ? "float4(fragPos.xy - 0.5, 0.0, 0.0)" : "float4(frontFacing ? 1.0 : -1.0)";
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
  if (dst.relative) {
    writeIndexedOutput(dst, mask, value);
    return;
  }
  const std::string name = destName(dst);
  if (!name.empty()) line(assignment(name, mask, value, dst.type == kRegAddr && info.isVS));
}

// The register a destination names, recorded as used; empty with error set for a register that
// cannot be written.
std::string Emitter::destName(const Param& dst) {
  if (std::string name = CommonRegisterName(*this, dst); !name.empty()) return name;
  switch (dst.type) {
    case kRegAddr:
      if (!info.isVS) return "t" + std::to_string(dst.num);
      usesA0 = true;
      return "a0";
    case kRegPredicate:
      usesP0 = true;
      return "p0";
    default:
      error = "dst type " + std::to_string(dst.type);
      return "";
  }
}

// name.mask = (value).mask; the integer address register converts; under a predicate the
// components it does not select keep their value.
std::string Emitter::assignment(const std::string& name, const std::string& mask, const std::string& value,
                                bool integer) const {
  const bool boolean = name == "p0";
  const std::string v = predicated(integer || boolean ? "float4(" + name + ")" : name, value);
  if (integer) return name + "." + mask + " = int4((" + v + "))." + mask + ";";
  return name + "." + mask + " = (" + v + ")." + mask + ";";
}

// o[aL + n] or o[a0 + n] of a shader model 3 vertex shader: a switch over its output registers,
// writing none when the index names none of them.
void Emitter::writeIndexedOutput(const Param& dst, const std::string& mask, const std::string& value) {
  if (dst.type != kRegOutput || !info.isVS || info.major < 3) {
    error = "relative dst type " + std::to_string(dst.type);
    return;
  }
  std::set<int> regs;
  for (const SigEntry& o : info.outputs) regs.insert(o.reg);
  if (info.posReg >= 0) regs.insert(info.posReg);
  line("switch (" + std::to_string(dst.num) + "+" + relativeIndex(dst) + ") {");
  for (int reg : regs) {
    Param one = dst;
    one.num = static_cast<u32>(reg);
    line("  case " + std::to_string(reg) + ": " + assignment(destName(one), mask, value, false) + " break;");
  }
  line("}");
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
