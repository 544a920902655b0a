// The draw calls: the state a draw needs, applied where it changed (pipeline, depth-stencil and raster state,
// uniform blocks, textures, samplers and vertex buffers), and the four draw methods with triangle fans as index
// lists and user-pointer vertices in upload memory.
#include "d3d9metal/draws.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "d3d9metal/buffers.h"
#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/pipelines.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/texture.h"
#include "d3d9metal/vertex_decl.h"

namespace d3d9metal {

namespace gpu = plat::gpu;

// Turns a Direct3D draw call into encoder commands, bringing the encoder up to date with the
// device's state first. A draw method validates its arguments, then prepareDraw makes sure a pass
// is open and works through the dirty bits, and only after it returns true is a draw encoded.
// User-pointer draws copy their vertices to upload memory and point gUP at the copy, which
// bindVertexBuffers uses in place of stream 0 until endUserPointerDraw clears it. The draw methods
// hold gMutex throughout, which also protects gUP. A draw that cannot be made is reported through
// Unsup and dropped, while the application still gets D3D_OK.
const UserVertices* gUP = nullptr;

namespace {

// Stream s is bound at vertex buffer index 8 + s, so the 16 streams take 8 to 23 and stay clear of
// the vertex uniforms at index 0.
constexpr u64 kFirstStreamBuffer = 8;
constexpr u32 kStreams = 16;
// Upload copies come from the 4 GB guest address space; a larger size is a count that cannot be met.
constexpr u64 kMaxUpload = 0xFFFFFFFF;

// The uniform blocks as the translated functions declare them (VSU and PSU).
struct VertexUniforms {
  float c[256][4];
  i32 i[16][4];
  u32 b[16];
  float misc[4];
};
// Agrees with VertexUniforms up to misc and adds the mip biases at byte 4432. The layout is shared
// with shader code, so a field cannot move on one side only.
struct PixelUniforms {
  float c[256][4];
  i32 i[16][4];
  u32 b[16];
  float misc[4];
  // Holds the raw 32 bits of each D3DSAMP_MIPMAPLODBIAS value, copied without conversion.
  u32 lodb[16];
};
// 256 x 16 + 16 x 16 + 16 x 4 + 16 = 4432 bytes, and 16 more words make 4496. Padding or a changed
// field breaks the build here instead of shifting the constants a shader reads.
static_assert(sizeof(VertexUniforms) == 4432 && sizeof(PixelUniforms) == 4496);

// Separate from gMutex, so LastUnsupported can be called without waiting for a draw to finish.
std::mutex gUnsupportedMutex;
std::string gLastUnsupported;

// The primitive of a D3DPRIMITIVETYPE and the vertices (indices for fans: 3n) of n primitives; false for
// other types.
bool PrimitiveOf(u32 type, u64 n, gpu::PrimitiveType* primitive, u64* count) {
  // The count is 64 bits wide, so 3 x n cannot wrap for a 32-bit n. Five triangles need 15
  // vertices as a list and 7 as a strip.
  switch (type) {
    case D3DPT_POINTLIST: *primitive = gpu::PrimitiveType::Point, *count = n; return true;
    case D3DPT_LINELIST: *primitive = gpu::PrimitiveType::Line, *count = 2 * n; return true;
    case D3DPT_LINESTRIP: *primitive = gpu::PrimitiveType::LineStrip, *count = n + 1; return true;
    case D3DPT_TRIANGLELIST: *primitive = gpu::PrimitiveType::Triangle, *count = 3 * n; return true;
    case D3DPT_TRIANGLESTRIP: *primitive = gpu::PrimitiveType::TriangleStrip, *count = n + 2; return true;
    case D3DPT_TRIANGLEFAN: *primitive = gpu::PrimitiveType::Triangle, *count = 3 * n; return true;
    default: return false;
  }
}

// Vertices a draw of n primitives reads: a fan's n + 2, else the primitive count.
u64 VertexCount(u32 type, u64 n) {
  gpu::PrimitiveType primitive;
  u64 count = 0;
  PrimitiveOf(type, n, &primitive, &count);
  // A fan of 3 triangles touches 5 vertices although PrimitiveOf reports 9 indices for it. For an
  // unknown type the count stays 0.
  return type == D3DPT_TRIANGLEFAN ? n + 2 : count;
}

// a x b, saturated.
u64 Product(u64 a, u64 b) {
  u64 p;
  // An overflow becomes the largest u64, which UploadOf refuses, and so cannot wrap to a small
  // size that the later copy would overrun.
  return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

// Upload memory from the frame's arena (or a buffer of its own); cpu is null when it cannot be had.
struct Upload {
  std::shared_ptr<gpu::Buffer> buffer;
  u64 offset = 0;
  void* cpu = nullptr;
};
Upload UploadOf(Device& device, u64 length) {
  Upload upload;
  // A length above the limit skips the allocation and leaves cpu null, the same result callers see
  // when memory runs out.
  if (length <= kMaxUpload) device.arenaAlloc(length, &upload.buffer, &upload.offset, &upload.cpu);
  return upload;
}

// Index i of 16- or 32-bit indices.
u32 IndexAt(const u8* indices, u64 size, u64 i) {
  // The size is 4 or 2, and anything but 4 is read as 16-bit. memcpy is used because a caller's
  // index pointer need not be aligned.
  if (size == 4) {
    u32 v;
    std::memcpy(&v, indices + 4 * i, 4);
    return v;
  }
  u16 v;
  std::memcpy(&v, indices + 2 * i, 2);
  return v;
}

}  // namespace

// Counts a dropped draw and keeps its reason as the latest one, replacing the reason before it.
void Unsup(const char* reason, const std::string& detail) {
  gStats.unsupportedDraws.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(gUnsupportedMutex);
  gLastUnsupported = detail.empty() ? reason : std::string(reason) + ": " + detail;
}

std::string LastUnsupported() {
  std::lock_guard lock(gUnsupportedMutex);
  return gLastUnsupported;
}

// Picks the texture for a sampler row by the kind the shader declares: 3 is a cube, 4 a volume,
// any other value 2D.
std::shared_ptr<gpu::Texture> Device::textureFor(u32 slot, i32 samplerType, bool srgb) {
  const D3DRESOURCETYPE wanted = samplerType == 3   ? D3DRTYPE_CUBETEXTURE
                                 : samplerType == 4 ? D3DRTYPE_VOLUMETEXTURE
                                                    : D3DRTYPE_TEXTURE;
  const TexData* data = TexDataOf(textures[slot]);
  // An empty slot, a texture without GPU storage and one of the wrong kind all get a dummy of the
  // declared kind, so the shader's sampler has a matching texture bound.
  if (!data || !data->texture || data->type != wanted) return dummyFor(wanted);
  // A texture that has no sRGB view is sampled through its plain one even when sRGB was requested.
  return srgb && data->srgbView ? data->srgbView : data->texture;
}

void Device::applyRasterState() {
  const u32 cull = rs[D3DRS_CULLMODE];
  // Clockwise triangles count as front faces, so D3DCULL_CW removes the front ones and D3DCULL_CCW
  // the back ones.
  encoder->setCullMode(cull == D3DCULL_NONE ? gpu::CullMode::None
                       : cull == D3DCULL_CW ? gpu::CullMode::Front
                                            : gpu::CullMode::Back);
  encoder->setTriangleFillMode(rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? gpu::TriangleFillMode::Lines
                                                                       : gpu::TriangleFillMode::Fill);
  // The target's size: render target 0, else the depth surface, else the first other target, else 1x1.
  i64 width = 1, height = 1;
  SurfaceImpl* sized = renderTargets[0] ? renderTargets[0] : depthStencil;
  for (int i = 1; !sized && i < kRenderTargets; i++) sized = renderTargets[i];
  if (sized) width = sized->desc.Width, height = sized->desc.Height;
  // With the scissor test off the rectangle still has to be set to the full target, or one from an
  // earlier draw would stay in force.
  gpu::ScissorRect rect{0, 0, static_cast<u64>(width), static_cast<u64>(height)};
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    // Clamped to the target; a rectangle outside it becomes an empty one.
    const i64 left = std::clamp<i64>(scissor.left, 0, width), top = std::clamp<i64>(scissor.top, 0, height);
    // Using left and top as lower bounds makes an inverted rectangle empty instead of negative. On
    // a target 640 wide, 600 to 700 becomes 600 to 640, width 40, and 700 to 800 becomes 640 to
    // 640, width 0.
    const i64 right = std::clamp<i64>(scissor.right, left, width), bottom = std::clamp<i64>(scissor.bottom, top, height);
    rect = {static_cast<u64>(left), static_cast<u64>(top), static_cast<u64>(right - left),
            static_cast<u64>(bottom - top)};
  }
  encoder->setScissorRect(rect);
  float blend[4];
  ColorFloats(rs[D3DRS_BLENDFACTOR], blend);
  encoder->setBlendColor(blend[0], blend[1], blend[2], blend[3]);
}

// Fills a fresh block for each change instead of rewriting the last one, which draws already
// encoded may still have to read.
bool Device::writeVertexUniforms() {
  const Upload block = UploadOf(*this, sizeof(VertexUniforms));
  if (!block.cpu) return false;
  auto* u = static_cast<VertexUniforms*>(block.cpu);
  // Copies only as many registers as the shader reports using, limited to 0 to 256; without a
  // vertex shader all 256 are copied.
  const size_t registers = std::clamp<i32>(vs ? vs->info.floatConstCount : 256, 0, 256);
  std::memcpy(u->c, vsF, registers * sizeof vsF[0]);
  std::memcpy(u->i, vsI, sizeof vsI);
  std::memcpy(u->b, vsB, sizeof vsB);
  // The maximum with 1 avoids a division by zero for an empty viewport. A width of 1280 gives
  // 0.00078125.
  u->misc[0] = 1.0f / static_cast<float>(std::max<DWORD>(1, viewport.Width));
  u->misc[1] = 1.0f / static_cast<float>(std::max<DWORD>(1, viewport.Height));
  u->misc[2] = u->misc[3] = 0;
  encoder->setVertexBuffer(block.buffer, block.offset, 0);
  return true;
}

bool Device::writePixelUniforms() {
  const Upload block = UploadOf(*this, sizeof(PixelUniforms));
  if (!block.cpu) return false;
  auto* u = static_cast<PixelUniforms*>(block.cpu);
  const size_t registers = std::clamp<i32>(ps ? ps->info.floatConstCount : ffPixel.floatConstCount, 0, 256);
  std::memcpy(u->c, psF, registers * sizeof psF[0]);
  // Has to follow the copy above: without a pixel shader, register 0 carries the texture factor in
  // place of the application's constant.
  if (!ps) ColorFloats(rs[D3DRS_TEXTUREFACTOR], u->c[0]);
  std::memcpy(u->i, psI, sizeof psI);
  std::memcpy(u->b, psB, sizeof psB);
  // Comparison functions are numbered from 1, which leaves 0 free to mean that the alpha test is
  // off.
  u->misc[0] = rs[D3DRS_ALPHATESTENABLE] ? static_cast<float>(rs[D3DRS_ALPHAFUNC]) : 0.0f;
  // Only the low byte counts as the reference, so 0x180 is passed as 128.
  u->misc[1] = static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF);
  u->misc[2] = u->misc[3] = 0;
  for (int s = 0; s < 16; s++) u->lodb[s] = ss[s][D3DSAMP_MIPMAPLODBIAS];
  encoder->setFragmentBuffer(block.buffer, block.offset, 0);
  return true;
}

