// Render pipelines of the draw state: the keys of shader functions and pipelines, and the vertex layout and
// colour attachments a pipeline is described with. The device's own steps (functions from memory, the disk
// cache or translation; pipelines from memory or made) are Device::getFunction, drawKeys and pipelineFor.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "d3d9metal/d3d9_types.h"
#include "d3d9metal/shader_info.h"
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

// Exactly 16 lower-case hex digits.
std::string Hex(u64 value);

// The render states a pipeline's blending depends on, in key order.
inline constexpr D3DRENDERSTATETYPE kBlendStates[12] = {
    D3DRS_ALPHABLENDENABLE,         D3DRS_SRCBLEND,       D3DRS_DESTBLEND,       D3DRS_BLENDOP,
    D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA,  D3DRS_DESTBLENDALPHA,  D3DRS_BLENDOPALPHA,
    D3DRS_COLORWRITEENABLE,         D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};

// The key of a translated vertex shader's function.
u64 VertexFunctionKey(u64 shaderHash);
// The key of the fixed-function vertex stage's function for a declaration and a pixel stage.
u64 FixedVertexFunctionKey(u64 declHash, u64 pixelSideHash);
// The key of a pixel function: a pixel shader's (shader true) or the fixed-function stage's, with its link list.
u64 PixelFunctionKey(u64 pixelSideHash, bool shader, const std::vector<i32>& links);

// The link keys (usage * 16 + usage index) of the varyings a vertex stage writes.
std::set<int> LinkedKeys(const std::vector<SigEntry>& written);

// The link list: usage * 16 + usage index of each pixel input, in order, that one of the written varyings
// (the vertex stage's outputs) carries.
void LinkList(const std::vector<SigEntry>& pixelInputs, const std::vector<SigEntry>& written, std::vector<i32>& links);

// What a pipeline key is made of.
struct PipelineKeyParts {
  u64 vertexKey = 0, pixelKey = 0, declHash = 0;
  u64 colorFormats[4] = {};  // 0 for an unbound target
  u64 depthFormat = 0;
  u32 samples = 1;
  u32 blend[12] = {};  // the kBlendStates values
};
u64 PipelineKey(const PipelineKeyParts& parts);

// The vertex format of a D3DDECLTYPE; Float4 for the types Metal has no format of.
plat::gpu::VertexFormat VertexFormatOf(u32 declType);

// Attribute n of each input {register n, usage, usage index} from the first element of that usage and
// index (stream s is buffer 8 + s, dynamic stride, per vertex), else (0, 0, 0, 0) from buffer 30.
plat::gpu::VertexDescriptor VertexDescriptorFor(const std::vector<SigEntry>& inputs,
                                                const std::vector<D3DVERTEXELEMENT9>& elements);

// Colour attachment index (0-3) of a target of the given format (Invalid when unbound) under the render
// states rs (indexed by their low 8 bits): write mask and blending.
plat::gpu::RenderPipelineColorAttachmentDescriptor ColorAttachmentFor(plat::gpu::PixelFormat format, const u32* rs,
                                                                      int index);

}  // namespace d3d9metal
