/*
 * Turns the device's bound surfaces, pending clears and Direct3D states into Metal render passes,
 * samplers and depth-stencil states. beginPassIfNeeded opens an encoder only when none is open and
 * turns pending clears into load actions. endPass closes it and, if clears are still waiting, runs
 * an empty pass to carry them out. A new encoder inherits no bindings, so opening one also resets
 * the device's record of what is bound. Sampler and depth-stencil objects are made once per
 * distinct state and then found again by a hash of that state.
 */
#include "d3d9metal/passes.h"

#include <algorithm>
#include <cstring>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/query.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/surface.h"

namespace d3d9metal {

namespace gpu = plat::gpu;

namespace {

// Counters are 8 bytes each, so the last one starts at byte 65528 of its visibility buffer.
constexpr u32 kVisCounters = 8192;
// Must stay the buffer from which VertexDescriptorFor feeds shader inputs that have no vertex
// element.
constexpr u64 kZeroBufferIndex = 30;

gpu::SamplerAddressMode Address(u32 mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR:
      return gpu::SamplerAddressMode::MirrorRepeat;
    case D3DTADDRESS_CLAMP:
      return gpu::SamplerAddressMode::ClampToEdge;
    case D3DTADDRESS_BORDER:
      return gpu::SamplerAddressMode::ClampToBorderColor;
    case D3DTADDRESS_MIRRORONCE:
      return gpu::SamplerAddressMode::MirrorClampToEdge;
    default:
      return gpu::SamplerAddressMode::Repeat;
  }
}

// D3DCMP values 1-7 are Metal's comparisons plus one; anything else compares always.
gpu::CompareFunction Compare(u32 func) {
  // For example D3DCMP_LESSEQUAL, 4, becomes 3, Metal's LessEqual. The range test keeps the cast
  // from producing a value outside the enumeration.
  return func >= D3DCMP_NEVER && func <= D3DCMP_GREATEREQUAL ? gpu::CompareFunction(func - 1)
                                                             : gpu::CompareFunction::Always;
}

// D3DSTENCILOP values 2-8 are Metal's operations plus one; anything else keeps.
gpu::StencilOperation StencilOp(u32 op) {
  return op >= D3DSTENCILOP_ZERO && op <= D3DSTENCILOP_DECR ? gpu::StencilOperation(op - 1)
                                                            : gpu::StencilOperation::Keep;
}

}  // namespace

const std::shared_ptr<gpu::Texture>& SurfaceTexture(SurfaceImpl& surface) {
  return surface.tex ? surface.tex->texture : surface.texture;
}

// A multisampled depth surface has no msaaTexture; its own texture is multisampled, so the second
// path reports its count.
u32 SurfaceSamples(SurfaceImpl& surface) {
  if (surface.msaaTexture) return static_cast<u32>(surface.msaaTexture->sampleCount());
  const auto& texture = SurfaceTexture(surface);
  return texture ? static_cast<u32>(texture->sampleCount()) : 0;
}

void Attach(gpu::RenderPassColorAttachmentDescriptor& attachment, SurfaceImpl& surface) {
  attachment.texture = surface.msaaTexture ? surface.msaaTexture : SurfaceTexture(surface);
  // Level and face mean something only for views, and tex is read only after isView is known. Cube
  // faces are the slices of a Metal cube texture.
  attachment.level = surface.isView ? surface.level : 0;
  attachment.slice = surface.isView && surface.tex->type == D3DRTYPE_CUBETEXTURE ? surface.face : 0;
  if (surface.msaaTexture) {
    attachment.resolveTexture = surface.texture;
    // Storing the samples as well as resolving them lets a later pass on the same surface load
    // them and continue.
    attachment.storeAction = gpu::StoreAction::StoreAndMultisampleResolve;
  } else {
    attachment.resolveTexture = nullptr;
    attachment.storeAction = gpu::StoreAction::Store;
  }
}

void Device::dropClears() {
  std::fill(std::begin(clearPending), std::end(clearPending), false);
  std::fill(std::begin(clearColor), std::end(clearColor), 0.0f);
  clearDepth = 1.0f;
  clearStencil = 0;
}

