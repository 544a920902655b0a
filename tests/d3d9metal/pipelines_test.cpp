// Pipelines of the draw state: function and pipeline keys, the disk cache of translated shaders, the vertex
// descriptor and colour attachments, failures kept, and pixels drawn through the device's own pipelines.
#include "d3d9metal/pipelines.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "d3d9metal/common.h"
#include "d3d9metal/msl_emitter.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/vertex_decl.h"
#include "pipeline_kit.h"
#include "tests/fixtures/stderr_lines.h"

namespace renderer_test {
namespace {

namespace gpu = plat::gpu;

constexpr DWORD kSelectArg2 = 3;  // D3DTOP_SELECTARG2

// A triangle covering the whole target in clip space.
std::vector<ColorVertex> FullTarget(D3DCOLOR color) {
  // The long edge runs along x + y = 2 and so touches the corner (1, 1); the whole square from -1
  // to 1 lies inside.
  return {{-1, -1, 0, 1, color}, {-1, 3, 0, 1, color}, {3, -1, 0, 1, color}};
}

// The text expected in a shader's cache file. It depends on linked as well as on the tokens, so
// the caller must pass the same set the device links with, or the comparison fails.
std::string Translation(IUnknown* shader, const std::set<int>& linked) {
  auto* base = dynamic_cast<ShaderBase*>(shader);
  std::string msl, error;
  EXPECT_TRUE(EmitMSL(base->tokens.data(), base->tokens.size(), base->info, linked, "main0", msl, error)) << error;
  return msl;
}

class PipelinesTest : public DrawStateTest {
 protected:
  // One full-target triangle of color over a target cleared to clear; the back buffer's pixel (2, 2).
  std::vector<u8> DrawOver(D3DCOLOR clear, D3DCOLOR color, const std::function<void()>& encoderState = {}) {
    // The clear is recorded before the pass begins, so that the pass starts from the clear colour
    // and the triangle is blended over it.
    SetPendingClears(*device, D3DCLEAR_TARGET, clear, 1.0f, 0);
    device->beginPassIfNeeded();
    auto pipeline = Pipeline();
    // Runs between opening the pass and drawing, since it may set state on device->encoder, which
    // has to exist and has to carry that state before the draw.
    if (encoderState) encoderState();
    const auto vertices = FullTarget(color);
    DrawTriangle(pipeline, vertices.data(), vertices.size() * sizeof(ColorVertex), sizeof(ColorVertex));
    return BackbufferPixel(2, 2);
  }
};

// The width is fixed by leading zeros, which keeps cache file names at one length for small keys
// too.
TEST(PipelineKeys, HexHasSixteenLowerCaseDigits) {
  EXPECT_EQ(Hex(0), "0000000000000000");
  EXPECT_EQ(Hex(0xABCDEF0123456789ull), "abcdef0123456789");
  EXPECT_EQ(Hex(0x1F), "000000000000001f");
}

// Recomputes the keys by hand from the shader hashes and compares them with the device's. Only the
// pixel key takes in the links when a vertex shader is bound; the vertex key then depends on that
// shader alone.
TEST_F(PipelinesTest, KeysOfShadersAndLinks) {
  auto* vs = static_cast<VertexShader*>(BindVS(R"(
    vs_3_0
    dcl_position v0
    dcl_position o0
    dcl_texcoord0 o1
    dcl_color0 o2
    mov o0, v0
    mov o1, v0
    mov o2, v0
  )"));
  auto* ps = static_cast<PixelShader*>(BindPS(R"(
    ps_3_0
    dcl_texcoord3 v0
    dcl_color0 v1
    dcl_texcoord0 v2
    add r0, v0, v1
    add oC0, r0, v2
  )"));
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION)});
  const DrawKeys keys = Keys();
  // The two-letter tag is hashed on top of the shader's own hash, separating the key spaces of the
  // two stages.
  EXPECT_EQ(keys.vertex, Fnv(vs->hash, "vs", 2));
  // COLOR0 and TEXCOORD0 in the pixel shader's order; TEXCOORD3 is written by nothing.
  const std::vector<i32> links = {D3DDECLUSAGE_COLOR * 16, D3DDECLUSAGE_TEXCOORD * 16};
  // A link is usage * 16 + usage index, so COLOR0 is 160 and TEXCOORD0 is 80. drawKeys leaves the
  // list in linkScratch, which still holds the result of the Keys call above.
  EXPECT_EQ(device->linkScratch, links);
  // The 8 bytes are the two 32-bit links. Their order matters to the hash.
  EXPECT_EQ(keys.pixel, Fnv(Fnv(ps->hash, "ps", 2), links.data(), 8));
  PipelineMiss miss;
  EXPECT_TRUE(Pipeline(&miss));
  EXPECT_EQ(miss, PipelineMiss::kNone);

