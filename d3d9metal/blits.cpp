// The device operations that fill or move pixels outside draws: clears, colour fills, stretched blits, uploads
// from CPU memory and read-backs into it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/device_libraries.h"
#include "d3d9metal/passes.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/texture.h"

namespace d3d9metal {

namespace gpu = plat::gpu;

namespace {

// Prefers the multisample texture when the surface has one. A null surface or missing texture
// gives Invalid, which a pipeline descriptor takes as an unused attachment, so callers can pass
// empty render target slots.
gpu::PixelFormat FormatOf(SurfaceImpl* surface) {
  if (!surface) return gpu::PixelFormat::Invalid;
  const auto& texture = surface->msaaTexture ? surface->msaaTexture : SurfaceTexture(*surface);
  return texture ? texture->pixelFormat() : gpu::PixelFormat::Invalid;
}

// The level and slice a surface stands for in its texture.
u64 LevelOf(const SurfaceImpl& surface) { return surface.isView ? surface.level : 0; }
// Only a view of a cube texture has a slice other than 0, namely its face.
u64 SliceOf(const SurfaceImpl& surface) {
  return surface.isView && surface.tex->type == D3DRTYPE_CUBETEXTURE ? surface.face : 0;
}

// A view uses its texture's counters, so all levels and faces of one texture share a pair, and
// waiting on one surface also covers read-backs into its siblings. ReadsDone must choose the same
// owner as ReadsIssued.
std::atomic<i32>& ReadsIssued(SurfaceImpl& surface) {
  return surface.isView ? surface.tex->readsIssued : surface.readsIssued;
}
std::atomic<i32>& ReadsDone(SurfaceImpl& surface) {
  return surface.isView ? surface.tex->readsDone : surface.readsDone;
}

// A rectangle inside a surface of the given size that covers at least one pixel (block edges for compressed
// formats).
bool UsableRect(const FmtInfo& fmt, const RECT& rect, u32 width, u32 height) {
  return rect.left < rect.right && rect.top < rect.bottom && RectFits(fmt, rect, width, height);
}

// Tells whether bytes can be moved without conversion. Channel order and meaning are not compared,
// only bpp and compression.
bool SameLayout(const FmtInfo& a, const FmtInfo& b) { return a.bpp == b.bpp && a.compressed == b.compressed; }

}  // namespace

// Clips the request to the viewport and the target, then takes one of two paths: a clear of the
// whole target is only recorded in clearPending, while a partial one is drawn as quads by
// clearRects. A request that covers no pixel succeeds without effect.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  std::lock_guard lock(gMutex);
  SurfaceImpl* target = renderTargets[0] ? renderTargets[0] : depthStencil;
  if (!target || target->desc.Width == 0) return D3D_OK;
  const i64 width = target->desc.Width, height = target->desc.Height;
  // Edges are computed in 64 bits, so origin plus extent cannot overflow. With a 640 pixel wide
  // target and a viewport at X 600 of width 100, the right edge is min(640, 700) = 640.
  const i64 vx = static_cast<i32>(viewport.X), vy = static_cast<i32>(viewport.Y);
  RECT clip;
  clip.left = static_cast<LONG>(std::max<i64>(0, vx));
  clip.top = static_cast<LONG>(std::max<i64>(0, vy));
  clip.right = static_cast<LONG>(std::min<i64>(width, vx + static_cast<i32>(viewport.Width)));
  clip.bottom = static_cast<LONG>(std::min<i64>(height, vy + static_cast<i32>(viewport.Height)));
  if (clip.left >= clip.right || clip.top >= clip.bottom) return D3D_OK;

