// The program frame around a translated body: uniforms, stage structures, bindings, register
// declarations, output hand-over, the half-pixel correction and the alpha test.
#include <set>

#include "d3d9metal/msl_emitter.h"

namespace d3d9metal {

// Both records share one layout up to misc: c starts at byte 0, i at 4096, b at 4352 and misc at
// 4416; PSU adds lodb at 4432. Whatever fills buffer 0 must match these offsets. Booleans are
// packed four to a uint4, so b5 is read as U.b[1][1].
const char kMslPrelude[] =
    "#include <metal_stdlib>\n"
    "using namespace metal;\n"
    "struct VSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; };\n"
    "struct PSU { float4 c[256]; int4 i[16]; uint4 b[4]; float4 misc; float4 lodb[4]; };\n";

namespace {

const char* TextureTypeName(int type) {
  return type == 4 ? "texture3d<float>" : type == 3 ? "texturecube<float>" : "texture2d<float>";
}

std::string Num(int n) { return std::to_string(n); }

// Each piece begins with a comma because it continues a parameter list that is already open. Slot
// n gives the texture index, the sampler index and both names: a 2D slot 2 with prefixes t and s
// yields "texture2d<float> t2_tex [[texture(2)]], sampler s2_smp [[sampler(2)]]". Type 0 marks an
// unused slot.
void SamplerParams(const ShaderInfo& info, int count, const char* texPrefix, const char* smpPrefix, std::string& s) {
  for (int n = 0; n < count; ++n) {
    if (info.samplerTypes[n] == 0) continue;
    s += ", ";
    s += TextureTypeName(info.samplerTypes[n]);
    s += " " + (texPrefix + Num(n)) + "_tex [[texture(" + Num(n) + ")]], sampler " + smpPrefix + Num(n) + "_smp [[sampler(" + Num(n) + ")]]";
  }
}

// a0, p0 and the temporaries.
void ScratchDeclarations(const Emitter& e, std::string& s) {
  // These flags and the temps set are filled while the body is translated, so this must run after
  // Emitter::run. Starting from zero gives a read before the first write a defined value.
  if (e.usesA0) s += "  int4 a0 = int4(0);\n";
  if (e.usesP0) s += "  bool4 p0 = bool4(false);\n";
  for (int n : e.temps) s += "  float4 r" + Num(n) + " = float4(0.0);\n";
}

bool IsRegOf(const std::vector<SigEntry>& entries, int reg) {
  for (const SigEntry& e : entries)
    if (e.reg == reg) return true;
  return false;
}

void VertexFunction(const Emitter& e, const std::string& entry, std::string& s) {
  const ShaderInfo& info = e.info;
  s += "struct VIn {\n";
  for (const SigEntry& in : info.inputs) s += "  float4 v" + Num(in.reg) + " [[attribute(" + Num(in.reg) + ")]];\n";
  s += "};\nstruct VOut {\n  float4 pos [[position]];\n";
  for (const SigEntry& o : info.outputs) {
    std::string name = Name(o.usage, o.usageIndex);
    s += "  float4 " + name + "_r" + Num(o.reg) + " [[user(" + name + ")]];\n";
  }
  s += "};\nvertex VOut " + entry + "(VIn in [[stage_in]], constant VSU &U [[buffer(0)]]";
  SamplerParams(info, 4, "vt", "vs", s);
  s += ") {\n";
  for (const SigEntry& in : info.inputs) s += "  float4 v" + Num(in.reg) + " = in.v" + Num(in.reg) + ";\n";
  // A register the body reads without a declared input still needs a variable, or the program
  // would not compile; it reads as zero.
  for (int n : e.inputsUsed)
    if (!IsRegOf(info.inputs, n)) s += "  float4 v" + Num(n) + " = float4(0.0);\n";
  s += "  float4 oPos = float4(0.0), oFog = float4(0.0), oPts = float4(0.0);\n";
  s += "  float4 oD0 = float4(0.0), oD1 = float4(0.0);\n";
  for (const SigEntry& o : info.outputs) s += "  float4 o" + Num(o.reg) + " = float4(0.0);\n";
  // The body spells the position register oPos, so it gets no numbered variable here.
  for (int n : e.outsUsed)
    if (!IsRegOf(info.outputs, n) && n != info.posReg) s += "  float4 o" + Num(n) + " = float4(0.0);\n";
  ScratchDeclarations(e, s);
  s += e.body;
  s += "  VOut out;\n  out.pos = oPos;\n";
  for (const SigEntry& o : info.outputs)
    s += "  out." + Name(o.usage, o.usageIndex) + "_r" + Num(o.reg) + " = o" + Num(o.reg) + ";\n";
  // The shift is multiplied by w so that the perspective divide leaves it constant: with misc.x
  // 0.001 and w 2, x moves by 0.002 before the divide and 0.001 after it.
  s += "  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;\n  return out;\n}\n";
}

void FragmentFunction(const Emitter& e, const std::string& entry, std::string& s) {
  const ShaderInfo& info = e.info;
  s += "struct FIn {\n  float4 pos [[position]];\n";
  std::set<int> members;
  for (const SigEntry& in : info.inputs) {
    const int key = LinkKey(in.usage, in.usageIndex);
    // An input the vertex stage does not output is left out, since Metal rejects a pipeline whose
    // fragment input has no matching vertex output. The set keeps two registers with the same
    // usage and index from declaring one member twice.
    if (!e.linked.count(key) || !members.insert(key).second) continue;
    std::string name = Name(in.usage, in.usageIndex);
    s += "  float4 " + name + " [[user(" + name + ")]];\n";
  }
  s += "};\nstruct FOut {\n";
  bool anyOut = info.depthOut;
  for (int n = 0; n < 4; ++n) {
    if (!info.colorOut[n]) continue;
    s += "  float4 c" + Num(n) + " [[color(" + Num(n) + ")]];\n";
    anyOut = true;
  }
  if (info.depthOut) s += "  float depth [[depth(any)]];\n";
  // With neither colour nor depth written, a dummy colour keeps FOut from being empty.
  if (!anyOut) s += "  float4 dummy [[color(0)]];\n";
  s += "};\nfragment FOut " + entry + "(FIn in [[stage_in]], constant PSU &U [[buffer(0)]], bool frontFacing [[front_facing]]";
  SamplerParams(info, 16, "t", "s", s);
  s += ") {\n  float4 fragPos = in.pos;\n";
  for (const SigEntry& in : info.inputs) {
    // Before shader model 3, registers from 16 up stand for the texture coordinate registers: 18
    // becomes t2. Inputs left out of FIn get zero, so the body can name them all.
    std::string local = in.reg < 16 || info.major > 2 ? "v" + Num(in.reg) : "t" + Num(in.reg - 16);
    std::string value = e.linked.count(LinkKey(in.usage, in.usageIndex)) ? "in." + Name(in.usage, in.usageIndex) : "float4(0.0)";
    s += "  float4 " + local + " = " + value + ";\n";
  }
  for (int n : e.inputsUsed)
    if (!IsRegOf(info.inputs, n)) s += "  float4 v" + Num(n) + " = float4(0.0);\n";
  for (int n = 0; n < 4; ++n)
    if (info.colorOut[n]) s += "  float4 oC" + Num(n) + " = float4(0.0);\n";
  if (info.depthOut) s += "  float4 oDepthV = float4(0.0);\n";
  ScratchDeclarations(e, s);
  s += e.body;
  // The test needs the final oC0, so it follows the body.
  if (info.colorOut[0]) s += AlphaTest("oC0");
  s += "  FOut out;\n";
  if (!anyOut) s += "  out.dummy = float4(0.0);\n";
  for (int n = 0; n < 4; ++n)
    if (info.colorOut[n]) s += "  out.c" + Num(n) + " = oC" + Num(n) + ";\n";
  if (info.depthOut) s += "  out.depth = oDepthV.x;\n";
  s += "  return out;\n}\n";
}

}  // namespace

// misc.x holds the comparison, numbered as in D3DCMPFUNC with 0 for no test, and misc.y the
// reference on a 0 to 255 scale. Alpha is rounded to that scale first: 0.5 becomes 128, which
// passes ">=" against 128 but fails ">".
std::string AlphaTest(const std::string& color) {
  return "  if (U.misc.x > 0.5) {\n"
         "    int a8 = int(saturate(" + color + ".w) * 255.0 + 0.5); int rf = int(U.misc.y); int fn = int(U.misc.x);\n"
         "    bool pass = fn == 1 ? false : fn == 2 ? a8 < rf : fn == 3 ? a8 == rf : fn == 4 ? a8 <= rf : "
         "fn == 5 ? a8 > rf : fn == 6 ? a8 != rf : fn == 7 ? a8 >= rf : true;\n"
         "    if (!pass) discard_fragment();\n"
         "  }\n";
}

std::string Name(int usage, int index) { return "u" + Num(usage) + "_" + Num(index); }

// Keys are distinct only while index stays below 16: usage 5 index 2 gives 82, and so would usage
// 4 index 18.
int LinkKey(int usage, int index) { return usage * 16 + index; }

// The body is translated before any frame text is written, because the declarations depend on the
// registers it used. On failure msl is left untouched and error says why.
bool EmitMSL(const u32* tokens, size_t count, const ShaderInfo& info, const std::set<int>& linked,
             const std::string& entry, std::string& msl, std::string& error) {
  Emitter e(info, linked);
  e.decoded = Decode(tokens, count, e.info);
  if (!e.decoded.ok) {
    error = e.decoded.error;
    return false;
  }
  if (!e.run()) {
    error = e.error;
    return false;
  }
  std::string s = kMslPrelude;
  s.reserve(s.size() + e.body.size() + 2048);
  if (e.info.isVS)
    VertexFunction(e, entry, s);
  else
    FragmentFunction(e, entry, s);
  msl = std::move(s);
  return true;
}

}  // namespace d3d9metal