  // The fixed-function vertex stage: keyed by the declaration and the pixel side, linking every pixel input.
  device->SetVertexShader(nullptr);
  auto* decl = static_cast<VertexDecl*>(
      Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT), Element(0, 16, D3DDECLTYPE_D3DCOLOR,
                                                                                   D3DDECLUSAGE_COLOR)}));
  const DrawKeys fixed = Keys();
  // Hashes the tag, then the declaration, then the pixel shader. The last belongs here because the
  // generated vertex function has to write what the pixel shader reads.
  u64 expected = Fnv(kFnvSeed, "ffvs", 4);
  expected = Fnv(expected, &decl->hash, 8);
  expected = Fnv(expected, &ps->hash, 8);
  EXPECT_EQ(fixed.vertex, expected);
  // TEXCOORD3, 5 * 16 + 3 = 83, is in the list this time, since the generated stage supplies each
  // input of this pixel shader.
  EXPECT_EQ(device->linkScratch, (std::vector<i32>{D3DDECLUSAGE_TEXCOORD * 16 + 3, D3DDECLUSAGE_COLOR * 16,
                                                   D3DDECLUSAGE_TEXCOORD * 16}));
  // Without POSITIONT there is neither key nor pipeline.
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION)});
  // Asks the device directly, because Keys would report the missing key as a test failure.
  DrawKeys none;
  EXPECT_FALSE(device->drawKeys(&none));
  EXPECT_FALSE(Pipeline(&miss));
  EXPECT_EQ(miss, PipelineMiss::kNoPositionT);
}

// Applies one change at a time and undoes it. The key must differ from the base and from the keys
// of the other changes, then return to the base, which shows that it follows the current state and
// not the path taken to it.
TEST_F(PipelinesTest, PipelineKeyFollowsTargetsSamplesAndBlendStates) {
  BindColorState();
  const u64 base = Keys().pipeline;
  struct Change {
    const char* name;
    std::function<void()> apply, undo;
  };
  IDirect3DSurface9* half = nullptr;
  IDirect3DSurface9* single = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A16B16G16R16F, D3DMULTISAMPLE_NONE, 0, 0, &half, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_R32F, D3DMULTISAMPLE_NONE, 0, 0, &single, nullptr), D3D_OK);
  std::vector<Change> changes;
  changes.push_back({"target 0 format", [&] { device->SetRenderTarget(0, half); },
                     [&] { device->SetRenderTarget(0, device->backBuffer); }});
  // The index is captured by value: the lambdas run after this loop has ended, when a reference to
  // i would dangle.
  for (DWORD i = 1; i < 4; i++)
    changes.push_back({"another target", [&, i] { device->SetRenderTarget(i, single); },
                       [&, i] { device->SetRenderTarget(i, nullptr); }});
  changes.push_back({"depth format", [&] { device->SetDepthStencilSurface(nullptr); },
                     [&] { device->SetDepthStencilSurface(device->autoDepth); }});
  // Sets the sample count directly on the device. Only keys are computed here, so no pass with
  // four samples is needed.
  changes.push_back({"samples", [&] { device->passSamples = 4; }, [&] { device->passSamples = 1; }});
  // Flipping one bit with XOR is its own inverse, so apply and undo are the same operation on the
  // current value: 15 becomes 11 and then 15 again.
  for (D3DRENDERSTATETYPE state : kBlendStates)
    changes.push_back({"blend state", [&, state] { device->SetRenderState(state, device->rs[state] ^ 0x4); },
                       [&, state] { device->SetRenderState(state, device->rs[state] ^ 0x4); }});
  // Starting with the base, the set catches two changes that lead to one key, such as two states
  // mixed into the hash in a way that confuses them.
  std::set<u64> seen = {base};
  for (size_t i = 0; i < changes.size(); i++) {
    changes[i].apply();
    const u64 key = Keys().pipeline;
    EXPECT_NE(key, base) << changes[i].name << " " << i;
    EXPECT_TRUE(seen.insert(key).second) << changes[i].name << " " << i;
    changes[i].undo();
    EXPECT_EQ(Keys().pipeline, base) << changes[i].name << " " << i;
  }
  // What a pipeline does not depend on.
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // A sampler filter, a viewport and a depth comparison are set together and left in place; the
  // key has to stay at the base through all three.
  const D3DVIEWPORT9 viewport{1, 1, 4, 4, 0.2f, 0.8f};
  device->SetViewport(&viewport);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  EXPECT_EQ(Keys().pipeline, base);
  // By now the undo steps have unbound both surfaces, leaving the creation references to give
  // back.
  half->Release();
  single->Release();
}

