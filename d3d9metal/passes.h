// Colour attachments of render passes from surfaces, and the sampler and depth-stencil descriptors of the
// device's state.
#pragma once
#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

class SurfaceImpl;

// The surface's multisample texture (resolving into its texture) or its texture, at its level and cube face.
void Attach(plat::gpu::RenderPassColorAttachmentDescriptor& attachment, SurfaceImpl& surface);
// The texture a surface renders into or samples from: its own, or its texture's for a level view.
const std::shared_ptr<plat::gpu::Texture>& SurfaceTexture(SurfaceImpl& surface);
// Its multisample texture's sample count when it has one, else its texture's; 0 without a texture.
u32 SurfaceSamples(SurfaceImpl& surface);

// The sampler of a sampler-state row (indexed by D3DSAMPLERSTATETYPE) under the forced anisotropy aniso.
plat::gpu::SamplerDescriptor SamplerDescriptorFor(const u32* row, i32 aniso);
// The depth-stencil state of the render states (indexed by their low 8 bits).
plat::gpu::DepthStencilDescriptor DepthStencilDescriptorFor(const u32* rs, bool depthBound);

}  // namespace d3d9metal
