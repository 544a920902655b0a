// The device's pipelines: shader functions from memory, the disk cache or translation, and render pipelines of
// the bound shaders, declaration, targets and blend states.
#include "d3d9metal/pipelines.h"

#include <cinttypes>
#include <cstdio>
#include <set>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/fixed_function.h"
#include "d3d9metal/msl_emitter.h"
#include "d3d9metal/passes.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/vertex_decl.h"
#include "plat/files.h"
#include "plat/time.h"

namespace d3d9metal {

namespace gpu = plat::gpu;

namespace {

// The 16 streams take buffers 8 to 23, so none can land on buffer 30, which feeds the inputs that
// no element supplies.
constexpr u64 kZeroBufferIndex = 30;
constexpr u64 kFirstStreamBuffer = 8;
constexpr u32 kStreams = 16;

// Blend factors by D3DBLEND for the colour channels and for alpha (which reads alpha where colour reads colour).
gpu::BlendFactor ColorFactor(u32 blend) {
  switch (blend) {
    case D3DBLEND_ZERO: return gpu::BlendFactor::Zero;
    case D3DBLEND_SRCCOLOR: return gpu::BlendFactor::SourceColor;
    case D3DBLEND_INVSRCCOLOR: return gpu::BlendFactor::OneMinusSourceColor;
    case D3DBLEND_SRCALPHA: return gpu::BlendFactor::SourceAlpha;
    case D3DBLEND_INVSRCALPHA: return gpu::BlendFactor::OneMinusSourceAlpha;
    case D3DBLEND_DESTALPHA: return gpu::BlendFactor::DestinationAlpha;
    case D3DBLEND_INVDESTALPHA: return gpu::BlendFactor::OneMinusDestinationAlpha;
    case D3DBLEND_DESTCOLOR: return gpu::BlendFactor::DestinationColor;
    case D3DBLEND_INVDESTCOLOR: return gpu::BlendFactor::OneMinusDestinationColor;
    case D3DBLEND_SRCALPHASAT: return gpu::BlendFactor::SourceAlphaSaturated;
    case D3DBLEND_BLENDFACTOR: return gpu::BlendFactor::BlendColor;
    case D3DBLEND_INVBLENDFACTOR: return gpu::BlendFactor::OneMinusBlendColor;
    default: return gpu::BlendFactor::One;  // ONE, BOTHSRCALPHA, BOTHINVSRCALPHA and unknown values
  }
}

gpu::BlendFactor AlphaFactor(u32 blend) {
  switch (blend) {
    case D3DBLEND_SRCCOLOR: return gpu::BlendFactor::SourceAlpha;
    case D3DBLEND_INVSRCCOLOR: return gpu::BlendFactor::OneMinusSourceAlpha;
    case D3DBLEND_DESTCOLOR: return gpu::BlendFactor::DestinationAlpha;
    case D3DBLEND_INVDESTCOLOR: return gpu::BlendFactor::OneMinusDestinationAlpha;
    // The remaining factors need no alpha variant, so they share the colour table and its fallback
    // to One.
    default: return ColorFactor(blend);
  }
}

// D3DBLENDOP 2-5 are Metal's operations 1-4; anything else adds.
gpu::BlendOperation Operation(u32 op) {
  // The range test comes before the cast: 0 never reaches op - 1, where it would wrap, and
  // D3DBLENDOP_MAX (5) becomes operation 4.
  return op >= D3DBLENDOP_SUBTRACT && op <= D3DBLENDOP_MAX ? gpu::BlendOperation(op - 1) : gpu::BlendOperation::Add;
}

// Targets with these 32-bit float formats are drawn unblended, whatever D3DRS_ALPHABLENDENABLE
// says; ColorAttachmentFor still applies their write mask.
bool NeverBlends(gpu::PixelFormat format) {
  return format == gpu::PixelFormat::R32Float || format == gpu::PixelFormat::RG32Float ||
         format == gpu::PixelFormat::RGBA32Float;
}

// A null surface and a surface without a texture both give Invalid, so the key and the descriptor
// treat either as an unbound target.
gpu::PixelFormat FormatOf(SurfaceImpl* surface) {
  if (!surface) return gpu::PixelFormat::Invalid;
  const std::shared_ptr<gpu::Texture>& texture = SurfaceTexture(*surface);
  return texture ? texture->pixelFormat() : gpu::PixelFormat::Invalid;
}

}  // namespace

// The 16 digits and the terminator fill text exactly. Zero padding keeps cache file names at one
// length: 255 gives 00000000000000ff.
std::string Hex(u64 value) {
  char text[17];
  snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// Vertex and pixel functions share one map and one cache folder, so the tag keeps keys made from
// equal hashes apart.
u64 VertexFunctionKey(u64 shaderHash) { return Fnv(shaderHash, "vs", 2); }

// The pixel side is mixed in because this stage is generated to output exactly the inputs of the
// pixel stage it is paired with.
u64 FixedVertexFunctionKey(u64 declHash, u64 pixelSideHash) {
  u64 key = Fnv(kFnvSeed, "ffvs", 4);
  key = Feed(key, declHash);
  key = Feed(key, pixelSideHash);
  return key;
}

// The links belong in the key because the same pixel shader is emitted differently depending on
// what the vertex stage writes. If it reads texture coordinate 0 (5 * 16 = 80) and colour 0 (10 *
// 16 = 160) and only the colour is written, links is {160}.
u64 PixelFunctionKey(u64 pixelSideHash, bool shader, const std::vector<i32>& links) {
  const u64 key = Fnv(pixelSideHash, shader ? "ps" : "fp", 2);
  return Fnv(key, links.data(), links.size() * sizeof(i32));
}

// Holds everything the vertex stage writes, while LinkList keeps only what the pixel stage also
// reads. The emitters get this set; the keys get that list.
std::set<int> LinkedKeys(const std::vector<SigEntry>& written) {
  std::set<int> linked;
  for (const SigEntry& out : written) linked.insert(LinkKey(out.usage, out.usageIndex));
  return linked;
}

// An output the pixel stage doesn't read leaves the list unchanged, so vertex shaders that differ
// only there share one pixel function. The break adds a pixel input once even if two outputs carry
// its key.
void LinkList(const std::vector<SigEntry>& pixelInputs, const std::vector<SigEntry>& written, std::vector<i32>& links) {
  links.clear();
  for (const SigEntry& in : pixelInputs) {
    const i32 key = LinkKey(in.usage, in.usageIndex);
    for (const SigEntry& out : written) {
      if (LinkKey(out.usage, out.usageIndex) != key) continue;
      links.push_back(key);
      break;
    }
  }
}

// Feeding member by member keeps the struct's tail padding out of the hash: 13 u32 values follow
// the 8 u64 ones, which leaves 4 bytes with no defined content.
u64 PipelineKey(const PipelineKeyParts& parts) {
  u64 key = kFnvSeed;
  key = Feed(key, parts.vertexKey);
  key = Feed(key, parts.pixelKey);
  key = Feed(key, parts.declHash);
  key = Feed(key, parts.colorFormats);
  key = Feed(key, parts.depthFormat);
  key = Feed(key, parts.samples);
  key = Feed(key, parts.blend);
  return key;
}

// The table is indexed by the D3DDECLTYPE value, so its order must not change. D3DDECLTYPE_UNUSED
// is 17 and takes the fallback.
gpu::VertexFormat VertexFormatOf(u32 declType) {
  static constexpr gpu::VertexFormat kFormats[17] = {
      gpu::VertexFormat::Float,           gpu::VertexFormat::Float2,
      gpu::VertexFormat::Float3,          gpu::VertexFormat::Float4,
      gpu::VertexFormat::UChar4Normalized_BGRA, gpu::VertexFormat::UChar4,
      gpu::VertexFormat::Short2,          gpu::VertexFormat::Short4,
      gpu::VertexFormat::UChar4Normalized, gpu::VertexFormat::Short2Normalized,
      gpu::VertexFormat::Short4Normalized, gpu::VertexFormat::UShort2Normalized,
      gpu::VertexFormat::UShort4Normalized, gpu::VertexFormat::Float4,  // UDEC3
      gpu::VertexFormat::Float4,  // DEC3N
      gpu::VertexFormat::Half2,           gpu::VertexFormat::Half4,
  };
  return declType < 17 ? kFormats[declType] : gpu::VertexFormat::Float4;
}

// For example, an input in register 2 whose element is a FLOAT2 at offset 12 of stream 1 becomes
// attribute 2: Float2, offset 12, buffer 9.
gpu::VertexDescriptor VertexDescriptorFor(const std::vector<SigEntry>& inputs,
                                          const std::vector<D3DVERTEXELEMENT9>& elements) {
  gpu::VertexDescriptor d;
  for (const SigEntry& in : inputs) {
    if (in.reg < 0 || in.reg >= gpu::kMaxVertexAttributes) continue;  // no such attribute; the compile refuses it
    gpu::VertexAttributeDescriptor& attribute = d.attributes[in.reg];
    // Set first and replaced when an element matches, so an input the declaration lacks still has
    // a valid source.
    attribute = {gpu::VertexFormat::Float4, 0, kZeroBufferIndex};
    for (const D3DVERTEXELEMENT9& e : elements) {
      // Direct3D 9 has 16 streams; an element of another stream is never bound.
      if (e.Usage != in.usage || e.UsageIndex != in.usageIndex || e.Stream >= kStreams) continue;
      attribute = {VertexFormatOf(e.Type), e.Offset, kFirstStreamBuffer + e.Stream};
      gpu::VertexBufferLayoutDescriptor& layout = d.layouts[kFirstStreamBuffer + e.Stream];
      // The stride is supplied when the buffer is bound, so a change of stream stride needs no new
      // pipeline and is absent from the key.
      layout.stride = gpu::BufferLayoutStrideDynamic;
      layout.stepFunction = gpu::VertexStepFunction::PerVertex;
      break;
    }
  }
  // Constant stepping with stride 0 makes every vertex read the same bytes, so a small buffer is
  // enough for a draw of any length.
  d.layouts[kZeroBufferIndex] = {0, gpu::VertexStepFunction::Constant, 0};
  return d;
}

gpu::RenderPipelineColorAttachmentDescriptor ColorAttachmentFor(gpu::PixelFormat format, const u32* rs, int index) {
  gpu::RenderPipelineColorAttachmentDescriptor c;
  c.pixelFormat = format;
  if (format == gpu::PixelFormat::Invalid) return c;
  // The mask states aren't contiguous: target 0 uses D3DRS_COLORWRITEENABLE, while targets 1 to 3
  // count up from D3DRS_COLORWRITEENABLE1.
  const u32 mask = rs[index == 0 ? D3DRS_COLORWRITEENABLE : D3DRS_COLORWRITEENABLE1 + index - 1];
  // Direct3D's red, green, blue, alpha bits 1, 2, 4, 8 are Metal's 8, 4, 2, 1.
  c.writeMask = (mask & 1) << 3 | (mask & 2) << 1 | (mask & 4) >> 1 | (mask & 8) >> 3;
  // The write mask is set before this return because it applies to unblended targets too.
  if (!rs[D3DRS_ALPHABLENDENABLE] || NeverBlends(format)) return c;
  c.blendingEnabled = true;
  c.sourceRGBBlendFactor = ColorFactor(rs[D3DRS_SRCBLEND]);
  c.destinationRGBBlendFactor = ColorFactor(rs[D3DRS_DESTBLEND]);
  c.rgbBlendOperation = Operation(rs[D3DRS_BLENDOP]);
  const bool separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
  // Without separate alpha blending the colour states serve alpha as well, but through
  // AlphaFactor, so D3DBLEND_SRCCOLOR turns into SourceAlpha here.
  c.sourceAlphaBlendFactor = AlphaFactor(rs[separate ? D3DRS_SRCBLENDALPHA : D3DRS_SRCBLEND]);
  c.destinationAlphaBlendFactor = AlphaFactor(rs[separate ? D3DRS_DESTBLENDALPHA : D3DRS_DESTBLEND]);
  c.alphaBlendOperation = Operation(rs[separate ? D3DRS_BLENDOPALPHA : D3DRS_BLENDOP]);
  return c;
}

// Looks in memory, then on disk, and only then takes readyMade or translates the tokens. Sources
// found on disk are used without comparison, so the key must cover everything the generated text
// depends on. Returns null on failure.
std::shared_ptr<gpu::Function> Device::getFunction(u64 key, const char* name, const u32* tokens, size_t count,
                                                   const ShaderInfo& info, const std::set<int>& linked,
                                                   const std::string* readyMade) {
  if (auto found = functions.find(key); found != functions.end()) return found->second;
  // A key that failed once is not tried again, which spares every later draw the translation and
  // compile.
  if (failedFunctions.count(key)) return nullptr;
  const std::string path = gCacheDir.empty() ? std::string() : gCacheDir + "/msl/" + Hex(key) + ".msl";
  // A missing, unreadable or empty file reads as an empty string and counts as a miss.
  std::string source = path.empty() ? std::string() : plat::read_file(path).value_or(std::string());
  if (!source.empty()) {
    gStats.shaderCacheHits.fetch_add(1, std::memory_order_relaxed);
  } else {
    std::string error;
    if (readyMade) {
      source = *readyMade;
    } else if (!EmitMSL(tokens, count, info, linked, "main0", source, error)) {
      WarnOnce(("emit" + Hex(key)).c_str(), "shader translate failed (%s): %s", name, error.c_str());
      failedFunctions.insert(key);
      return nullptr;
    }
    if (!path.empty()) plat::replace_file(path, source, 0644, false);  // a failed write only costs a miss
  }
  std::shared_ptr<gpu::Error> error;
  std::shared_ptr<gpu::Library> library = metalDevice->newLibraryWithSource(source, gpu::CompileOptions{}, &error);
  std::shared_ptr<gpu::Function> function = library ? library->newFunctionWithName("main0") : nullptr;
  if (!function) {
    WarnOnce(("compile" + Hex(key)).c_str(), "MSL compile failed (%s): %s", name,
             error ? error->localizedDescription().c_str() : "no function main0");
    failedFunctions.insert(key);
    return nullptr;
  }
  // Counts sources compiled into functions, including those read from the disk cache.
  gStats.shaderCompiles.fetch_add(1, std::memory_order_relaxed);
  functions.emplace(key, function);
  return function;
}

// Builds the keys from the bound state alone, without compiling, so it is cheap enough for a
// lookup. A declaration must be bound. Returns false, leaving keys untouched, when there is no
// vertex shader and the declaration has no POSITIONT element.
bool Device::drawKeys(DrawKeys* keys) {
  const u64 pixelSide = ps ? ps->hash : ffPixel.hash;
  const std::vector<SigEntry>& pixelInputs = ps ? ps->info.inputs : ffPixel.inputs;
  PipelineKeyParts parts;
  if (vs) {
    parts.vertexKey = VertexFunctionKey(vs->hash);
    LinkList(pixelInputs, vs->info.outputs, linkScratch);
  } else {
    bool positionT = false;
    for (const D3DVERTEXELEMENT9& e : decl->elements) positionT |= e.Usage == D3DDECLUSAGE_POSITIONT;
    if (!positionT) return false;
    parts.vertexKey = FixedVertexFunctionKey(decl->hash, pixelSide);
    // The generated vertex stage writes whatever the pixel stage reads, so passing the inputs as
    // both lists links all of them.
    LinkList(pixelInputs, pixelInputs, linkScratch);
  }
  // linkScratch must be filled by one of the branches above before this.
  parts.pixelKey = PixelFunctionKey(pixelSide, ps != nullptr, linkScratch);
  parts.declHash = decl->hash;
  for (int i = 0; i < kRenderTargets; i++) parts.colorFormats[i] = static_cast<u64>(FormatOf(renderTargets[i]));
  parts.depthFormat = static_cast<u64>(FormatOf(depthStencil));
  parts.samples = passSamples;
  for (int i = 0; i < 12; i++) parts.blend[i] = rs[kBlendStates[i]];
  *keys = {parts.vertexKey, parts.pixelKey, PipelineKey(parts)};
  return true;
}

// Finds the pipeline by key or builds it from the same state drawKeys hashed. State added to the
// descriptor must also enter the key, or draws would get a pipeline made for other settings.
std::shared_ptr<gpu::RenderPipelineState> Device::pipelineFor(PipelineMiss* miss, u64* key) {
  DrawKeys keys;
  if (!drawKeys(&keys)) {
    *miss = PipelineMiss::kNoPositionT;
    return nullptr;
  }
  *key = keys.pipeline;
  // A stored null is a remembered failure, reported as kFailed without building again.
  if (auto found = pipelines.find(keys.pipeline); found != pipelines.end()) {
    *miss = found->second ? PipelineMiss::kNone : PipelineMiss::kFailed;
    return found->second;
  }
  const u64 start = plat::mono_ns();
  const ShaderInfo& pixelInfo = ps ? ps->info : ffPixel;
  ShaderInfo fixedVertex;
  if (!vs) {
    fixedVertex.isVS = true;
    // The element's position in the declaration serves as its register, so element i feeds
    // attribute i.
    for (size_t i = 0; i < decl->elements.size(); i++)
      fixedVertex.inputs.push_back({static_cast<i32>(i), decl->elements[i].Usage, decl->elements[i].UsageIndex});
    fixedVertex.outputs = pixelInfo.inputs;
  }
  const ShaderInfo& vertexInfo = vs ? vs->info : fixedVertex;
  const std::set<int> linked = LinkedKeys(vertexInfo.outputs);

  std::shared_ptr<gpu::Function> vertexFunction, pixelFunction;
  if (vs) {
    vertexFunction = getFunction(keys.vertex, "vs", vs->tokens.data(), vs->tokens.size(), vs->info, linked, nullptr);
  } else {
    const std::string source = EmitPretransformedVS(fixedVertex.inputs, pixelInfo.inputs, "main0");
    vertexFunction = getFunction(keys.vertex, "ffvs", nullptr, 0, fixedVertex, linked, &source);
  }
  if (ps) {
    pixelFunction = getFunction(keys.pixel, "ps", ps->tokens.data(), ps->tokens.size(), ps->info, linked, nullptr);
  } else {
    const std::string source = EmitFFPS(ffStages, ffPixel, linked, "main0");
    pixelFunction = getFunction(keys.pixel, "fp", nullptr, 0, ffPixel, linked, &source);
  }

  std::shared_ptr<gpu::RenderPipelineState> pipeline;
  // If either function is missing, pipeline stays null and is stored that way below.
  if (vertexFunction && pixelFunction) {
    gpu::RenderPipelineDescriptor d;
    d.vertexFunction = vertexFunction;
    d.fragmentFunction = pixelFunction;
    d.rasterSampleCount = passSamples;
    d.vertexDescriptor = VertexDescriptorFor(vertexInfo.inputs, decl->elements);
    for (int i = 0; i < kRenderTargets; i++)
      d.colorAttachments[i] = ColorAttachmentFor(FormatOf(renderTargets[i]), rs, i);
    if (depthStencil) d.depthAttachmentPixelFormat = d.stencilAttachmentPixelFormat = FormatOf(depthStencil);
    std::shared_ptr<gpu::Error> error;
    pipeline = metalDevice->newRenderPipelineStateWithDescriptor(d, &error);
    if (!pipeline)
      WarnOnce(("pso" + Hex(keys.pipeline)).c_str(), "PSO creation failed: %s",
               error ? error->localizedDescription().c_str() : "");
    gStats.pipelinesCreated.fetch_add(1, std::memory_order_relaxed);
  }
  // Failures are stored too, so a state that can't be built costs one attempt.
  pipelines.emplace(keys.pipeline, pipeline);
  // The time covers translation and function compiles as well as pipeline creation; lookups that
  // hit return earlier and add nothing.
  gStats.pipelineSeconds.fetch_add(static_cast<double>(plat::mono_ns() - start) * 1e-9, std::memory_order_relaxed);
  *miss = pipeline ? PipelineMiss::kNone : PipelineMiss::kFailed;
  return pipeline;
}

}  // namespace d3d9metal