// Matches shader inputs to declaration elements by usage and usage index. The first number of an
// input is the attribute slot it fills, so slots need not follow the order of the elements.
TEST_F(PipelinesTest, VertexDescriptorOfADeclaration) {
  const std::vector<D3DVERTEXELEMENT9> elements = {
      Element(0, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION),
      Element(1, 4, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR),
      Element(0, 12, D3DDECLTYPE_UDEC3, D3DDECLUSAGE_TEXCOORD, 0),
      Element(0, 24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0),  // not the first of its usage
  };
  const std::vector<SigEntry> inputs = {{0, D3DDECLUSAGE_POSITION, 0},
                                        {3, D3DDECLUSAGE_COLOR, 0},
                                        {5, D3DDECLUSAGE_TEXCOORD, 0},
                                        {2, D3DDECLUSAGE_TEXCOORD, 1}};
  const gpu::VertexDescriptor d = VertexDescriptorFor(inputs, elements);
  struct Attribute {
    int index;
    gpu::VertexFormat format;
    u64 offset, buffer;
  };
  // Stream s is read from buffer 8 + s, so stream 1 gives 9. TEXCOORD0 takes the element at offset
  // 12, the first of its usage, not the one at 24. TEXCOORD1 has no element and falls back to
  // buffer 30 as a Float4. Slot 1 belongs to no input and stays Invalid.
  for (const Attribute& a : {Attribute{0, gpu::VertexFormat::Float3, 0, 8},
                             Attribute{3, gpu::VertexFormat::UChar4Normalized_BGRA, 4, 9},
                             Attribute{5, gpu::VertexFormat::Float4, 12, 8}, Attribute{2, gpu::VertexFormat::Float4, 0, 30},
                             Attribute{1, gpu::VertexFormat::Invalid, 0, 0}}) {
    EXPECT_EQ(d.attributes[a.index].format, a.format) << a.index;
    EXPECT_EQ(d.attributes[a.index].offset, a.offset) << a.index;
    EXPECT_EQ(d.attributes[a.index].bufferIndex, a.buffer) << a.index;
  }
  for (u64 s : {8, 9}) {
    EXPECT_EQ(d.layouts[s].stride, gpu::BufferLayoutStrideDynamic) << s;
    EXPECT_EQ(d.layouts[s].stepFunction, gpu::VertexStepFunction::PerVertex) << s;
  }
  // Layout 10 would be stream 2, which no element uses, so it is left unset.
  EXPECT_EQ(d.layouts[10].stride, 0u);
  // Stride 0 with a constant step makes each vertex read the same bytes of buffer 30, which is how
  // an input without an element gets one value for the whole draw.
  EXPECT_EQ(d.layouts[30].stride, 0u);
  EXPECT_EQ(d.layouts[30].stepFunction, gpu::VertexStepFunction::Constant);
  EXPECT_EQ(d.layouts[30].stepRate, 0u);

  // Types without a listed counterpart, DEC3N and UNUSED among them, end up as Float4.
  const std::pair<u32, gpu::VertexFormat> formats[] = {
      {D3DDECLTYPE_FLOAT1, gpu::VertexFormat::Float},          {D3DDECLTYPE_FLOAT4, gpu::VertexFormat::Float4},
      {D3DDECLTYPE_UBYTE4, gpu::VertexFormat::UChar4},         {D3DDECLTYPE_SHORT2, gpu::VertexFormat::Short2},
      {D3DDECLTYPE_SHORT4, gpu::VertexFormat::Short4},         {D3DDECLTYPE_UBYTE4N, gpu::VertexFormat::UChar4Normalized},
      {D3DDECLTYPE_SHORT2N, gpu::VertexFormat::Short2Normalized}, {D3DDECLTYPE_SHORT4N, gpu::VertexFormat::Short4Normalized},
      {D3DDECLTYPE_USHORT2N, gpu::VertexFormat::UShort2Normalized},
      {D3DDECLTYPE_USHORT4N, gpu::VertexFormat::UShort4Normalized},
      {D3DDECLTYPE_DEC3N, gpu::VertexFormat::Float4},          {D3DDECLTYPE_FLOAT16_2, gpu::VertexFormat::Half2},
      {D3DDECLTYPE_FLOAT16_4, gpu::VertexFormat::Half4},       {17, gpu::VertexFormat::Float4},
      {D3DDECLTYPE_UNUSED, gpu::VertexFormat::Float4},
  };
  for (const auto& [type, format] : formats) EXPECT_EQ(VertexFormatOf(type), format) << type;
}