  std::vector<RECT> kept;
  // A count without a rectangle array is handled like no rectangles: the whole clip area is
  // cleared.
  if (count > 0 && rects) {
    for (DWORD i = 0; i < count; i++) {
      RECT r{std::max(rects[i].x1, clip.left), std::max(rects[i].y1, clip.top), std::min(rects[i].x2, clip.right),
             std::min(rects[i].y2, clip.bottom)};
      if (r.left < r.right && r.top < r.bottom) kept.push_back(r);
    }
    // Rectangles were given but none touches the clip area, which must not turn into a clear of
    // everything.
    if (kept.empty()) return D3D_OK;
  } else {
    kept.push_back(clip);
  }

  // One rectangle that covers the target is enough, since the others lie inside it after clipping.
  const bool full = std::any_of(kept.begin(), kept.end(), [&](const RECT& r) {
    return r.left == 0 && r.top == 0 && r.right == width && r.bottom == height;
  });
  if (full) {
    // The encoder is closed before the clear is recorded, so the draws already encoded stay ahead
    // of it. Slots 0, 1 and 2 of clearPending stand for colour, depth and stencil; a second full
    // clear before they are used just replaces the values.
    closeEncoder();
    if ((flags & D3DCLEAR_TARGET) && renderTargets[0]) {
      clearPending[0] = true;
      ColorFloats(color, clearColor);
    }
    if ((flags & D3DCLEAR_ZBUFFER) && depthStencil) {
      clearPending[1] = true;
      clearDepth = z;
    }
    if ((flags & D3DCLEAR_STENCIL) && depthStencil) {
      clearPending[2] = true;
      // Keeps the low eight bits, as clearRects does with its mask: 0x1FF becomes 0xFF.
      clearStencil = static_cast<u8>(stencil);
    }
    return D3D_OK;
  }
  // Counts only the clears handed to clearRects; deferred ones have returned by now.
  gStats.clears.fetch_add(1, std::memory_order_relaxed);
  clearRects(kept, flags, color, z, stencil, static_cast<u32>(width), static_cast<u32>(height));
  return D3D_OK;
}