// Binds what the current shaders declare and skips the rest. Pixel slots are compared with what is
// already bound to save encoder calls; the four vertex slots are set each time.
void Device::bindTextures() {
  const ShaderInfo& pixel = ps ? ps->info : ffPixel;
  for (u32 i = 0; i < 16; i++) {
    // Type 0 means the shader does not declare this sampler, so whatever is bound there can stay.
    if (pixel.samplerTypes[i] == 0) continue;
    // The sRGB choice belongs to the sampler state and not to the texture, so it is made at each
    // binding.
    std::shared_ptr<gpu::Texture> texture = textureFor(i, pixel.samplerTypes[i], ss[i][D3DSAMP_SRGBTEXTURE] != 0);
    if (texture != boundTextures[i]) {
      encoder->setFragmentTexture(texture, i);
      boundTextures[i] = std::move(texture);
    }
    std::shared_ptr<gpu::SamplerState> sampler = samplerFor(i);
    if (sampler != boundSamplers[i]) {
      encoder->setFragmentSamplerState(sampler, i);
      boundSamplers[i] = std::move(sampler);
    }
  }
  if (!vs) return;
  for (u32 k = 0; k < 4; k++) {
    if (vs->info.samplerTypes[k] == 0) continue;
    // Vertex textures live in rows 16 to 19 but bind to slots 0 to 3, and they are read without
    // the sRGB view.
    encoder->setVertexTexture(textureFor(16 + k, vs->info.samplerTypes[k], false), k);
    encoder->setVertexSamplerState(samplerFor(16 + k), k);
  }
}