// Works on a plain state array, so it needs no draw. The alpha states are filled with values that
// differ from the colour ones, which shows when they are ignored and when they count.
TEST_F(PipelinesTest, ColorAttachmentsMaskAndBlend) {
  u32 rs[256] = {};
  rs[D3DRS_COLORWRITEENABLE] = 0x1;   // red
  rs[D3DRS_COLORWRITEENABLE1] = 0xA;  // green, alpha
  rs[D3DRS_COLORWRITEENABLE2] = 0x4;  // blue
  rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_ALPHABLENDENABLE] = 1;
  rs[D3DRS_SRCBLEND] = D3DBLEND_SRCCOLOR;
  rs[D3DRS_DESTBLEND] = D3DBLEND_INVDESTCOLOR;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_REVSUBTRACT;
  // These three have no effect until SEPARATEALPHABLENDENABLE is set below.
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_BOTHSRCALPHA;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_INVBLENDFACTOR;
  rs[D3DRS_BLENDOPALPHA] = 9;
  // Direct3D numbers the write bits red 1, green 2, blue 4, alpha 8, while Metal runs the other
  // way, so the mask is translated bit by bit: 0xA is 8 + 2, alpha and green.
  const u64 masks[4] = {gpu::ColorWriteMaskRed, gpu::ColorWriteMaskGreen | gpu::ColorWriteMaskAlpha,
                        gpu::ColorWriteMaskBlue, gpu::ColorWriteMaskAll};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(ColorAttachmentFor(gpu::PixelFormat::BGRA8Unorm, rs, i).writeMask, masks[i]) << i;

  // Without separate alpha the colour factors and operation serve alpha too, turned into their
  // alpha forms: SRCCOLOR becomes SourceAlpha and INVDESTCOLOR becomes OneMinusDestinationAlpha.
  auto c = ColorAttachmentFor(gpu::PixelFormat::BGRA8Unorm, rs, 0);
  EXPECT_TRUE(c.blendingEnabled);
  EXPECT_EQ(c.sourceRGBBlendFactor, gpu::BlendFactor::SourceColor);
  EXPECT_EQ(c.destinationRGBBlendFactor, gpu::BlendFactor::OneMinusDestinationColor);
  EXPECT_EQ(c.rgbBlendOperation, gpu::BlendOperation::ReverseSubtract);
  EXPECT_EQ(c.sourceAlphaBlendFactor, gpu::BlendFactor::SourceAlpha);
  EXPECT_EQ(c.destinationAlphaBlendFactor, gpu::BlendFactor::OneMinusDestinationAlpha);
  EXPECT_EQ(c.alphaBlendOperation, gpu::BlendOperation::ReverseSubtract);

  // Now the alpha states apply. BOTHSRCALPHA falls back to One and the operation 9, which is
  // outside the enumeration, falls back to Add; INVBLENDFACTOR maps directly.
  rs[D3DRS_SEPARATEALPHABLENDENABLE] = 1;
  c = ColorAttachmentFor(gpu::PixelFormat::RGBA16Float, rs, 1);
  EXPECT_TRUE(c.blendingEnabled);
  EXPECT_EQ(c.sourceAlphaBlendFactor, gpu::BlendFactor::One);
  EXPECT_EQ(c.destinationAlphaBlendFactor, gpu::BlendFactor::OneMinusBlendColor);
  EXPECT_EQ(c.alphaBlendOperation, gpu::BlendOperation::Add);

  // Blending stays off for the 32-bit float formats even though the state asks for it.
  for (auto format : {gpu::PixelFormat::R32Float, gpu::PixelFormat::RG32Float, gpu::PixelFormat::RGBA32Float})
    EXPECT_FALSE(ColorAttachmentFor(format, rs, 0).blendingEnabled) << static_cast<int>(format);
  // A slot without a target keeps the Invalid format and no blending.
  c = ColorAttachmentFor(gpu::PixelFormat::Invalid, rs, 0);
  EXPECT_EQ(c.pixelFormat, gpu::PixelFormat::Invalid);
  EXPECT_FALSE(c.blendingEnabled);
  rs[D3DRS_ALPHABLENDENABLE] = 0;
  EXPECT_FALSE(ColorAttachmentFor(gpu::PixelFormat::BGRA8Unorm, rs, 0).blendingEnabled);
}