// Draws each rectangle as a quad inside the current render pass, so the clear keeps its place
// among the draws. The caller holds gMutex and passes rectangles already clipped to width and
// height, which also define the mapping to clip space. Failure to get a pass, shader or pipeline
// leaves the pixels as they were.
void Device::clearRects(const std::vector<RECT>& rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil, u32 width,
                        u32 height) {
  beginPassIfNeeded();
  if (!encoder) return;
  // The shaders are compiled at the first partial clear and kept. After a failed compile clearVS
  // stays null, so the next call tries again.
  if (!clearVS) {
    std::shared_ptr<gpu::Error> error;
    std::shared_ptr<gpu::Library> library = metalDevice->newLibraryWithSource(kClearLibrary, {}, &error);
    if (!library) {
      fprintf(stderr, "[d3d9metal] clear shader: %s\n", error ? error->localizedDescription().c_str() : "");
      return;
    }
    clearVS = library->newFunctionWithName("clear_vs");
    clearFS = library->newFunctionWithName("clear_fs");
  }
  const bool colorOn = flags & D3DCLEAR_TARGET;
  const bool depthOn = (flags & D3DCLEAR_ZBUFFER) && depthStencil;
  const bool stencilOn = (flags & D3DCLEAR_STENCIL) && depthStencil;

  // A pipeline must match the formats and sample count of the pass it is used in, so all of them
  // enter the key. The "clear" prefix keeps these keys apart from those blitSurface puts in the
  // same map.
  u64 key = Fnv(kFnvSeed, "clear", 5);
  for (SurfaceImpl* target : renderTargets) key = Feed(key, static_cast<u64>(FormatOf(target)));
  const gpu::PixelFormat depthFormat = FormatOf(depthStencil);
  key = Feed(key, static_cast<u64>(depthFormat));
  key = Feed(key, static_cast<u8>(colorOn));
  key = Feed(key, passSamples);
  // The lookup inserts an empty entry when the key is new; a failed build erases it again below.
  std::shared_ptr<gpu::RenderPipelineState>& pipeline = blitPipelines[key];
  if (!pipeline) {
    gpu::RenderPipelineDescriptor d;
    d.vertexFunction = clearVS;
    d.fragmentFunction = clearFS;
    d.rasterSampleCount = passSamples;
    for (int i = 0; i < kRenderTargets; i++) {
      d.colorAttachments[i].pixelFormat = FormatOf(renderTargets[i]);
      // A clear of depth or stencil alone still draws the quad over the colour targets, so their
      // writes are masked off. This is why colorOn is part of the key.
      d.colorAttachments[i].writeMask = colorOn ? u64{gpu::ColorWriteMaskAll} : u64{0};
    }
    d.depthAttachmentPixelFormat = depthFormat;
    d.stencilAttachmentPixelFormat = depthFormat;
    std::shared_ptr<gpu::Error> error;
    pipeline = metalDevice->newRenderPipelineStateWithDescriptor(d, &error);
    if (!pipeline) {
      fprintf(stderr, "[d3d9metal] clear pso: %s\n", error ? error->localizedDescription().c_str() : "");
      blitPipelines.erase(key);
      return;
    }
  }

  const u8 dsBytes[3] = {depthOn, stencilOn, depthStencil != nullptr};
  // The first hash seeds the second, which sets these entries apart from other users of
  // depthStates.
  const u64 dsKey = Fnv(Fnv(kFnvSeed, "cds", 3), dsBytes, sizeof dsBytes);
  std::shared_ptr<gpu::DepthStencilState>& depthState = depthStates[dsKey];
  if (!depthState) {
    gpu::DepthStencilDescriptor d;
    // The comparison must pass whatever depth is stored, or parts of the rectangle would keep
    // their old values.
    d.depthCompareFunction = gpu::CompareFunction::Always;
    d.depthWriteEnabled = depthOn;
    if (stencilOn) {
      gpu::StencilDescriptor s;
      s.stencilCompareFunction = gpu::CompareFunction::Always;
      // Replace on every outcome writes the reference value, set on the encoder below, regardless
      // of the depth and stencil tests.
      s.stencilFailureOperation = s.depthFailureOperation = s.depthStencilPassOperation =
          gpu::StencilOperation::Replace;
      s.readMask = s.writeMask = 0xFF;
      d.frontFaceStencil = d.backFaceStencil = s;
    }
    depthState = metalDevice->newDepthStencilStateWithDescriptor(d);
  }

  encoder->setRenderPipelineState(pipeline);
  encoder->setDepthStencilState(depthState);
  encoder->setStencilReferenceValue(stencil & 0xFF);
  encoder->setCullMode(gpu::CullMode::None);
  encoder->setTriangleFillMode(gpu::TriangleFillMode::Fill);
  // Viewport and scissor are opened to the whole target because the quads are placed in target
  // coordinates. State left by an earlier draw would shift or cut them.
  encoder->setViewport({0, 0, static_cast<double>(width), static_cast<double>(height), 0, 1});
  encoder->setScissorRect({0, 0, width, height});
  const float zc[4] = {z, 0, 0, 0};
  encoder->setVertexBytes(zc, sizeof zc, 1);
  encoder->setFragmentBytes(zc, sizeof zc, 1);
  float c[4];
  ColorFloats(color, c);
  encoder->setFragmentBytes(c, sizeof c, 2);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (const RECT& r : rects) {
    // Pixels map to -1..1 with y pointing up. On a 640x480 target the rectangle 160,120 to 480,360
    // gives left -0.5, top 0.5, right 0.5 and bottom -0.5.
    const float quad[4] = {2 * r.left / w - 1, 1 - 2 * r.top / h, 2 * r.right / w - 1, 1 - 2 * r.bottom / h};
    encoder->setVertexBytes(quad, sizeof quad, 0);
    encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
  }

  // The encoder now carries the clear's state, so the record of what is bound is dropped and
  // everything marked dirty. Otherwise the next draw could take its own pipeline or buffers for
  // still bound. The stencil reference becomes -1, which equals no 8-bit value.
  dirty = kDirtyAll;
  boundPipeline = nullptr;
  boundDepthState = nullptr;
  for (auto& t : boundTextures) t = nullptr;
  for (auto& s : boundSamplers) s = nullptr;
  for (auto& b : boundBuffers) b = nullptr;
  boundStencilRef = -1;
}