void Device::beginPassIfNeeded() {
  if (encoder) return;
  u32 samples = 0;
  SurfaceImpl* const bound[] = {renderTargets[0], renderTargets[1], renderTargets[2], renderTargets[3], depthStencil};
  for (SurfaceImpl* surface : bound) {
    if (!surface) continue;
    const u32 count = SurfaceSamples(*surface);
    // A surface without a GPU texture reports 0 and takes no part in the comparison.
    if (count == 0) continue;
    if (samples == 0) {
      samples = count;
    } else if (count != samples) {
      WarnOnce("msaamix", "render target / depth sample counts differ (%u vs %u): pass skipped", samples, count);
      // No encoder exists after this return, so callers must test for one. Clears left pending
      // would otherwise be applied to whichever targets are bound next.
      dropClears();
      return;
    }
  }
  const bool anyTarget = std::any_of(std::begin(bound), std::end(bound), [](SurfaceImpl* s) { return s; });
  if (!anyTarget) {
    dropClears();
    return;
  }
  passSamples = std::max<u32>(samples, 1);

  gpu::RenderPassDescriptor pass;
  for (int i = 0; i < kRenderTargets; i++) {
    if (!renderTargets[i]) continue;
    gpu::RenderPassColorAttachmentDescriptor& color = pass.colorAttachments[i];
    Attach(color, *renderTargets[i]);
    // Slot 0 of clearPending stands for all colour targets together, slot 1 for depth and slot 2
    // for stencil.
    color.loadAction = clearPending[0] ? gpu::LoadAction::Clear : gpu::LoadAction::Load;
    color.clearColor = {clearColor[0], clearColor[1], clearColor[2], clearColor[3]};
  }
  if (depthStencil) {
    const auto& texture = SurfaceTexture(*depthStencil);
    pass.depthAttachment.texture = texture;
    pass.depthAttachment.loadAction = clearPending[1] ? gpu::LoadAction::Clear : gpu::LoadAction::Load;
    pass.depthAttachment.storeAction = gpu::StoreAction::Store;
    pass.depthAttachment.clearDepth = clearDepth;
    pass.stencilAttachment.texture = texture;
    pass.stencilAttachment.loadAction = clearPending[2] ? gpu::LoadAction::Clear : gpu::LoadAction::Load;
    pass.stencilAttachment.storeAction = gpu::StoreAction::Store;
    pass.stencilAttachment.clearStencil = clearStencil;
  }
  // The buffer has to be named before the encoder is made. applyEncoderQueryState records the same
  // frameSerial % kVisBuffers, so both must change together.
  pass.visibilityResultBuffer = visBuffers[frameSerial % kVisBuffers];
  // The descriptor already holds the clear values. Flags left set would make endPass clear the
  // targets again after the draws.
  dropClears();

  encoder = commandBuffer()->renderCommandEncoderWithDescriptor(pass);
  if (!encoder) return;
  gStats.passes.fetch_add(1, std::memory_order_relaxed);
  // Nothing set on the previous encoder carries over, so all state counts as changed and the
  // remembered bindings are forgotten; a stale entry could pass for one already set.
  dirty = kDirtyAll;
  for (auto& t : boundTextures) t = nullptr;
  for (auto& s : boundSamplers) s = nullptr;
  for (auto& b : boundBuffers) b = nullptr;
  encoder->setFrontFacingWinding(gpu::Winding::Clockwise);
  encoder->setVertexBuffer(zeroBuffer, 0, kZeroBufferIndex);
  boundStencilRef = -1;
  // A query may span several passes, and counting has to be switched on again in each encoder.
  if (occlusionQuery) applyEncoderQueryState();
}

void Device::closeEncoder() {
  if (!encoder) return;
  // Metal requires endEncoding before the encoder is released or another is opened on the same
  // command buffer.
  encoder->endEncoding();
  encoder = nullptr;
  boundPipeline = nullptr;
  boundDepthState = nullptr;
  visCounting = false;
}

void Device::endPass() {
  // The open encoder must go first, as beginPassIfNeeded returns at once while one exists. If that
  // call opens no pass, the second closeEncoder does nothing.
  closeEncoder();
  if (clearPending[0] || clearPending[1] || clearPending[2]) {
    beginPassIfNeeded();
    closeEncoder();
  }
}

void Device::applyEncoderQueryState() {
  if (!occlusionQuery || !encoder || visCount >= kVisCounters) return;
  // Each span of counting takes a fresh counter, since a query's result is the sum of its records;
  // index 3 writes at byte 24. The frame serial tells the query when that count is complete.
  const u32 index = visCount++;
  encoder->setVisibilityResultMode(gpu::VisibilityResultMode::Counting, u64{index} * 8);
  visCounting = true;
  occlusionQuery->addRecord(static_cast<u32>(frameSerial % kVisBuffers), index, frameSerial);
}