// The four channels have different values, so a swap of any two bytes would show in the pixel. The
// same draw is made with fresh translations and again with functions from the cache.
TEST_F(PipelinesTest, ColourReachesTheTargetInByteOrderFromTranslationAndCache) {
  BindColorState();
  EXPECT_EQ(DrawOver(0xFF000000, 0x80402010), Bgra(0x80402010));
  // A second device takes both functions from the disk cache.
  Open(Params(8, 8));
  BindColorState();
  // The counter is global and other tests move it, so only the difference is compared: one hit for
  // the vertex function and one for the pixel function.
  const u64 hits = gStats.shaderCacheHits.load();
  EXPECT_EQ(DrawOver(0xFF000000, 0x80402010), Bgra(0x80402010));
  EXPECT_EQ(gStats.shaderCacheHits.load(), hits + 2);
}

// Draws one triangle per row and compares the pixel with the row's formula evaluated on the CPU.
// For SRCALPHA/INVSRCALPHA the red byte is 192 * 64/255 + 32 * 191/255, about 72.
TEST_F(PipelinesTest, BlendRows) {
  BindColorState();
  // In B, G, R, A order the target starts as 40 60 20 80 and the source is 10 80 C0 40, in
  // hexadecimal. Some channels are larger in the source and some in the target, so REVSUBTRACT
  // meets both signs and MAX picks from both sides.
  const D3DCOLOR clear = 0x80206040, source = 0x40C08010;
  const float blendFactor[4] = {0.25f, 0.5f, 0.75f, 1.0f};  // R, G, B, A
  using Blend = std::function<float(float s, float d, float sa, float da, float f)>;
  // The formulas take source, destination, their alphas and the blend factor, each from 0 to 1. An
  // empty formula stands for a row without blending, where the source replaces the target.
  struct Row {
    const char* name;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
    Blend color, alpha;
  };
  // MAX has both factors at ZERO and still expects the larger value, since factors do not apply to
  // that operation. REVSUBTRACT clamps at 0 because the target cannot hold negatives: red is 32 -
  // 192, giving 0, while blue is 64 - 16 = 48.
  const Row rows[] = {
      {"SRCALPHA/INVSRCALPHA",
       {{D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}},
       [](float s, float d, float sa, float, float) { return s * sa + d * (1 - sa); },
       [](float s, float d, float sa, float, float) { return s * sa + d * (1 - sa); }},
      {"DESTCOLOR/SRCCOLOR",
       {{D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR}, {D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR}},
       [](float s, float d, float, float, float) { return s * d + d * s; },
       [](float, float, float sa, float da, float) { return sa * da + da * sa; }},
      {"BLENDFACTOR/INVBLENDFACTOR",
       {{D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR}, {D3DRS_DESTBLEND, D3DBLEND_INVBLENDFACTOR}},
       [](float s, float d, float, float, float f) { return s * f + d * (1 - f); },
       [](float s, float d, float, float, float f) { return s * f + d * (1 - f); }},
      {"REVSUBTRACT",
       {{D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ONE}, {D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT}},
       [](float s, float d, float, float, float) { return std::max(0.0f, d - s); },
       [](float s, float d, float, float, float) { return std::max(0.0f, d - s); }},
      {"MAX",
       {{D3DRS_SRCBLEND, D3DBLEND_ZERO}, {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_BLENDOP, D3DBLENDOP_MAX}},
       [](float s, float d, float, float, float) { return std::max(s, d); },
       [](float s, float d, float, float, float) { return std::max(s, d); }},
      {"SEPARATEALPHABLENDENABLE",
       {{D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_SEPARATEALPHABLENDENABLE, 1},
        {D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO},
        {D3DRS_DESTBLENDALPHA, D3DBLEND_ONE}},
       [](float s, float d, float sa, float, float) { return s * sa + d * (1 - sa); },
       [](float, float d, float, float, float) { return d; }},
      {"COLORWRITEENABLE red", {{D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_COLORWRITEENABLE, 1}}, nullptr, nullptr},
      {"COLORWRITEENABLE alpha", {{D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_COLORWRITEENABLE, 8}}, nullptr, nullptr},
  };
  const auto channel = [](D3DCOLOR c, int shift) { return ((c >> shift) & 0xFF) / 255.0f; };
  for (const Row& row : rows) {
    // The rows share one device, so what an earlier row may have changed is reset first. Each row
    // sets its own factors when it blends.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 0);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    for (const auto& [state, value] : row.states) device->SetRenderState(state, value);
    // The blend colour is encoder state, not part of the pipeline, so it is set in the callback
    // once the pass is open.
    const std::vector<u8> pixel = DrawOver(clear, source, [&] {
      device->encoder->setBlendColor(blendFactor[0], blendFactor[1], blendFactor[2], blendFactor[3]);
    });
    // An empty pixel means the position lay outside the back buffer; stopping here avoids indexing
    // it below.
    ASSERT_EQ(pixel.size(), 4u) << row.name;
    const float sa = channel(source, 24), da = channel(clear, 24);
    // B, G, R, A bytes; blend factor channels R, G, B, A.
    const int shifts[4] = {0, 8, 16, 24};
    // Red and blue trade places so that factors[i] belongs to byte i.
    const float factors[4] = {blendFactor[2], blendFactor[1], blendFactor[0], blendFactor[3]};
    const u32 mask = device->rs[D3DRS_COLORWRITEENABLE];
    // The same reordering for the mask, where red is bit 1 and blue is bit 4. With a mask of 1
    // only byte 2 changes and the pixel becomes 40 60 C0 80.
    const bool written[4] = {(mask & 4) != 0, (mask & 2) != 0, (mask & 1) != 0, (mask & 8) != 0};
    for (int i = 0; i < 4; i++) {
      const float s = channel(source, shifts[i]), d = channel(clear, shifts[i]);
      const Blend& blend = i == 3 ? row.alpha : row.color;
      // A masked channel keeps the clear value whatever the blend state says, so the mask is
      // tested before the formula.
      const float expected = !written[i] ? d : blend ? blend(s, d, sa, da, factors[i]) : s;
      // The tolerance lets the GPU round one step differently from the float computation.
      EXPECT_NEAR(pixel[i], std::min(1.0f, expected) * 255.0f, 1.01) << row.name << " byte " << i;
    }
  }
}

