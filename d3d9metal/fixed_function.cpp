/*
 * Generates Metal shader text for draws that lack a vertex or pixel shader. BuildFFPixel turns the
 * device's stage table into a compact stage list and a matching ShaderInfo, and EmitFFPS writes
 * the fragment function from that same pair, so the two belong together. Each stage becomes one
 * block of text that samples its texture and updates a running colour, with Operation and Argument
 * supplying the expressions. EmitPretransformedVS does not use the stage list; it meets the
 * fragment stage only through the names and keys derived from usage and index.
 */
#include "d3d9metal/fixed_function.h"

#include "d3d9metal/msl_emitter.h"

namespace d3d9metal {

namespace {

// D3DTEXTURESTAGESTATETYPE
enum : int {
  kTssColorOp = 1,
  kTssColorArg1 = 2,
  kTssColorArg2 = 3,
  kTssAlphaOp = 4,
  kTssAlphaArg1 = 5,
  kTssAlphaArg2 = 6,
  kTssColorArg0 = 26,
  kTssAlphaArg0 = 27,
  kTssResultArg = 28,
};

// D3DTEXTUREOP
enum : u32 {
  kTopDisable = 1,
  kTopSelectArg2 = 3,
  kTopModulate = 4,
  kTopModulate2x = 5,
  kTopModulate4x = 6,
  kTopAdd = 7,
  kTopAddSigned = 8,
  kTopAddSigned2x = 9,
  kTopSubtract = 10,
  kTopBlendDiffuseAlpha = 12,
  kTopBlendTextureAlpha = 13,
  kTopBlendFactorAlpha = 14,
  kTopBlendCurrentAlpha = 16,
  kTopMultiplyAdd = 25,
  kTopLerp = 26,
};

// D3DTA
constexpr u32 kTaTemp = 5;
constexpr u32 kTaComplement = 0x10;
constexpr u32 kTaAlphaReplicate = 0x20;

// D3DDECLUSAGE values. They go into the linkage keys and names, so both stages must use the same
// numbers.
constexpr int kUsageTexcoord = 5;
constexpr int kUsageColor = 10;
constexpr int kUsagePosition = 0;
constexpr int kUsagePositionT = 9;

// The value a D3DTA argument names, with its modifiers.
std::string Argument(u32 arg) {
  // The low three bits pick the register. The names are locals that EmitFFPS declares, so a rename
  // there must be made here too.
  static const char* const kSelect[8] = {"dif", "cur", "tex", "tf", "float4(0.0)", "tmp", "float4(0.0)", "float4(0.0)"};
  std::string x = kSelect[arg & 7];
  // Complement is applied before replication: 0x32 (texture with both modifiers) gives "((1.0 -
  // tex)).wwww", the inverted alpha in all channels.
  if (arg & kTaComplement) x = "(1.0 - " + x + ")";
  if (arg & kTaAlphaReplicate) x = "(" + x + ").wwww";
  return x;
}

// One colour (swizzle ".xyz") or alpha (".w") operation of a stage; unlisted operations select
// argument 1.
std::string Operation(u32 op, u32 arg0, u32 arg1, u32 arg2, const char* swizzle) {
  const std::string a0 = Argument(arg0) + swizzle, a1 = Argument(arg1) + swizzle, a2 = Argument(arg2) + swizzle;
  // mix(a2, a1, f) is a2 * (1 - f) + a1 * f, so a factor of 1 yields argument 1 and a factor of 0
  // yields argument 2.
  auto blend = [&](const char* factor) { return "saturate(mix(" + a2 + ", " + a1 + ", " + factor + "))"; };
  switch (op) {
    case kTopSelectArg2: return "saturate(" + a2 + ")";
    case kTopModulate: return "saturate(" + a1 + " * " + a2 + ")";
    case kTopModulate2x: return "saturate(2.0 * " + a1 + " * " + a2 + ")";
    case kTopModulate4x: return "saturate(4.0 * " + a1 + " * " + a2 + ")";
    case kTopAdd: return "saturate(" + a1 + " + " + a2 + ")";
    case kTopAddSigned: return "saturate(" + a1 + " + " + a2 + " - 0.5)";
    case kTopAddSigned2x: return "saturate(2.0 * (" + a1 + " + " + a2 + " - 0.5))";
    case kTopSubtract: return "saturate(" + a1 + " - " + a2 + ")";
    case kTopBlendDiffuseAlpha: return blend("dif.w");
    case kTopBlendTextureAlpha: return blend("tex.w");
    case kTopBlendFactorAlpha: return blend("tf.w");
    case kTopBlendCurrentAlpha: return blend("cur.w");
    case kTopMultiplyAdd: return "saturate(" + a0 + " + " + a1 + " * " + a2 + ")";
    case kTopLerp: return "saturate(mix(" + a2 + ", " + a1 + ", " + a0 + "))";
    default: return "saturate(" + a1 + ")";
  }
}

}  // namespace

void BuildFFPixel(const StageStateTable& tss, std::vector<FFStage>& stages, ShaderInfo& info) {
  stages.clear();
  info = ShaderInfo{};
  for (const auto& s : tss) {
    // With stage 0 disabled the list stays empty, and EmitFFPS then returns the diffuse colour
    // with just the alpha test applied.
    if (s[kTssColorOp] == kTopDisable) break;
    // Filled by position, so the order must follow FFStage's fields; as they are all u32, a
    // swapped pair would still compile.
    stages.push_back({s[kTssColorOp], s[kTssColorArg0], s[kTssColorArg1], s[kTssColorArg2], s[kTssAlphaOp],
                      s[kTssAlphaArg0], s[kTssAlphaArg1], s[kTssAlphaArg2], s[kTssResultArg]});
  }
  info.major = 3;
  info.inputs.push_back({0, kUsageColor, 0});
  std::vector<u32> words;
  for (size_t i = 0; i < stages.size(); ++i) {
    const FFStage& s = stages[i];
    // Register 0 is the colour, so registers run one ahead of the stages while the usage index
    // does not: stage 2 gives {3, TEXCOORD, 2}.
    info.inputs.push_back({static_cast<i32>(i) + 1, kUsageTexcoord, static_cast<i32>(i)});
    info.samplerTypes[i] = 2;
    words.insert(words.end(), {s.colorOp, s.colorArg0, s.colorArg1, s.colorArg2, s.alphaOp, s.alphaArg0, s.alphaArg1,
                               s.alphaArg2, s.resultArg});
  }
  info.colorOut[0] = true;
  // The count leaves one word to hash even when there are no stages.
  words.push_back(static_cast<u32>(stages.size()));
  info.hash = HashTokens(words.data(), words.size());
}

std::string EmitFFPS(const std::vector<FFStage>& stages, const ShaderInfo& info, const std::set<int>& linked,
                     const std::string& entry) {
  std::string s = kMslPrelude;
  s += "struct FIn {\n  float4 pos [[position]];\n";
  for (const SigEntry& in : info.inputs) {
    // Metal rejects a pipeline whose fragment function reads a user input the vertex function does
    // not output, so only linked inputs are declared.
    if (!linked.count(LinkKey(in.usage, in.usageIndex))) continue;
    const std::string n = Name(in.usage, in.usageIndex);
    s += "  float4 " + n + " [[user(" + n + ")]];\n";
  }
  s += "};\nstruct FOut { float4 c0 [[color(0)]]; };\n";
  s += "fragment FOut " + entry + "(FIn in [[stage_in]], constant PSU &U [[buffer(0)]]";
  for (size_t i = 0; i < stages.size(); ++i) {
    const std::string n = std::to_string(i);
    s += ", texture2d<float> t" + n + "_tex [[texture(" + n + ")]], sampler s" + n + "_smp [[sampler(" + n + ")]]";
  }
  s += ") {\n";
  // Without a linked vertex colour the diffuse value is white, which leaves a modulated texture
  // unchanged.
  s += "  float4 dif = " + (linked.count(LinkKey(kUsageColor, 0)) ? "in." + Name(kUsageColor, 0) : "float4(1.0)") + ";\n";
  // cur starts as the diffuse colour, so a first stage that reads "current" gets diffuse. The
  // texture factor is constant 0 of the pixel uniforms.
  s += "  float4 cur = dif, tmp = float4(0.0), tex = float4(0.0), tf = U.c[0];\n";
  for (size_t i = 0; i < stages.size(); ++i) {
    const FFStage& st = stages[i];
    const std::string n = std::to_string(i);
    const std::string color = Operation(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2, ".xyz");
    // A disabled alpha operation passes the current alpha on, even when the stage's result goes to
    // tmp.
    const std::string alpha =
        st.alphaOp == kTopDisable ? "cur.w" : Operation(st.alphaOp, st.alphaArg0, st.alphaArg1, st.alphaArg2, ".w");
    // The braces give each stage its own r, and tex is overwritten per stage, so a texture
    // argument means this stage's sample. Colour and alpha are both computed into r before cur or
    // tmp changes, so the alpha expression still sees the previous stage's values.
    s += "  { tex = t" + n + "_tex.sample(s" + n + "_smp, in." + Name(kUsageTexcoord, static_cast<int>(i)) + ".xy);\n";
    s += "    float4 r = float4(" + color + ", " + alpha + ");\n";
    s += std::string("    ") + (st.resultArg == kTaTemp ? "tmp" : "cur") + " = r; }\n";
  }
  // The output is cur, so a result left in tmp counts only if a later stage reads it.
  s += AlphaTest("cur");
  s += "  FOut out; out.c0 = cur; return out;\n}\n";
  return s;
}

std::string EmitPretransformedVS(const std::vector<SigEntry>& inputs, const std::vector<SigEntry>& outputs,
                                 const std::string& entry) {
  std::string s = kMslPrelude;
  s += "struct VIn {\n";
  for (const SigEntry& in : inputs) {
    const std::string r = std::to_string(in.reg);
    s += "  float4 v" + r + " [[attribute(" + r + ")]];\n";
  }
  s += "};\nstruct VOut {\n  float4 pos [[position]];\n";
  std::set<int> declared;
  for (const SigEntry& o : outputs) {
    // Two outputs with the same usage and index would declare the same member twice, which does
    // not compile; the first one wins.
    if (!declared.insert(LinkKey(o.usage, o.usageIndex)).second) continue;
    const std::string n = Name(o.usage, o.usageIndex);
    s += "  float4 " + n + " [[user(" + n + ")]];\n";
  }
  s += "};\nvertex VOut " + entry + "(VIn in [[stage_in]], constant VSU &U [[buffer(0)]]) {\n  VOut out;\n";
  // The first element with either position usage supplies the position; without one, every vertex
  // lands on the constant below, whose w of 1 keeps the division defined.
  const SigEntry* position = nullptr;
  for (const SigEntry& in : inputs) {
    if (in.usage == kUsagePosition || in.usage == kUsagePositionT) {
      position = &in;
      break;
    }
  }
  s += position ? "  float4 P = in.v" + std::to_string(position->reg) + ";\n"
                : "  float4 P = float4(0.0, 0.0, 0.0, 1.0);\n";
  // P.w holds 1/w, so w is recovered first and multiplied in; the rasteriser's divide cancels it
  // but still has it for perspective-correct interpolation. If misc.xy is (1/640, 1/480) and
  // misc.zw is 0, P = (320, 240, z, 1) maps to x = 320/640*2 - 1 = 0 and y = 1 - 240/480*2 = 0.
  // The last line then shifts by half a pixel (1/640 of a range 2 wide), because Direct3D 9 puts
  // pixel centres at whole coordinates and Metal at halves.
  s += "  float w = 1.0 / P.w;\n"
       "  out.pos = float4((P.x * U.misc.x * 2.0 - 1.0 - U.misc.z * 2.0) * w, "
       "(1.0 - P.y * U.misc.y * 2.0 + U.misc.w * 2.0) * w, P.z * w, w);\n"
       "  out.pos.xy += float2(U.misc.x, -U.misc.y) * out.pos.w;\n";
  std::set<int> written;
  for (const SigEntry& o : outputs) {
    if (!written.insert(LinkKey(o.usage, o.usageIndex)).second) continue;
    // An output the vertex declaration does not supply gets a default: white for a colour, (0, 0,
    // 0, 1) otherwise.
    std::string value = o.usage == kUsageColor ? "float4(1.0)" : "float4(0.0, 0.0, 0.0, 1.0)";
    for (const SigEntry& in : inputs) {
      if (in.usage != kUsagePositionT && in.usage == o.usage && in.usageIndex == o.usageIndex) {
        value = "in.v" + std::to_string(in.reg);
        break;
      }
    }
    s += "  out." + Name(o.usage, o.usageIndex) + " = " + value + ";\n";
  }
  s += "  return out;\n}\n";
  return s;
}

}  // namespace d3d9metal
