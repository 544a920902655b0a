// MSL stand-ins for the stages a draw has no shader for: a vertex function for pre-transformed
// (screen-space, reciprocal-w) vertices, and a fragment function for the texture-stage blending
// cascade. Both follow the program frame of translated shaders (uniforms, linkage names, entry).
#pragma once
#include <set>
#include <string>
#include <vector>

#include "d3d9metal/shader_info.h"

namespace d3d9metal {

inline constexpr int kTextureStages = 8;
inline constexpr int kStageStates = 33;  // D3DTEXTURESTAGESTATETYPE values 0..32

// The device's texture-stage-state table, indexed by stage and D3DTEXTURESTAGESTATETYPE.
using StageStateTable = u32[kTextureStages][kStageStates];

// One enabled texture stage: the states the cascade reads (stage i samples texture i with
// texture coordinate set i).
struct FFStage {
  u32 colorOp, colorArg0, colorArg1, colorArg2;
  u32 alphaOp, alphaArg0, alphaArg1, alphaArg2;
  u32 resultArg;
};

// The stages up to the first whose COLOROP is DISABLE, and the pixel ShaderInfo describing the
// generated function (COLOR0 and one TEXCOORD per stage in, 2D samplers, colour output 0), with
// its hash over the stage fields.
void BuildFFPixel(const StageStateTable& tss, std::vector<FFStage>& stages, ShaderInfo& info);

// The fragment function of the cascade; linked holds the keys (usage * 16 + index) the vertex
// stage outputs.
std::string EmitFFPS(const std::vector<FFStage>& stages, const ShaderInfo& info, const std::set<int>& linked,
                     const std::string& entry);

// The vertex function for a declaration whose elements are inputs ({element index, usage, usage
// index}), handing on outputs (the pixel stage's inputs).
std::string EmitPretransformedVS(const std::vector<SigEntry>& inputs, const std::vector<SigEntry>& outputs,
                                 const std::string& entry);

}  // namespace d3d9metal