// Checks the cache files against the translator's output, then shows that a second device reads
// them instead of translating again.
TEST_F(PipelinesTest, FirstDeviceWritesTheTranslationsSecondTakesThem) {
  BindColorState();
  ASSERT_TRUE(Pipeline());
  const DrawKeys keys = Keys();
  // The vertex shader's outputs are the linked set for both stages, which is why the two
  // Translation calls share it.
  const std::set<int> linked = LinkedKeys(static_cast<VertexShader*>(vs_)->info.outputs);
  std::vector<std::string> names = {Hex(keys.vertex) + ".msl", Hex(keys.pixel) + ".msl"};
  // Sorted to match CacheFiles; which of the two keys is smaller depends on the hashes.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(CacheFiles(), names);
  EXPECT_EQ(read_file(CachePath(keys.vertex)), Translation(vs_, linked));
  EXPECT_EQ(read_file(CachePath(keys.pixel)), Translation(ps_, linked));

  // A compiling file that differs by blank lines is taken as it stands.
  const std::string padded = "\n\n" + read_file(CachePath(keys.pixel)) + "\n\n";
  write_file(CachePath(keys.pixel), padded);
  Open(Params(8, 8));
  BindColorState();
  // The cache holds source text, not compiled code, so a hit saves the translation but both
  // functions are still compiled.
  const u64 hits = gStats.shaderCacheHits.load(), compiles = gStats.shaderCompiles.load();
  EXPECT_TRUE(Pipeline());
  EXPECT_EQ(gStats.shaderCacheHits.load(), hits + 2);
  EXPECT_EQ(gStats.shaderCompiles.load(), compiles + 2);
  // The padding is still there, which shows that the file was read and not written again.
  EXPECT_EQ(read_file(CachePath(keys.pixel)), padded);
  EXPECT_EQ(CacheFiles(), names);
}