// Fills through a render pass without draws: the clear load action writes the colour when the pass
// begins, so no pipeline is needed.
HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT*, D3DCOLOR color) {
  std::lock_guard lock(gMutex);
  if (!surface) return D3DERR_INVALIDCALL;
  SurfaceImpl& s = *static_cast<SurfaceImpl*>(surface);
  if (!SurfaceTexture(s)) return D3DERR_INVALIDCALL;
  // A command buffer takes one open encoder at a time, so the current pass must end before another
  // encoder is made.
  endPass();
  gpu::RenderPassDescriptor pass;
  Attach(pass.colorAttachments[0], s);
  pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
  float c[4];
  ColorFloats(color, c);
  pass.colorAttachments[0].clearColor = {c[0], c[1], c[2], c[3]};
  if (auto fill = commandBuffer()->renderCommandEncoderWithDescriptor(pass)) fill->endEncoding();
  return D3D_OK;
}

HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  std::lock_guard lock(gMutex);
  if (!source || !dest) return D3DERR_INVALIDCALL;
  SurfaceImpl& s = *static_cast<SurfaceImpl*>(source);
  SurfaceImpl& d = *static_cast<SurfaceImpl*>(dest);
  // Depth surfaces are refused because blitSurface writes through a colour attachment.
  if (!SurfaceTexture(s) || !SurfaceTexture(d) || s.isDepth || d.isDepth) {
    WarnOnce("stretch", "StretchRect unsupported surface kind");
    return D3DERR_INVALIDCALL;
  }
  const FmtInfo* sf = GetFmt(s.desc.Format);
  const FmtInfo* df = GetFmt(d.desc.Format);
  if (!sf || !df) return D3DERR_INVALIDCALL;
  // Each rectangle is checked against its own surface's format and size; a null one means the
  // whole surface and needs no check.
  if (sourceRect && !UsableRect(*sf, *sourceRect, s.desc.Width, s.desc.Height)) return D3DERR_INVALIDCALL;
  if (destRect && !UsableRect(*df, *destRect, d.desc.Width, d.desc.Height)) return D3DERR_INVALIDCALL;
  // Linear and anisotropic requests both sample linearly; other filters, including none, take the
  // nearest texel.
  blitSurface(s, sourceRect, d, destRect, filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC);
  return D3D_OK;
}

