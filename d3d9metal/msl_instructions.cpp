// The instruction walk: constant definitions first, then one translation per instruction.
#include <bit>

#include "d3d9metal/msl_emitter.h"
#include "d3d9metal/shader_tokens.h"

namespace d3d9metal {

namespace {

using S = std::string;

// An instruction that writes one expression of its sources to its destination.
struct Arithmetic {
  u32 opcode;
  // How many source operands are read; expr receives empty strings for the rest.
  int sources;
  S (*expr)(const S& a, const S& b, const S& c);
};

// Expressions may stay without outer parentheses because Emitter::write and assignment add them
// before a saturate, scale or mask. Scalar results are widened to float4 so that a write mask can
// pick any component. In MSL, select(x, y, c) yields y where c is true, so CND takes b where a is
// above 0.5 and c at exactly 0.5. LRP with a 0.25, b 8 and c 4 gives 0.25 * (8 - 4) + 4 = 5.
const Arithmetic kArithmetic[] = {
    {kOpMov, 1, [](const S& a, const S&, const S&) { return a; }},
    {kOpAdd, 2, [](const S& a, const S& b, const S&) { return a + " + " + b; }},
    {kOpSub, 2, [](const S& a, const S& b, const S&) { return a + " - " + b; }},
    {kOpMad, 3, [](const S& a, const S& b, const S& c) { return "fma(" + a + ", " + b + ", " + c + ")"; }},
    {kOpMul, 2, [](const S& a, const S& b, const S&) { return a + " * " + b; }},
    {kOpRcp, 1, [](const S& a, const S&, const S&) { return "float4(1.0 / (" + a + ").x)"; }},
    {kOpRsq, 1, [](const S& a, const S&, const S&) { return "float4(rsqrt(abs((" + a + ").x)))"; }},
    {kOpDp3, 2, [](const S& a, const S& b, const S&) { return "float4(dot((" + a + ").xyz, (" + b + ").xyz))"; }},
    {kOpDp4, 2, [](const S& a, const S& b, const S&) { return "float4(dot(" + a + ", " + b + "))"; }},
    {kOpMin, 2, [](const S& a, const S& b, const S&) { return "min(" + a + ", " + b + ")"; }},
    {kOpMax, 2, [](const S& a, const S& b, const S&) { return "max(" + a + ", " + b + ")"; }},
    {kOpSlt, 2,
     [](const S& a, const S& b, const S&) { return "select(float4(0.0), float4(1.0), " + a + " < " + b + ")"; }},
    {kOpSge, 2,
     [](const S& a, const S& b, const S&) { return "select(float4(0.0), float4(1.0), " + a + " >= " + b + ")"; }},
    {kOpExp, 1, [](const S& a, const S&, const S&) { return "float4(exp2((" + a + ").x))"; }},
    {kOpLog, 1, [](const S& a, const S&, const S&) { return "float4(log2(abs((" + a + ").x)))"; }},
    {kOpDst, 2,
     [](const S& a, const S& b, const S&) {
       // Builds an attenuation vector from (_, d*d, d*d, _) and (_, 1/d, _, 1/d): for d = 2 the
       // result is (1, 4 * 0.5, 4, 0.5), that is 1, d, d*d and 1/d.
       return "float4(1.0, (" + a + ").y * (" + b + ").y, (" + a + ").z, (" + b + ").w)";
     }},
    {kOpLrp, 3, [](const S& a, const S& b, const S& c) { return a + " * (" + b + " - " + c + ") + " + c; }},
    {kOpFrc, 1, [](const S& a, const S&, const S&) { return "fract(" + a + ")"; }},
    {kOpPow, 2, [](const S& a, const S& b, const S&) { return "float4(pow(abs((" + a + ").x), (" + b + ").x))"; }},
    {kOpCrs, 2,
     [](const S& a, const S& b, const S&) { return "float4(cross((" + a + ").xyz, (" + b + ").xyz), 0.0)"; }},
    {kOpSgn, 3, [](const S& a, const S&, const S&) { return "sign(" + a + ")"; }},
    {kOpAbs, 1, [](const S& a, const S&, const S&) { return "abs(" + a + ")"; }},
    {kOpNrm, 1,
     [](const S& a, const S&, const S&) { return "(" + a + ") * rsqrt(dot((" + a + ").xyz, (" + a + ").xyz))"; }},
    {kOpSinCos, 1,
     [](const S& a, const S&, const S&) { return "float4(cos((" + a + ").x), sin((" + a + ").x), 0.0, 0.0)"; }},
    {kOpMova, 1, [](const S& a, const S&, const S&) { return "floor(" + a + " + 0.5)"; }},
    {kOpCnd, 3, [](const S& a, const S& b, const S& c) { return "select(" + c + ", " + b + ", " + a + " > 0.5)"; }},
    {kOpCmp, 3, [](const S& a, const S& b, const S& c) { return "select(" + c + ", " + b + ", " + a + " >= 0.0)"; }},
    {kOpDp2Add, 3,
     [](const S& a, const S& b, const S& c) { return "float4(dot((" + a + ").xy, (" + b + ").xy) + (" + c + ").x)"; }},
    {kOpDsx, 1, [](const S& a, const S&, const S&) { return "dfdx(" + a + ")"; }},
    {kOpDsy, 1, [](const S& a, const S&, const S&) { return "dfdy(" + a + ")"; }},
};

// The x components of two sources compared by an instruction's comparison code.
S CompareX(u32 control, const S& a, const S& b) { return Emitter::cmpStr(control, "(" + a + ").x", "(" + b + ").x"); }

}  // namespace

// Runs before any translation, since floatConst and regRead look these maps up to put the literal
// in place of a uniform read. A later definition of the same register replaces the earlier one.
void Emitter::collectDefinitions() {
  for (const Inst& in : decoded.insts) {
    const auto& p = in.params;
    if (p.empty()) continue;
    const int reg = static_cast<int>(RegNumOf(p[0]));
    // Five tokens are the destination and four values. The values are raw float bits, hence the
    // bit_cast: 0x3F800000 becomes "1.0".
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

// Returns false without reading an operand when the opcode is not in the table, so translate can
// offer the same instruction to flowControl.
bool Emitter::arithmetic(const Inst& in) {
  for (const Arithmetic& op : kArithmetic) {
    if (op.opcode != in.opcode) continue;
    // Operands come off a cursor, so reads must follow token order: destination, its predicate if
    // any, then the sources.
    Param dst = readDest();
    std::string src[3];
    for (int i = 0; i < op.sources; ++i) src[i] = readSource();
    if (in.opcode == kOpSinCos)
      while (operandsLeft()) readSource();  // the shader model 2 form's two constants
    if (in.opcode == kOpMova) usesA0 = true;
    write(dst, op.expr(src[0], src[1], src[2]));
    return true;
  }
  return false;
}

// LIT: 1, the clamped N.L, the specular power term, 1.
void Emitter::lit() {
  // The generated braces give lt, lx, ly and lw their own scope, so a shader with several LITs
  // does not declare them twice.
  Param dst = readDest();
  line("{ float4 lt = " + readSource() + ";");
  line("  float lx = max(lt.x, 0.0), ly = max(lt.y, 0.0);");
  line("  float lw = clamp(lt.w, -127.9961, 127.9961);");
  // The test uses the unclamped lt, so z is 0 unless both x and y are positive. A source of (0.5,
  // 0.8, 0, 2) gives (1, 0.5, 0.64, 1).
  write(dst, "float4(1.0, lx, (lt.x > 0.0 && lt.y > 0.0) ? pow(ly, lw) : 0.0, 1.0)");
  line("}");
}

bool Emitter::flowControl(const Inst& in) {
  switch (in.opcode) {
    case kOpIf:
      line("if ((" + readSource() + ").x != 0.0) {");
      ++depth;
      return true;
    case kOpIfc: {
      // Separate declarators are evaluated left to right; two readSource calls as arguments of one
      // function could run in either order and swap the operands.
      std::string a = readSource(), b = readSource();
      line("if " + CompareX(in.control, a, b) + " {");
      ++depth;
      return true;
    }
    case kOpElse:
      // depth only sets the indentation, so it drops before the closing brace is written and rises
      // again for the new block.
      --depth;
      line("} else {");
      ++depth;
      return true;
    case kOpEndIf:
      --depth;
      line("}");
      return true;
    case kOpLoop: {
      u32 aL = 0;
      nextToken(aL);  // the aL register itself
      const std::string s = readSource();
      // A fresh number for each loop keeps nested counters from hiding one another. The "al"
      // prefix matters too: loopRegister finds the innermost LOOP by it.
      const std::string n = "al" + std::to_string(loopCounter++);
      // The integer constant holds count, start and step in x, y and z. The separate _n counter
      // runs the iterations while the named one carries aL: (3, 10, 2) runs three times with aL
      // 10, 12 and 14.
      line("for (int " + n + " = int((" + s + ").y), " + n + "_n = 0; " + n + "_n < int((" + s + ").x); ++" + n +
           "_n, " + n + " += int((" + s + ").z)) {");
      ++depth;
      loopStack.push_back(n);
      return true;
    }
    case kOpRep: {
      const std::string s = readSource();
      const std::string n = "rep" + std::to_string(loopCounter++);
      line("for (int " + n + " = 0; " + n + " < int((" + s + ").x); ++" + n + ") {");
      ++depth;
      // A REP has no aL, but is pushed so that its ENDREP pops its own entry and not that of an
      // enclosing LOOP.
      loopStack.push_back(n);
      return true;
    }
    case kOpEndLoop:
    case kOpEndRep:
      --depth;
      line("}");
      // An unmatched end token must not pop an empty vector, which would be undefined behaviour.
      if (!loopStack.empty()) loopStack.pop_back();
      return true;
    case kOpBreak:
      line("break;");
      return true;
    case kOpBreakC: {
      std::string a = readSource(), b = readSource();
      line("if " + CompareX(in.control, a, b) + " break;");
      return true;
    }
    default:
      return false;
  }
}

void Emitter::texture(const Inst& in) {
  if (in.opcode == kOpTexKill) {
    // The tested register is encoded as a destination token but is read here. readDest has to
    // finish first, as it also loads the predicate that predicated applies below.
    const std::string r = regRead(readDest());
    // Components the predicate turns off are replaced by 0, which is not below 0 and so cannot
    // discard.
    line("if (any((" + predicated("float4(0.0)", r) + ").xyz < 0.0)) discard_fragment();");
    return;
  }
  Param dst = readDest();
  const std::string coord = readSource();
  const u32 s = readSampler();
  if (in.opcode == kOpTexLdl) {
    write(dst, sampleCall(s, coord, kSampleLevel, ""));
  } else if (in.opcode == kOpTexLdd) {
    // The gradients follow the sampler token, so they can be read only after readSampler.
    const std::string ddx = readSource(), ddy = readSource();
    // Samplers beyond the declared slots take the 2D form, as sampleCall samples them.
    const int type = s < kSamplerSlots ? info.samplerTypes[s] : 0;
    // The gradient has as many components as the texture has coordinates: two for 2D, three for
    // cube (3) and volume (4). The text passed on is a whole argument list such as "((r1).xy,
    // (r2).xy)".
    const char* comps = type == 2 || type == 0 ? ").xy" : ").xyz";
    write(dst, sampleCall(s, coord, kSampleGradient, "((" + ddx + comps + ", (" + ddy + comps + ")"));
  } else {
    const int mode = in.control == kTexProject ? kSampleProjective
                     : in.control == kTexBias  ? kSampleBias
                                               : kSamplePlain;
    write(dst, sampleCall(s, coord, mode, ""));
  }
}

// SETP: p0 from the comparison of two full sources, under the write mask of its first token.
void Emitter::setPredicate(const Inst& in) {
  u32 t = 0;
  nextToken(t);
  const std::string mask = maskStr((t >> 16) & 0xF);
  const std::string a = readSource(), b = readSource();
  usesP0 = true;
  // Returning only now means the operands were still read, so a missing one is reported even when
  // nothing is written.
  if (mask.empty()) return;
  // cmpStr compares whole vectors, giving a bool4 whose masked components are copied: mask xy with
  // code 1 yields "p0.xy = ((r0 > r1)).xy;".
  line("p0." + mask + " = (" + cmpStr(in.control, a, b) + ")." + mask + ";");
}

void Emitter::translate(const Inst& in) {
  beginInstruction(in);
  switch (in.opcode) {
    // These write no body text; the constants among them were already gathered by
    // collectDefinitions.
    case kOpNop:
    case kOpDcl:
    case kOpDef:
    case kOpDefI:
    case kOpDefB:
    case kOpPhase:
      return;
    case kOpLit:
      lit();
      return;
    case kOpTex:
    case kOpTexLdl:
    case kOpTexLdd:
    case kOpTexKill:
      texture(in);
      return;
    case kOpSetP:
      setPredicate(in);
      return;
    default:
      if (arithmetic(in) || flowControl(in)) return;
      error = "unsupported opcode " + std::to_string(in.opcode);
      return;
  }
}

bool Emitter::run() {
  collectDefinitions();
  for (const Inst& in : decoded.insts) {
    translate(in);
    // The operand helpers report failure by setting error and returning placeholder text, so an
    // instruction runs to its end and is checked here. The partial body is then dropped by
    // EmitMSL.
    if (!error.empty()) return false;
  }
  return true;
}

}  // namespace d3d9metal