// Walks the declaration's elements and not the streams, so a stream that no element uses is not
// bound. Several elements may name one stream; the tests below keep it from being bound more than
// once.
void Device::bindVertexBuffers() {
  bool userBound = false;
  for (const D3DVERTEXELEMENT9& e : decl->elements) {
    const u32 s = e.Stream;
    if (s >= kStreams) continue;  // never read: no attribute takes an element of such a stream
    if (s == 0 && gUP) {
      if (!userBound) encoder->setVertexBuffer(gUP->buffer, gUP->offset, gUP->stride, kFirstStreamBuffer);
      userBound = true;
      // Forgets the cached stream 0, because index 8 now holds user memory and a later match with
      // the old buffer would wrongly skip its binding.
      boundBuffers[0] = nullptr;
      continue;
    }
    const Stream& stream = streams[s];
    if (!stream.vb) continue;
    const std::shared_ptr<gpu::Buffer>& buffer = stream.vb->buffer;
    if (buffer == boundBuffers[s] && stream.offset == boundOffsets[s] && stream.stride == boundStrides[s]) continue;
    // A stride under 4, including 0, is passed as 4. The cache keeps the unraised stride, so the
    // comparison above still recognizes it.
    encoder->setVertexBuffer(buffer, stream.offset, std::max<u32>(stream.stride, 4), kFirstStreamBuffer + s);
    boundBuffers[s] = buffer;
    boundOffsets[s] = stream.offset;
    boundStrides[s] = stream.stride;
  }
}