// Samples the source rectangle while drawing one triangle into the destination rectangle; the
// viewport does the scaling. The caller holds gMutex and has checked both surfaces and rectangles.
// The work is only encoded here, not waited for.
void Device::blitSurface(SurfaceImpl& source, const RECT* sourceRect, SurfaceImpl& destination, const RECT* destRect,
                         bool linear) {
  endPass();
  commandBuffer();
  std::shared_ptr<gpu::Texture> texture = SurfaceTexture(source);
  // A view presents the chosen level and face as a plain 2D texture whose level 0 is that image.
  // Level 0 of a texture that is not a cube is sampled directly.
  if (source.isView && (source.level != 0 || source.tex->type == D3DRTYPE_CUBETEXTURE)) {
    texture = texture->newTextureViewWithPixelFormat(texture->pixelFormat(), gpu::TextureType::Type2D,
                                                     {LevelOf(source), 1}, {SliceOf(source), 1});
    if (!texture) return;
  }
  const u32 sw = source.desc.Width, sh = source.desc.Height;
  const RECT src = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(sw), static_cast<LONG>(sh)};
  // Source edges as fractions of the surface: for a width of 256, left 64 and right 192 give 0.25
  // and 0.75.
  const float uv[4] = {static_cast<float>(src.left) / sw, static_cast<float>(src.top) / sh,
                       static_cast<float>(src.right) / sw, static_cast<float>(src.bottom) / sh};
  const u32 dw = destination.desc.Width, dh = destination.desc.Height;
  const RECT dst = destRect ? *destRect : RECT{0, 0, static_cast<LONG>(dw), static_cast<LONG>(dh)};
  const bool whole = dst.left == 0 && dst.top == 0 && dst.right == static_cast<LONG>(dw) &&
                     dst.bottom == static_cast<LONG>(dh);

  const gpu::PixelFormat format = FormatOf(&destination);
  const u32 samples = SurfaceSamples(destination);
  // Filtering belongs to the sampler, so the destination's format and sample count are enough to
  // identify the pipeline.
  u64 key = Fnv(kFnvSeed, "blit", 4);
  key = Feed(key, static_cast<u64>(format));
  key = Feed(key, samples);
  std::shared_ptr<gpu::RenderPipelineState>& pipeline = blitPipelines[key];
  if (!pipeline) {
    gpu::RenderPipelineDescriptor d;
    d.vertexFunction = blitVS;
    d.fragmentFunction = blitFS;
    d.colorAttachments[0].pixelFormat = format;
    d.rasterSampleCount = samples;
    std::shared_ptr<gpu::Error> error;
    pipeline = metalDevice->newRenderPipelineStateWithDescriptor(d, &error);
    if (!pipeline) {
      // Without a pipeline nothing is encoded: a don't-care pass drawing nothing would leave the target undefined.
      fprintf(stderr, "[d3d9metal] blit pso: %s\n", error ? error->localizedDescription().c_str() : "");
      blitPipelines.erase(key);
      return;
    }
  }

  gpu::RenderPassDescriptor pass;
  Attach(pass.colorAttachments[0], destination);
  // Old contents may be dropped only when every pixel is overwritten; a partial blit has to load
  // them to preserve what lies outside the rectangle.
  pass.colorAttachments[0].loadAction = whole ? gpu::LoadAction::DontCare : gpu::LoadAction::Load;
  std::shared_ptr<gpu::RenderCommandEncoder> blit = commandBuffer()->renderCommandEncoderWithDescriptor(pass);
  if (!blit) return;
  blit->setRenderPipelineState(pipeline);
  blit->setVertexBytes(uv, sizeof uv, 0);
  blit->setViewport({static_cast<double>(dst.left), static_cast<double>(dst.top),
                     static_cast<double>(dst.right - dst.left), static_cast<double>(dst.bottom - dst.top), 0, 1});
  blit->setFragmentTexture(texture, 0);
  gpu::SamplerDescriptor sampler;
  sampler.minFilter = sampler.magFilter = linear ? gpu::SamplerMinMagFilter::Linear : gpu::SamplerMinMagFilter::Nearest;
  // Clamping keeps linear filtering at the border from blending in texels of the opposite edge.
  sampler.sAddressMode = sampler.tAddressMode = gpu::SamplerAddressMode::ClampToEdge;
  blit->setFragmentSamplerState(metalDevice->newSamplerStateWithDescriptor(sampler), 0);
  blit->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
  blit->endEncoding();
}