// With no shader bound, both functions are generated, the vertex one from the declaration and the
// pixel one from the texture stages. They use the same files and counters as translated shaders.
TEST_F(PipelinesTest, FixedFunctionSourcesGoThroughTheCache) {
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT), Element(0, 16, D3DDECLTYPE_D3DCOLOR,
                                                                               D3DDECLUSAGE_COLOR)});
  // With the default second argument stage 0 yields the diffuse colour, so no texture has to be
  // bound.
  device->SetTextureStageState(0, D3DTSS_COLOROP, kSelectArg2);
  ASSERT_TRUE(Pipeline());
  const DrawKeys keys = Keys();
  ShaderInfo vertexInfo;
  vertexInfo.isVS = true;
  // The generated vertex function numbers its inputs in the order of the declaration's elements.
  vertexInfo.inputs = {{0, D3DDECLUSAGE_POSITIONT, 0}, {1, D3DDECLUSAGE_COLOR, 0}};
  // ffPixel was filled by the Pipeline call above, so it has to be read after it. Its inputs
  // decide both what the vertex function writes and what the pixel function may read.
  const std::set<int> linked = LinkedKeys(device->ffPixel.inputs);
  EXPECT_EQ(read_file(CachePath(keys.vertex)), EmitPretransformedVS(vertexInfo.inputs, device->ffPixel.inputs, "main0"));
  EXPECT_EQ(read_file(CachePath(keys.pixel)), EmitFFPS(device->ffStages, device->ffPixel, linked, "main0"));

  Open(Params(8, 8));
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT), Element(0, 16, D3DDECLTYPE_D3DCOLOR,
                                                                               D3DDECLUSAGE_COLOR)});
  // Stage state belongs to the device and not to the cache; without it the new device would
  // compute a different pixel key and miss.
  device->SetTextureStageState(0, D3DTSS_COLOROP, kSelectArg2);
  const u64 hits = gStats.shaderCacheHits.load();
  EXPECT_TRUE(Pipeline());
  EXPECT_EQ(gStats.shaderCacheHits.load(), hits + 2);
}

// Creating the shader succeeds and its key exists; the unsupported instruction only shows when a
// pipeline first needs the translation. The failure is then remembered under the function's key.
TEST_F(PipelinesTest, TranslationFailureWarnsOnceAndIsNotRetried) {
  BindVS(R"(
    vs_3_0
    dcl_position v0
    dcl_position o0
    m4x4 o0, v0, c37
  )");
  BindPS(kColorPS);
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION)});
  const DrawKeys keys = Keys();
  const u64 created = gStats.pipelinesCreated.load();
  PipelineMiss miss = PipelineMiss::kNone;
  const auto lines = stderr_lines([&] { EXPECT_FALSE(Pipeline(&miss)); });
  // 20 is the opcode number of m4x4 in the token stream.
  EXPECT_EQ(lines, std::vector<std::string>{"[d3d9metal] shader translate failed (vs): unsupported opcode 20"});
  EXPECT_EQ(miss, PipelineMiss::kFailed);
  EXPECT_TRUE(device->failedFunctions.count(keys.vertex));
  EXPECT_EQ(gStats.pipelinesCreated.load(), created);  // a missing function makes no attempt
  // The pixel function was translated and cached although its partner failed; the failed vertex
  // function left no file.
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{Hex(keys.pixel) + ".msl"});

  // Another pipeline of the same vertex function does not look again, not even at a cache file now there.
  write_file(CachePath(keys.vertex), Translation(BindVS(kColorVS), {}));
  // Binding the same text again gives the same tokens and so the same function key, which is
  // already marked as failed. Its cache file now holds a text that would compile, so a retry would
  // succeed and be noticed.
  device->SetVertexShader(nullptr);
  BindVS(R"(
    vs_3_0
    dcl_position v0
    dcl_position o0
    m4x4 o0, v0, c37
  )");
  // Changes the pipeline key but not the function keys. Otherwise the request could be answered by
  // the failure stored for the first pipeline and would not test the function's own mark.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  const auto again = stderr_lines([&] { EXPECT_FALSE(Pipeline(&miss)); });
  EXPECT_TRUE(again.empty());
  EXPECT_EQ(gStats.pipelinesCreated.load(), created);
}

// A bad cache file is neither replaced by a new translation nor deleted: the function counts as
// failed on this device and the file stays as it was.
TEST_F(PipelinesTest, ACacheFileThatDoesNotCompileFailsItsKeyAndStays) {
  BindVS(kColorVS);
  BindPS(R"(
    ps_3_0
    dcl_color0 v0
    def c0, 0.5, 0.25, 0.125, 1
    mul oC0, v0, c0
  )");
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION)});
  // The keys depend on the shaders alone, so the file name is known before anything is compiled.
  // The file has to be there before the first Pipeline call, which is when the cache is looked at.
  const DrawKeys keys = Keys();
  write_file(CachePath(keys.pixel), "this is no shader\n");
  const auto lines = stderr_lines([&] { EXPECT_FALSE(Pipeline()); });
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is compared, because the rest is the Metal compiler's own message.
  EXPECT_EQ(lines[0].rfind("[d3d9metal] MSL compile failed (ps): ", 0), 0u) << lines[0];
  EXPECT_TRUE(device->failedFunctions.count(keys.pixel));
  EXPECT_EQ(read_file(CachePath(keys.pixel)), "this is no shader\n");
}