// Makes the encoder match the device's state and returns whether a draw may follow. Each bit is
// cleared only after its group has been applied, so when a step fails its bit stays set and the
// next draw tries again.
bool Device::prepareDraw() {
  if (ps && !ps->ok) {
    Unsup("pixel shader failed to parse", ps->info.error);
    return false;
  }
  // Has to come before the uniforms and textures, which take their constant count and sampler
  // types from ffPixel when no pixel shader is bound.
  if (!ps) BuildFFPixel(tss, ffStages, ffPixel);
  // bindVertexBuffers reads the declaration's elements without a null check, so a draw without one
  // has to end here.
  if (!decl) {
    Unsup("no vertex declaration (SetFVF-only draws unsupported)", "");
    return false;
  }
  if (vs && !vs->ok) {
    Unsup("vertex shader failed to parse", vs->info.error);
    return false;
  }
  // Comes before the bits are tested because everything below writes to the encoder; if it is
  // still null, no pass could be opened.
  beginPassIfNeeded();
  if (!encoder) {
    Unsup("no render target / depth attachment bound", "");
    return false;
  }
  if (dirty & kDirtyPipeline) {
    PipelineMiss miss = PipelineMiss::kNone;
    u64 key = 0;
    std::shared_ptr<gpu::RenderPipelineState> pipeline = pipelineFor(&miss, &key);
    if (miss == PipelineMiss::kNoPositionT) {
      Unsup("fixed-function vertex pipeline (no VS, decl without POSITIONT)", "");
      return false;
    }
    if (!pipeline) {
      Unsup("pipeline creation failed (shader translate/compile or PSO error; see earlier [d3d9metal] lines)",
            Hex(key));
      return false;
    }
    // A changed state can lead back to the pipeline already bound, and then no encoder call is
    // made.
    if (pipeline != boundPipeline) encoder->setRenderPipelineState(pipeline);
    boundPipeline = std::move(pipeline);
    dirty &= ~kDirtyPipeline;
  }
  // Covers a clear pipeline bit with nothing bound; encoding a draw then would have no pipeline to
  // run.
  if (!boundPipeline) return false;
  if (dirty & kDirtyDepthStencil) {
    std::shared_ptr<gpu::DepthStencilState> state = depthStateFor();
    if (state != boundDepthState) encoder->setDepthStencilState(state);
    boundDepthState = std::move(state);
    dirty &= ~kDirtyDepthStencil;
  }
  // The reference value has no dirty bit and is compared here instead. Only its low 8 bits reach
  // the encoder.
  if (static_cast<i32>(rs[D3DRS_STENCILREF]) != boundStencilRef) {
    encoder->setStencilReferenceValue(rs[D3DRS_STENCILREF] & 0xFF);
    boundStencilRef = static_cast<i32>(rs[D3DRS_STENCILREF]);
  }
  if (dirty & kDirtyRaster) {
    applyRasterState();
    dirty &= ~kDirtyRaster;
  }
  if (dirty & kDirtyViewport) {
    encoder->setViewport({static_cast<double>(viewport.X), static_cast<double>(viewport.Y),
                          static_cast<double>(viewport.Width), static_cast<double>(viewport.Height), viewport.MinZ,
                          viewport.MaxZ});
    dirty &= ~kDirtyViewport;
  }
  if (dirty & kDirtyVertexUniforms) {
    if (!writeVertexUniforms()) {
      Unsup("no upload memory for the uniforms", "");
      return false;
    }
    dirty &= ~kDirtyVertexUniforms;
  }
  if (dirty & kDirtyPixelUniforms) {
    if (!writePixelUniforms()) {
      Unsup("no upload memory for the uniforms", "");
      return false;
    }
    dirty &= ~kDirtyPixelUniforms;
  }
  if (dirty & kDirtyTextures) {
    bindTextures();
    dirty &= ~kDirtyTextures;
  }
  if (dirty & kDirtyVertexBuffers) {
    bindVertexBuffers();
    dirty &= ~kDirtyVertexBuffers;
  }
  return true;
}