// Copies a rectangle from the source's CPU memory into the destination's texture without scaling
// or conversion. All checks come before the wait, so an invalid call returns at once.
HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const POINT* destPoint) {
  std::lock_guard lock(gMutex);
  if (!source || !dest) return D3DERR_INVALIDCALL;
  SurfaceImpl& s = *static_cast<SurfaceImpl*>(source);
  SurfaceImpl& d = *static_cast<SurfaceImpl*>(dest);
  u32 pitch = 0;
  if (!s.shadowPtr(&pitch) || !SurfaceTexture(d)) return D3DERR_INVALIDCALL;
  const FmtInfo* sf = GetFmt(s.desc.Format);
  const FmtInfo* df = GetFmt(d.desc.Format);
  if (!sf || !df || !SameLayout(*sf, *df)) return D3DERR_INVALIDCALL;
  const RECT rect = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(s.desc.Width), static_cast<LONG>(s.desc.Height)};
  if (!UsableRect(*sf, rect, s.desc.Width, s.desc.Height)) return D3DERR_INVALIDCALL;
  const POINT point = destPoint ? *destPoint : POINT{0, 0};
  const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
  // The target takes its size from the source: columns 16 to 48 placed at x 8 cover 8 to 40. It
  // must fit whole, as nothing is clipped.
  const RECT target{point.x, point.y, point.x + w, point.y + h};
  if (point.x < 0 || point.y < 0 || !UsableRect(*df, target, d.desc.Width, d.desc.Height)) return D3DERR_INVALIDCALL;

  // GetRenderTargetData may still have copies under way into this source, and their bytes arrive
  // only when the GPU is done. Reading earlier would upload old contents.
  WaitReadbacks(*this, ReadsIssued(s), ReadsDone(s));
  const u8* start = s.shadowPtr(&pitch) + RectOffset(*sf, pitch, rect.left, rect.top);
  UploadRegion(*this, SurfaceTexture(d), *sf, LevelOf(d), SliceOf(d), gpu::RegionMake2D(point.x, point.y, w, h), start,
               pitch, 0);
  return D3D_OK;
}

// Uploads each face and level of the destination for which the source has matching bytes. Levels
// without a counterpart are skipped and keep their contents, and the call still succeeds.
HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  std::lock_guard lock(gMutex);
  TexData* s = TexDataOf(source);
  TexData* d = TexDataOf(dest);
  if (!s || !d || !d->texture) return D3DERR_INVALIDCALL;
  // Source bytes are read with the destination's layout, faces and depths.
  if (s->type != d->type || !SameLayout(*s->fmt, *d->fmt)) return D3DERR_INVALIDCALL;
  WaitReadbacks(*this, s->readsIssued, s->readsDone);
  if (!s->cpuOnly()) return D3D_OK;
  const bool volume = d->type == D3DRTYPE_VOLUMETEXTURE;
  for (u32 f = 0; f < d->faces; f++) {
    for (u32 j = 0; j < d->levels; j++) {
      // Chains are aligned at their smallest levels when the source has more. A 512 pixel source
      // with 10 levels and a 128 pixel destination with 8 pair level 0 with source level 2, which
      // is 128 wide. A shorter source pairs level by level until it runs out.
      const u32 sl = s->levels >= d->levels ? j + (s->levels - d->levels) : j;
      if (sl >= s->levels) continue;
      const u32 w = d->levelWidth(j), h = d->levelHeight(j), depth = volume ? d->levelDepth(j) : 1;
      // Sizes must agree exactly, since the pitch and row count below come from the destination's
      // level.
      if (s->levelWidth(sl) != w || s->levelHeight(sl) != h || (volume && s->levelDepth(sl) != depth)) continue;
      const u8* bytes = s->sysmem[s->index(f, sl)].ptr;
      if (!bytes) continue;
      const u32 pitch = LevelPitch(*d->fmt, w);
      // Bytes from one depth slice to the next, needed only for volumes.
      const u64 image = volume ? u64{pitch} * LevelRows(*d->fmt, h) : 0;
      UploadRegion(*this, d->texture, *d->fmt, j, f, gpu::RegionMake3D(0, 0, 0, w, h, depth), bytes, pitch, image);
      if (d->index(f, j) < d->locks.size()) d->locks[d->index(f, j)].hasData = true;
    }
  }
  return D3D_OK;
}