gpu::SamplerDescriptor SamplerDescriptorFor(const u32* row, i32 aniso) {
  gpu::SamplerDescriptor d;
  d.sAddressMode = Address(row[D3DSAMP_ADDRESSU]);
  d.tAddressMode = Address(row[D3DSAMP_ADDRESSV]);
  d.rAddressMode = Address(row[D3DSAMP_ADDRESSW]);
  const u32 border = row[D3DSAMP_BORDERCOLOR];
  // Metal offers just these three border colours, so any other value, such as 0xFF808080, becomes
  // opaque white.
  d.borderColor = border == 0            ? gpu::SamplerBorderColor::TransparentBlack
                  : border == 0xFF000000 ? gpu::SamplerBorderColor::OpaqueBlack
                                         : gpu::SamplerBorderColor::OpaqueWhite;
  d.magFilter = row[D3DSAMP_MAGFILTER] > 1 ? gpu::SamplerMinMagFilter::Linear : gpu::SamplerMinMagFilter::Nearest;
  d.minFilter = row[D3DSAMP_MINFILTER] > 1 ? gpu::SamplerMinMagFilter::Linear : gpu::SamplerMinMagFilter::Nearest;
  const u32 mip = row[D3DSAMP_MIPFILTER];
  d.mipFilter = mip == 0   ? gpu::SamplerMipFilter::NotMipmapped
                : mip == 1 ? gpu::SamplerMipFilter::Nearest
                           : gpu::SamplerMipFilter::Linear;
  // Clamped to Metal's range: 0 becomes 1 and 32 becomes 16. A forced level below replaces this
  // value even when it is lower.
  if (row[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC || row[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC)
    d.maxAnisotropy = std::clamp<u32>(row[D3DSAMP_MAXANISOTROPY], 1, 16);
  // The user's anisotropic filtering, for linear mipmapped minification.
  if (aniso >= 2 && d.minFilter == gpu::SamplerMinMagFilter::Linear && mip != 0) d.maxAnisotropy = std::min(aniso, 16);
  // D3DSAMP_MAXMIPLEVEL names the most detailed level allowed, hence a minimum here: 2 keeps
  // levels 0 and 1 from being used.
  d.lodMinClamp = static_cast<float>(row[D3DSAMP_MAXMIPLEVEL]);
  return d;
}

gpu::DepthStencilDescriptor DepthStencilDescriptorFor(const u32* rs, bool depthBound) {
  gpu::DepthStencilDescriptor d;
  // With no depth surface or with depth testing off, the descriptor keeps its defaults, and
  // D3DRS_ZWRITEENABLE has no effect.
  if (depthBound && rs[D3DRS_ZENABLE]) {
    d.depthCompareFunction = Compare(rs[D3DRS_ZFUNC]);
    d.depthWriteEnabled = rs[D3DRS_ZWRITEENABLE] != 0;
  }
  if (depthBound && rs[D3DRS_STENCILENABLE]) {
    gpu::StencilDescriptor stencil;
    stencil.stencilCompareFunction = Compare(rs[D3DRS_STENCILFUNC]);
    stencil.stencilFailureOperation = StencilOp(rs[D3DRS_STENCILFAIL]);
    stencil.depthFailureOperation = StencilOp(rs[D3DRS_STENCILZFAIL]);
    stencil.depthStencilPassOperation = StencilOp(rs[D3DRS_STENCILPASS]);
    stencil.readMask = rs[D3DRS_STENCILMASK] & 0xFF;
    stencil.writeMask = rs[D3DRS_STENCILWRITEMASK] & 0xFF;
    d.frontFaceStencil = d.backFaceStencil = stencil;
  }
  return d;
}

std::shared_ptr<gpu::SamplerState> Device::samplerFor(u32 s) {
  const u32* row = ss[s];
  // Read once, because another thread may change the setting; the key and the descriptor must
  // agree on one value.
  const i32 aniso = gAniso.load();
  // The 11 values run from index 0 to D3DSAMP_MAXANISOTROPY, 10, and take in each state
  // SamplerDescriptorFor reads.
  const u64 key = Fnv(Fnv(kFnvSeed, row, 11 * sizeof(u32)), &aniso, sizeof aniso);
  // A miss inserts an empty entry, which the reference then fills in place.
  std::shared_ptr<gpu::SamplerState>& state = samplerStates[key];
  if (!state) state = metalDevice->newSamplerStateWithDescriptor(SamplerDescriptorFor(row, aniso));
  return state;
}

std::shared_ptr<gpu::DepthStencilState> Device::depthStateFor() {
  // These are the states DepthStencilDescriptorFor reads. One read there but absent here would let
  // two different states share a cached object; the size 10 below must follow this list.
  constexpr D3DRENDERSTATETYPE kKeyStates[] = {
      D3DRS_ZENABLE,     D3DRS_ZWRITEENABLE, D3DRS_ZFUNC,       D3DRS_STENCILENABLE, D3DRS_STENCILFUNC,
      D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_STENCILMASK,   D3DRS_STENCILWRITEMASK};
  // Part of the key because the same render states give a different descriptor without a depth
  // surface.
  const u8 depthBound = depthStencil ? 1 : 0;
  u32 values[10];
  for (int i = 0; i < 10; i++) values[i] = rs[kKeyStates[i]];
  const u64 key = Fnv(Fnv(kFnvSeed, &depthBound, 1), values, sizeof values);
  std::shared_ptr<gpu::DepthStencilState>& state = depthStates[key];
  if (!state) state = metalDevice->newDepthStencilStateWithDescriptor(DepthStencilDescriptorFor(rs, depthBound));
  return state;
}

}  // namespace d3d9metal