// Writes a fan as separate triangles that share its first vertex: n = 2 without indices gives 0,
// 1, 2, 0, 2, 3. Requires n of at least 1 and, when indices are given, n + 2 readable ones.
// Returns false, with nothing drawn, if the list gets no memory.
bool Device::drawFan(u64 n, const u8* indices, u64 indexSize, i64 baseVertex) {
  // Three 32-bit indices per triangle take 12 bytes, so up to 357913941 triangles stay within the
  // upload limit.
  const Upload upload = UploadOf(*this, 12 * n);
  if (!upload.cpu) return false;
  auto* list = static_cast<u32*>(upload.cpu);
  const auto at = [&](u64 i) { return indices ? IndexAt(indices, indexSize, i) : static_cast<u32>(i); };
  const u32 first = at(0);
  for (u64 k = 0; k < n; k++) {
    list[3 * k] = first;
    list[3 * k + 1] = at(k + 1);
    list[3 * k + 2] = at(k + 2);
  }
  // baseVertex is added to each index by the GPU, so a non-indexed fan that starts at vertex 100
  // can use a list counting from 0.
  encoder->drawIndexedPrimitives(gpu::PrimitiveType::Triangle, 3 * n, gpu::IndexType::UInt32, upload.buffer,
                                 upload.offset, 1, baseVertex, 0);
  gStats.draws.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Ends a user-pointer draw on success and failure alike. gUP points at a local of the calling
// method and must be null before that method returns.
void Device::endUserPointerDraw() {
  gUP = nullptr;
  dirty |= kDirtyVertexBuffers;
  // With the dirty bit, this makes the next ordinary draw bind stream 0 again in place of the user
  // memory.
  boundBuffers[0] = nullptr;
  Stream& stream = streams[0];
  if (!stream.vb) return;
  // Direct3D leaves stream 0 unset after a user-pointer draw, so the device gives up its reference
  // and resets the stream.
  stream.vb->Release();
  stream = Stream{};
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  std::lock_guard lock(gMutex);
  gpu::PrimitiveType primitive;
  u64 count = 0;
  if (!PrimitiveOf(PrimitiveType, PrimitiveCount, &primitive, &count)) {
    WarnOnce("prim", "unsupported primitive type %d", PrimitiveType);
    return D3D_OK;
  }
  if (PrimitiveType == D3DPT_TRIANGLEFAN) {
    // The order matters: a fan of no triangles must not reach drawFan, and prepareDraw reports its
    // own failures, so the message here is only for missing index memory.
    if (PrimitiveCount > 0 && prepareDraw() && !drawFan(PrimitiveCount, nullptr, 0, StartVertex))
      Unsup("no upload memory for the fan's indices", "");
    return D3D_OK;
  }
  // State is applied even for a draw of no primitives; only the encoder's draw call is left out.
  if (!prepareDraw() || PrimitiveCount == 0) return D3D_OK;
  encoder->drawPrimitives(primitive, StartVertex, count);
  gStats.draws.fetch_add(1, std::memory_order_relaxed);
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT, UINT,
                                     UINT startIndex, UINT primCount) {
  std::lock_guard lock(gMutex);
  if (!indices) return D3D_OK;
  gpu::PrimitiveType primitive;
  u64 count = 0;
  if (!PrimitiveOf(PrimitiveType, primCount, &primitive, &count)) {
    WarnOnce("prim", "unsupported primitive type %d", PrimitiveType);
    return D3D_OK;
  }
  const bool fan = PrimitiveType == D3DPT_TRIANGLEFAN;
  if (fan && primCount == 0) return D3D_OK;
  const u64 size = indices->format == D3DFMT_INDEX32 ? 4 : 2;
  // Every index read, on the CPU for a fan, lies inside the buffer.
  const u64 read = fan ? u64{primCount} + 2 : count;
  // The sum is taken in 64 bits so that a large start cannot wrap past the test. Start 6 with 6
  // indices of 2 bytes needs 24 bytes.
  if ((u64{startIndex} + read) * size > indices->length || !indices->buffer) {
    Unsup("indices past the end of the index buffer", std::to_string(startIndex) + "+" + std::to_string(read));
    return D3D_OK;
  }
  if (!prepareDraw()) return D3D_OK;
  if (fan) {
    // The fan is expanded on the CPU, so the start offset goes into the pointer and drawFan counts
    // from 0.
    const u8* storage = static_cast<const u8*>(indices->buffer->contents()) + startIndex * size;
    if (!drawFan(primCount, storage, size, BaseVertexIndex)) Unsup("no upload memory for the fan's indices", "");
    return D3D_OK;
  }
  if (primCount == 0) return D3D_OK;
  encoder->drawIndexedPrimitives(primitive, count, size == 4 ? gpu::IndexType::UInt32 : gpu::IndexType::UInt16,
                                 indices->buffer, startIndex * size, 1, BaseVertexIndex, 0);
  gStats.draws.fetch_add(1, std::memory_order_relaxed);
  return D3D_OK;
}

// Draws from the caller's memory, which is copied before the call returns because the GPU reads it
// later. An unknown primitive type returns before stream 0 is touched.
HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                                UINT VertexStreamZeroStride) {
  std::lock_guard lock(gMutex);
  gpu::PrimitiveType primitive;
  u64 count = 0;
  if (!PrimitiveOf(PrimitiveType, PrimitiveCount, &primitive, &count)) return D3D_OK;
  // A fan of 3 triangles with stride 16 copies 5 x 16 = 80 bytes.
  const u64 bytes = Product(VertexCount(PrimitiveType, PrimitiveCount), VertexStreamZeroStride);
  const Upload copy = pVertexStreamZeroData ? UploadOf(*this, bytes) : Upload{};
  const UserVertices vertices{copy.buffer, copy.offset, VertexStreamZeroStride};
  if (!copy.cpu) {
    Unsup("user-pointer vertices cannot be had", pVertexStreamZeroData ? std::to_string(bytes) : "null");
  } else {
    std::memcpy(copy.cpu, pVertexStreamZeroData, bytes);
    gUP = &vertices;
    // Needed even if stream 0 was up to date, since bindVertexBuffers has to run to see gUP.
    dirty |= kDirtyVertexBuffers;
    if (PrimitiveType == D3DPT_TRIANGLEFAN) {
      if (PrimitiveCount > 0 && prepareDraw() && !drawFan(PrimitiveCount, nullptr, 0, 0))
        Unsup("no upload memory for the fan's indices", "");
    } else if (prepareDraw() && PrimitiveCount > 0) {
      encoder->drawPrimitives(primitive, 0, count);
      gStats.draws.fetch_add(1, std::memory_order_relaxed);
    }
  }
  endUserPointerDraw();
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                       UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                       const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
  std::lock_guard lock(gMutex);
  gpu::PrimitiveType primitive;
  u64 count = 0;
  if (!PrimitiveOf(PrimitiveType, PrimitiveCount, &primitive, &count)) return D3D_OK;
  // Indices count from the start of the caller's array, so the vertices below MinVertexIndex are
  // copied too: 10 + 20 vertices of 16 bytes make 480.
  const u64 bytes = Product(VertexStreamZeroStride, u64{MinVertexIndex} + NumVertices);
  const u64 size = IndexDataFormat == D3DFMT_INDEX32 ? 4 : 2;
  const Upload copy = pVertexStreamZeroData && pIndexData ? UploadOf(*this, bytes) : Upload{};
  const UserVertices vertices{copy.buffer, copy.offset, VertexStreamZeroStride};
  if (!copy.cpu) {
    Unsup("user-pointer vertices cannot be had", pVertexStreamZeroData && pIndexData ? std::to_string(bytes) : "null");
  } else {
    std::memcpy(copy.cpu, pVertexStreamZeroData, bytes);
    gUP = &vertices;
    dirty |= kDirtyVertexBuffers;
    const auto* caller = static_cast<const u8*>(pIndexData);
    if (PrimitiveType == D3DPT_TRIANGLEFAN) {
      // The caller's indices are read directly here, because drawFan writes its own expanded list
      // to upload memory.
      if (PrimitiveCount > 0 && prepareDraw() && !drawFan(PrimitiveCount, caller, size, 0))
        Unsup("no upload memory for the fan's indices", "");
    } else if (prepareDraw() && PrimitiveCount > 0) {
      // Taken only after prepareDraw succeeds, so a refused draw uses no index memory.
      const Upload list = UploadOf(*this, count * size);
      if (!list.cpu) {
        Unsup("user-pointer indices cannot be had", std::to_string(count * size));
      } else {
        std::memcpy(list.cpu, caller, count * size);
        encoder->drawIndexedPrimitives(primitive, count, size == 4 ? gpu::IndexType::UInt32 : gpu::IndexType::UInt16,
                                       list.buffer, list.offset, 1, 0, 0);
        gStats.draws.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  endUserPointerDraw();
  // Direct3D also leaves the index buffer unset after this call, so the device's reference is
  // given back and the next indexed draw needs SetIndices first.
  if (indices) indices->Release();
  indices = nullptr;
  return D3D_OK;
}

}  // namespace d3d9metal