// Encodes a copy into a staging buffer and returns before the bytes exist in the destination. A
// completion handler moves them into its CPU memory later, and the ReadsIssued and ReadsDone
// counters let readers such as UpdateSurface wait for that.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
  std::lock_guard lock(gMutex);
  if (!renderTarget || !dest) return D3DERR_INVALIDCALL;
  SurfaceImpl& r = *static_cast<SurfaceImpl*>(renderTarget);
  SurfaceImpl& d = *static_cast<SurfaceImpl*>(dest);
  u32 pitch = 0;
  u8* memory = d.shadowPtr(&pitch);
  const std::shared_ptr<gpu::Texture>& texture = SurfaceTexture(r);
  if (!memory || !texture) return D3DERR_INVALIDCALL;
  // The copy writes the render target's rows at the destination's pitch: it must hold them in the same layout.
  const FmtInfo* rf = GetFmt(r.desc.Format);
  const FmtInfo* df = GetFmt(d.desc.Format);
  if (!rf || !df || !SameLayout(*rf, *df) || d.desc.Width < r.desc.Width || d.desc.Height < r.desc.Height)
    return D3DERR_INVALIDCALL;

  endPass();
  // With a pitch of 2560 and 480 rows the staging buffer takes 1,228,800 bytes.
  const u64 size = u64{pitch} * LevelRows(*rf, r.desc.Height);
  std::shared_ptr<gpu::Buffer> staging = metalDevice->newBufferWithLength(size, 0);
  if (!staging) return D3DERR_OUTOFVIDEOMEMORY;
  std::shared_ptr<gpu::BlitCommandEncoder> blit = commandBuffer()->blitCommandEncoder();
  blit->copyFromTexture(texture, SliceOf(r), LevelOf(r), {0, 0, 0}, {r.desc.Width, r.desc.Height, 1}, staging, 0,
                        pitch, size);
  blit->endEncoding();
  // Counted before the handler is registered, so the done count cannot run ahead of the issued
  // one.
  ReadsIssued(d).fetch_add(1);
  // The handler holds the surface by plain reference and writes to its memory, so this reference
  // keeps both alive until the Release at its end. The staging buffer is kept by the captured
  // shared pointer.
  d.AddRef();
  cmdBuf->addCompletedHandler([staging, memory, size, &d](gpu::CommandBuffer&) {
    {
      // Bytes and count change under one lock, so a waiter holding it cannot see the count without
      // the data. The notification and the Release, which may destroy the surface, come after the
      // lock is dropped.
      std::lock_guard shadowLock(gShadowMutex);
      std::memcpy(memory, staging->contents(), size);
      ReadsDone(d).fetch_add(1);
    }
    gShadowCv.notify_all();
    d.Release();
  });
  return D3D_OK;
}

// Blocking counterpart of GetRenderTargetData, returning tightly packed rows of four bytes per
// pixel. On failure the outputs are untouched.
bool ReadBackbuffer(IDirect3DDevice9* device, std::vector<u8>* bytes, u32* width, u32* height) {
  Device& dev = *static_cast<Device*>(device);
  std::lock_guard lock(gMutex);
  if (!dev.backBuffer || !dev.backBuffer->texture) return false;
  const std::shared_ptr<gpu::Texture> texture = dev.backBuffer->texture;
  const u32 w = static_cast<u32>(texture->width()), h = static_cast<u32>(texture->height());
  // Computed in 64 bits; 1920x1080 needs 8,294,400 bytes.
  const u64 length = u64{w} * h * 4;
  dev.endPass();
  std::shared_ptr<gpu::Buffer> buffer = dev.metalDevice->newBufferWithLength(length, 0);
  if (!buffer) return false;
  std::shared_ptr<gpu::BlitCommandEncoder> blit = dev.commandBuffer()->blitCommandEncoder();
  blit->copyFromTexture(texture, 0, 0, {0, 0, 0}, {w, h, 1}, buffer, 0, u64{w} * 4, length);
  blit->endEncoding();
  // The buffer holds the image only after the GPU has run the copy, so this must precede the read
  // of its contents.
  dev.flushCommandBuffer(true);
  const u8* data = static_cast<const u8*>(buffer->contents());
  bytes->assign(data, data + length);
  *width = w;
  *height = h;
  return true;
}

}  // namespace d3d9metal