// Both functions compile here, and the failure comes when they are joined. The device then stores
// a null pipeline under the key, so later draws with this state fail at once.
TEST_F(PipelinesTest, APipelineThatCannotBeMadeIsKeptAsNil) {
  BindVS(kColorVS);
  BindPS(R"(
    ps_3_0
    dcl_color0 v0
    def c0, 0.75, 0.25, 0.125, 1
    mul oC0, v0, c0
  )");
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION)});
  // In the text below u5_7 means usage 5, index 7, which is TEXCOORD7. kColorVS writes only a
  // position and COLOR0, so the mismatch appears at pipeline creation and not at compilation.
  const DrawKeys keys = Keys();
  // The cached pixel function reads a varying the vertex function does not write.
  write_file(CachePath(keys.pixel), std::string(kMslPrelude) + R"(struct FIn {
  float4 pos [[position]];
  float4 u5_7 [[user(u5_7)]];
};
struct FOut { float4 c0 [[color(0)]]; };
fragment FOut main0(FIn in [[stage_in]], constant PSU &U [[buffer(0)]]) {
  FOut out;
  out.c0 = in.u5_7;
  return out;
}
)");
  const u64 created = gStats.pipelinesCreated.load();
  PipelineMiss miss = PipelineMiss::kNone;
  u64 key = 0;
  const auto lines = stderr_lines([&] { EXPECT_FALSE(Pipeline(&miss, &key)); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[d3d9metal] PSO creation failed: ", 0), 0u) << lines[0];
  EXPECT_EQ(miss, PipelineMiss::kFailed);
  EXPECT_EQ(key, keys.pipeline);
  // The counter goes up for the attempt although it failed, unlike the case of a missing function,
  // where no attempt is made.
  EXPECT_EQ(gStats.pipelinesCreated.load(), created + 1);
  // Looked up with count first, because operator[] would insert a null entry itself and make the
  // next check pass for the wrong reason.
  ASSERT_TRUE(device->pipelines.count(key));
  EXPECT_FALSE(device->pipelines[key]);
  // The second request gets the stored null: no new message and no further attempt, but still the
  // reason kFailed.
  EXPECT_TRUE(stderr_lines([&] { EXPECT_FALSE(Pipeline(&miss)); }).empty());
  EXPECT_EQ(miss, PipelineMiss::kFailed);
  EXPECT_EQ(gStats.pipelinesCreated.load(), created + 1);
}

// Under a file-size limit below the text's size the cache write fails: the pipeline is still made and neither
// the file nor a temporary one is left. Without the limit the next device writes the whole file.
TEST_F(PipelinesTest, AFailedCacheWriteLeavesNoFile) {
  // This style runs the death test in a newly started process instead of a bare fork, which
  // matters because Metal's threads and connections do not survive a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BindColorState();
  const std::set<int> linked = LinkedKeys(static_cast<VertexShader*>(vs_)->info.outputs);
  const std::string vertexText = Translation(vs_, linked), pixelText = Translation(ps_, linked);
  // The limit is one byte under the shorter text, so neither file can be written whole. SIGXFSZ is
  // ignored, since by default it would kill the process before the write could return its error.
  // Exit code 3 means the limit was not set, 1 no pipeline, 2 a file left behind and 0 success.
  // _Exit skips destructors, so the child removes its cache folder by hand, and the lowered limit
  // ends with the child.
  EXPECT_EXIT(
      {
        const rlim_t limit = std::min(vertexText.size(), pixelText.size()) - 1;
        rlimit r{};
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = limit;
        signal(SIGXFSZ, SIG_IGN);
        int code = setrlimit(RLIMIT_FSIZE, &r) != 0 ? 3 : !Pipeline() ? 1 : !CacheFiles().empty() ? 2 : 0;
        std::error_code ec;
        std::filesystem::remove_all(cache.path, ec);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
  // This process has not asked for a pipeline yet, so its folder must still be empty before the
  // unlimited write is tested.
  EXPECT_TRUE(CacheFiles().empty());
  ASSERT_TRUE(Pipeline());
  const DrawKeys keys = Keys();
  EXPECT_EQ(read_file(CachePath(keys.vertex)), vertexText);
  EXPECT_EQ(read_file(CachePath(keys.pixel)), pixelText);
  // Exactly the two functions' files: a leftover temporary file would make the count larger.
  EXPECT_EQ(CacheFiles().size(), 2u);
}

}  // namespace
}  // namespace renderer_test
