// Pipelines, states and draws through the layer's own calls, read back from BGRA8 targets.
#include <cstring>

#include "gpu_fixture.h"

namespace gpu_test {
namespace {

// Positions in clip space and a BGRA colour per vertex; the fragment writes the colour.
const char kSource[] = R"(#include <metal_stdlib>
using namespace metal;
struct VIn {
  float2 pos [[attribute(0)]];
  float4 colour [[attribute(1)]];
};
struct VOut {
  float4 pos [[position]];
  float4 colour [[user(colour)]];
};
vertex VOut vs(VIn in [[stage_in]]) {
  VOut out;
  out.pos = float4(in.pos, 0.5, 1.0);
  out.colour = in.colour;
  return out;
}
struct FIn {
  float4 pos [[position]];
  float4 colour [[user(colour)]];
};
fragment float4 fs(FIn in [[stage_in]]) {
  return in.colour;
}
struct StrayIn {
  float4 pos [[position]];
  float4 other [[user(other)]];
};
fragment float4 stray(StrayIn in [[stage_in]]) {
  return in.other;
}
struct Tint { float4 colour; };
fragment float4 tinted(FIn in [[stage_in]], constant Tint &t [[buffer(0)]]) {
  return t.colour;
}
struct TexIn {
  float4 pos [[position]];
};
fragment float4 textured(TexIn in [[stage_in]], texture2d<float> t [[texture(0)]], sampler s [[sampler(0)]]) {
  return t.sample(s, float2(-0.3, 0.5));
}
)";

// Twelve bytes without padding: the position at offset 0 and the colour at offset 8. descriptor()
// declares the same offsets and takes its stride from sizeof, so a field added or moved here needs
// a matching change there.
struct Vertex {
  float x, y;
  uint8_t bgra[4];
};

// Side of the target in pixels, so one pixel spans 2 / 8 = 0.25 in clip space. With row 0 at the
// top, pixel (x, y) has its centre at -1 + 0.25 * (x + 0.5) across and 1 - 0.25 * (y + 0.5) up.
// The pixels checked in the tests are chosen from this, so a new size moves them.
constexpr uint32_t kSize = 8;

// SetUp compiles kSource and makes the target for each test; descriptor() and pipeline() build on
// that library, vertices() fills a buffer, draw() records a pass and waits, and pixel() reads the
// result. draw() and pixel() look at target when they are called, so a test can put another
// texture there first.
class GpuDrawTest : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    std::shared_ptr<Error> error;
    library = device->newLibraryWithSource(kSource, CompileOptions{}, &error);
    // A fatal failure in SetUp keeps the test body from running, so the tests use library
    // unchecked.
    ASSERT_TRUE(library) << (error ? error->localizedDescription() : "");
    target = texture(PixelFormat::BGRA8Unorm, kSize, kSize, 1, TextureUsageRenderTarget | TextureUsageShaderRead);
    ASSERT_TRUE(target);
  }

  // The baseline that tests copy and alter: vs with the named fragment function, one BGRA8 colour
  // attachment and no depth or stencil format. Vertices come from buffer index 8, so a draw with
  // it has to bind them there.
  RenderPipelineDescriptor descriptor(const char* fragment = "fs") {
    RenderPipelineDescriptor d;
    d.vertexFunction = library->newFunctionWithName("vs");
    d.fragmentFunction = library->newFunctionWithName(fragment);
    // Format, byte offset, buffer index. In the colour's entry the two 8s are unrelated: the first
    // is its offset within Vertex, the second the buffer index.
    d.vertexDescriptor.attributes[0] = {VertexFormat::Float2, 0, 8};
    d.vertexDescriptor.attributes[1] = {VertexFormat::UChar4Normalized_BGRA, 8, 8};
    d.vertexDescriptor.layouts[8].stride = sizeof(Vertex);
    d.colorAttachments[0].pixelFormat = PixelFormat::BGRA8Unorm;
    return d;
  }
  // A failed build is reported with the layer's message but does not end the test, since a fatal
  // assertion cannot be used in a function that returns a value. The caller then gets null.
  std::shared_ptr<RenderPipelineState> pipeline(const RenderPipelineDescriptor& d) {
    std::shared_ptr<Error> error;
    auto p = device->newRenderPipelineStateWithDescriptor(d, &error);
    EXPECT_TRUE(p) << (error ? error->localizedDescription() : "");
    return p;
  }
  // The buffer is exactly as long as the data. BadDrawsAreRefusedAndThePassGoesOn relies on that:
  // one vertex too many is already past the end.
  std::shared_ptr<Buffer> vertices(const std::vector<Vertex>& v) {
    auto b = device->newBufferWithLength(v.size() * sizeof(Vertex), 0);
    std::memcpy(b->contents(), v.data(), v.size() * sizeof(Vertex));
    return b;
  }
  // A pass on target cleared to black, the encoder handed to encode, run and waited for.
  template <class F>
  void draw(F encode, std::shared_ptr<Buffer> visibility = nullptr) {
    // The clear makes each call independent of the last: a pixel that nothing covers reads {0, 0,
    // 0, 0}, whatever an earlier pass left there.
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = LoadAction::Clear;
    pass.colorAttachments[0].clearColor = {0, 0, 0, 0};
    pass.visibilityResultBuffer = std::move(visibility);
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    // A fatal failure returns from draw() alone, so the calling test still goes on to its own
    // checks.
    ASSERT_TRUE(encoder);
    encode(*encoder);
    // Encoding has to end before the commit, and the wait has to come before the return, because
    // callers read the target or the visibility buffer straight afterwards.
    encoder->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }
  // BGRA bytes of pixel (x, y) from the top left.
  std::array<uint8_t, 4> pixel(uint32_t x, uint32_t y) {
    // Fetches the whole image to look at one pixel. Rows are 8 * 4 = 32 bytes, so pixel (2, 1)
    // starts at byte (1 * 8 + 2) * 4 = 40. This holds for a target kSize wide with four bytes a
    // pixel; tests that replace target with another size or format read their results another way.
    std::vector<uint8_t> bytes = copy_out(target, kSize * 4);
    std::array<uint8_t, 4> p;
    std::memcpy(p.data(), &bytes[(y * kSize + x) * 4], 4);
    return p;
  }

  std::shared_ptr<Library> library;
  std::shared_ptr<Texture> target;
};

// A quad over the whole target as two triangles, clockwise on screen, in one colour.
std::vector<Vertex> quad(std::array<uint8_t, 4> bgra, float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1) {
  // Clip space y grows upwards, so y1 is the top edge. Both triangles share the diagonal from top
  // right to bottom left: for a full quad on the 8x8 target, pixels with x + y below 7 lie in the
  // first triangle and those above 7 in the second.
  auto v = [&](float x, float y) { return Vertex{x, y, {bgra[0], bgra[1], bgra[2], bgra[3]}}; };
  return {v(x0, y1), v(x1, y1), v(x0, y0), v(x1, y1), v(x1, y0), v(x0, y0)};
}

using Pixel = std::array<uint8_t, 4>;

TEST_F(GpuDrawTest, TriangleFromAVertexBufferWithABgraColour) {
  // Upper-left half of the target: the triangle (-1,1) (1,1) (-1,-1).
  auto buffer = vertices({{-1, 1, {10, 20, 30, 40}}, {1, 1, {10, 20, 30, 40}}, {-1, -1, {10, 20, 30, 40}}});
  auto p = pipeline(descriptor());
  draw([&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(p);
    e.setVertexBuffer(buffer, 0, 8);
    e.drawPrimitives(PrimitiveType::Triangle, 0, 3);
    // One command for each of the three calls above, counted while the encoder is still open.
    EXPECT_EQ(test_hooks::recorded_commands(e), 3u);
  });
  EXPECT_EQ(pixel(1, 1), (Pixel{10, 20, 30, 40}));
  // The opposite corner lies outside the triangle and keeps the clear colour.
  EXPECT_EQ(pixel(kSize - 1, kSize - 1), (Pixel{0, 0, 0, 0}));
}

TEST_F(GpuDrawTest, CullingWithClockwiseFrontFaces) {
  auto buffer = vertices(quad({0, 0, 255, 255}));
  auto p = pipeline(descriptor());
  // The quad is clockwise on screen, so it is a front face under Clockwise and a back face under
  // CounterClockwise. Culling Back therefore keeps it in the first case and removes it in the
  // third, while None keeps even a back face in the last.
  for (const auto& [winding, cull, drawn] :
       {std::tuple{Winding::Clockwise, CullMode::Back, true}, std::tuple{Winding::Clockwise, CullMode::Front, false},
        std::tuple{Winding::CounterClockwise, CullMode::Back, false},
        std::tuple{Winding::CounterClockwise, CullMode::None, true}}) {
    draw([&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(p);
      e.setFrontFacingWinding(winding);
      e.setCullMode(cull);
      e.setVertexBuffer(buffer, 0, 8);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
    });
    EXPECT_EQ(pixel(3, 3), drawn ? (Pixel{0, 0, 255, 255}) : (Pixel{0, 0, 0, 0}))
        << static_cast<int>(winding) << " " << static_cast<int>(cull);
  }
}

TEST_F(GpuDrawTest, ScissorAndViewport) {
  auto buffer = vertices(quad({255, 0, 0, 255}));
  auto p = pipeline(descriptor());
  draw([&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(p);
    // Origin, then size: columns 2 to 4 and rows 1 to 2. The checks take the first and last pixel
    // inside, then the nearest column to the right and the nearest row below.
    e.setScissorRect({2, 1, 3, 2});
    e.setVertexBuffer(buffer, 0, 8);
    e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
  });
  EXPECT_EQ(pixel(2, 1), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel(4, 2), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel(5, 2), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(pixel(2, 3), (Pixel{0, 0, 0, 0}));
  // A second encoder must start without the scissor of the first: pixels (4, 0) and (7, 3),
  // expected to be filled below, both lie outside that rectangle.
  draw([&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(p);
    // Origin (4, 0), size 4x4, depth range 0 to 1. The same full quad now shrinks into columns 4
    // to 7 and rows 0 to 3, the top right quarter.
    e.setViewport({4, 0, 4, 4, 0, 1});
    e.setVertexBuffer(buffer, 0, 8);
    e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
  });
  EXPECT_EQ(pixel(4, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel(7, 3), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel(3, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(pixel(4, 4), (Pixel{0, 0, 0, 0}));
}

TEST_F(GpuDrawTest, BlendFactorsOperationsAndWriteMasks) {
  // Destination (clear) 0.5 grey, alpha 0.5; source from the uniform colour.
  struct Case {
    BlendFactor source, destination;
    BlendOperation operation;
    uint64_t mask;
    Pixel expected;  // BGRA
  };
  // Bound as the Tint block, so it is in shader order, while the expected pixels are in BGRA
  // order: opaque output of it alone reads {64, 128, 255, 128}.
  const float src[4] = {1.0f, 0.5f, 0.25f, 0.5f};  // RGBA
  // Traced for blue, source 0.25 and destination 128/255: One and One add to 64 + 128 = 192;
  // source alpha 0.5 gives 0.125 + 0.251 = 0.376, or 96; ReverseSubtract is destination minus
  // source, 128 - 64 = 64. Red adds up past 1 and clamps to 255, and reverse subtracted it falls
  // below 0 and clamps to 0. Max ignores the factors. In the last case blue and green are masked
  // out and keep the destination's 128.
  const Case cases[] = {
      {BlendFactor::One, BlendFactor::Zero, BlendOperation::Add, ColorWriteMaskAll, {64, 128, 255, 128}},
      {BlendFactor::One, BlendFactor::One, BlendOperation::Add, ColorWriteMaskAll, {192, 255, 255, 255}},
      {BlendFactor::SourceAlpha, BlendFactor::OneMinusSourceAlpha, BlendOperation::Add, ColorWriteMaskAll,
       {96, 128, 192, 128}},
      {BlendFactor::One, BlendFactor::One, BlendOperation::ReverseSubtract, ColorWriteMaskAll, {64, 0, 0, 0}},
      {BlendFactor::One, BlendFactor::One, BlendOperation::Max, ColorWriteMaskAll, {128, 128, 255, 128}},
      {BlendFactor::One, BlendFactor::Zero, BlendOperation::Add, ColorWriteMaskRed | ColorWriteMaskAlpha,
       {128, 128, 255, 128}},
  };
  for (const Case& c : cases) {
    RenderPipelineDescriptor d = descriptor("tinted");
    auto& a = d.colorAttachments[0];
    a.blendingEnabled = true;
    // Colour and alpha get the same factors and operation, so one expected pixel per case checks
    // both halves of the blend.
    a.sourceRGBBlendFactor = a.sourceAlphaBlendFactor = c.source;
    a.destinationRGBBlendFactor = a.destinationAlphaBlendFactor = c.destination;
    a.rgbBlendOperation = a.alphaBlendOperation = c.operation;
    a.writeMask = c.mask;
    auto p = pipeline(d);
    auto buffer = vertices(quad({0, 0, 0, 0}));
    // Written out instead of calling draw(), which clears to zero: blending needs a destination
    // that is not black to show what each factor does.
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = LoadAction::Clear;
    // 128 / 255 rather than 0.5, so that the stored byte is exactly 128 and not the result of
    // rounding 127.5.
    pass.colorAttachments[0].clearColor = {128 / 255.0, 128 / 255.0, 128 / 255.0, 128 / 255.0};
    auto cb = queue->commandBuffer();
    auto e = cb->renderCommandEncoderWithDescriptor(pass);
    e->setRenderPipelineState(p);
    e->setVertexBuffer(buffer, 0, 8);
    e->setFragmentBytes(src, sizeof src, 0);
    e->drawPrimitives(PrimitiveType::Triangle, 0, 6);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const Pixel got = pixel(4, 4);
    // One step of tolerance, because a source of 0.5 falls between bytes 127 and 128.
    for (int i = 0; i < 4; i++)
      EXPECT_NEAR(got[i], c.expected[i], 1) << "case " << (&c - cases) << " channel " << i;
  }
}

TEST_F(GpuDrawTest, DepthCompareAndWrites) {
  auto depth = device->newTextureWithDescriptor([] {
    TextureDescriptor d;
    d.pixelFormat = PixelFormat::Depth32Float_Stencil8;
    d.width = d.height = kSize;
    d.usage = TextureUsageRenderTarget;
    d.storageMode = StorageMode::Private;
    return d;
  }());
  ASSERT_TRUE(depth);
  RenderPipelineDescriptor d = descriptor();
  // The pipeline has to name the formats of the attachments it will draw into. The texture holds
  // depth and stencil together, so both fields get the same format and the passes below bind the
  // same texture to both attachments.
  d.depthAttachmentPixelFormat = d.stencilAttachmentPixelFormat = PixelFormat::Depth32Float_Stencil8;
  auto p = pipeline(d);
  // Every vertex is at depth 0.5: a first quad writes it, a second passes only with LessEqual.
  DepthStencilDescriptor write;
  // The first quad passes only if the cleared depth is above 0.5. The passes leave the clear depth
  // at the descriptor's default and rely on it for that.
  write.depthCompareFunction = CompareFunction::Less;
  write.depthWriteEnabled = true;
  for (const auto& [second, drawn] : {std::pair{CompareFunction::Less, false},
                                      std::pair{CompareFunction::LessEqual, true}}) {
    // Built afresh for each comparison. Depth writes are not switched on here, and since both
    // quads have depth 0.5 the stored value is 0.5 whether the second one passes or not.
    DepthStencilDescriptor test;
    test.depthCompareFunction = second;
    auto first = device->newDepthStencilStateWithDescriptor(write);
    auto then = device->newDepthStencilStateWithDescriptor(test);
    auto red = vertices(quad({0, 0, 255, 255})), green = vertices(quad({0, 255, 0, 255}));
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = LoadAction::Clear;
    pass.depthAttachment.texture = pass.stencilAttachment.texture = depth;
    pass.depthAttachment.loadAction = pass.stencilAttachment.loadAction = LoadAction::Clear;
    auto cb = queue->commandBuffer();
    auto e = cb->renderCommandEncoderWithDescriptor(pass);
    e->setRenderPipelineState(p);
    // Depth state is set per draw within one pass, so the green quad is tested against the depth
    // the red one has just written.
    e->setDepthStencilState(first);
    e->setVertexBuffer(red, 0, 8);
    e->drawPrimitives(PrimitiveType::Triangle, 0, 6);
    e->setDepthStencilState(then);
    e->setVertexBuffer(green, 0, 8);
    e->drawPrimitives(PrimitiveType::Triangle, 0, 6);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    // Green means the second quad passed. Red means it failed and also that the first had passed;
    // the clear colour would mean neither was drawn.
    EXPECT_EQ(pixel(4, 4), drawn ? (Pixel{0, 255, 0, 255}) : (Pixel{0, 0, 255, 255}));
    // One float per pixel, row by row: pixel (4, 4) is element 4 * 8 + 4 = 36.
    EXPECT_FLOAT_EQ(test_hooks::read_depth(depth)[4 * kSize + 4], 0.5f);
  }
  // The viewport's depth range maps z = 0.5 to 0.2 + 0.5 * (0.6 - 0.2).
  auto quad_buffer = vertices(quad({0, 0, 255, 255}));
  RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.depthAttachment.texture = pass.stencilAttachment.texture = depth;
  // Depth is cleared again so that the 0.5 left by the loop plays no part. The colour is not
  // looked at in this pass, so its load action is left alone.
  pass.depthAttachment.loadAction = LoadAction::Clear;
  auto cb = queue->commandBuffer();
  auto e = cb->renderCommandEncoderWithDescriptor(pass);
  e->setRenderPipelineState(p);
  e->setDepthStencilState(device->newDepthStencilStateWithDescriptor(write));
  e->setViewport({0, 0, kSize, kSize, 0.2, 0.6});
  e->setVertexBuffer(quad_buffer, 0, 8);
  e->drawPrimitives(PrimitiveType::Triangle, 0, 6);
  e->endEncoding();
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_NEAR(test_hooks::read_depth(depth)[2 * kSize + 5], 0.4f, 1e-6);
}

TEST_F(GpuDrawTest, IndexedDrawsWithBaseVertexAndRestart) {
  // Vertices 0-3 are a decoy; 4-7 the corners, drawn as a strip through 16-bit and 32-bit indices.
  std::vector<Vertex> v(8, Vertex{0, 0, {9, 9, 9, 9}});
  v[4] = {-1, 1, {1, 2, 3, 4}};
  v[5] = {1, 1, {1, 2, 3, 4}};
  v[6] = {-1, -1, {1, 2, 3, 4}};
  v[7] = {1, -1, {1, 2, 3, 4}};
  auto buffer = vertices(v);
  auto p = pipeline(descriptor());
  // Two strips of one triangle each, split by the highest value of the index type. The restart
  // value must be recognised before the base vertex is added, as it is no index into the eight
  // vertices. The second strip lists 1, 3, 2 so that it fills the lower right half.
  const uint16_t i16[] = {0, 1, 2, 0xFFFF, 1, 3, 2};
  const uint32_t i32[] = {0, 1, 2, 0xFFFFFFFF, 1, 3, 2};
  for (const auto& [type, bytes, size] : {std::tuple{IndexType::UInt16, static_cast<const void*>(i16), sizeof i16},
                                          std::tuple{IndexType::UInt32, static_cast<const void*>(i32), sizeof i32}}) {
    auto indices = device->newBufferWithLength(size, 0);
    std::memcpy(indices->contents(), bytes, size);
    draw([&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(p);
      e.setVertexBuffer(buffer, 0, 8);
      // Seven indices including the restart, offset 0, one instance, base vertex 4: index 0
      // fetches vertex 4 and index 3 fetches vertex 7. With the base ignored, all corners would be
      // decoys at a single point and nothing would be filled.
      e.drawIndexedPrimitives(PrimitiveType::TriangleStrip, 7, type, indices, 0, 1, 4, 0);
    });
    // One pixel from each strip: the top left corner is covered by the first triangle, the bottom
    // right one by the triangle after the restart.
    EXPECT_EQ(pixel(0, 0), (Pixel{1, 2, 3, 4}));
    EXPECT_EQ(pixel(7, 7), (Pixel{1, 2, 3, 4}));
  }
}

// Points and lines rasterize one pixel wide: a point at a pixel's centre, a line along a row.
TEST_F(GpuDrawTest, PointsAndLines) {
  const float centre = 2.0f / kSize;  // the width of a pixel in clip space
  // The half steps aim at pixel centres, away from the borders where rounding would decide. The
  // point is at x = -1 + 2.5 * 0.25 = -0.375, which is column 2, and y = 1 - 1.5 * 0.25 = 0.625,
  // which is row 1. The line lies at y = -0.375, the middle of row 5.
  auto point = vertices({{-1 + 2.5f * centre, 1 - 1.5f * centre, {5, 6, 7, 8}}});
  auto line = vertices({{-1, 1 - 5.5f * centre, {1, 1, 1, 1}}, {1, 1 - 5.5f * centre, {1, 1, 1, 1}}});
  auto p = pipeline(descriptor());
  // The primitive type belongs to the draw, so one pipeline serves both points and lines.
  draw([&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(p);
    e.setVertexBuffer(point, 0, 8);
    e.drawPrimitives(PrimitiveType::Point, 0, 1);
    e.setVertexBuffer(line, 0, 8);
    e.drawPrimitives(PrimitiveType::Line, 0, 2);
  });
  EXPECT_EQ(pixel(2, 1), (Pixel{5, 6, 7, 8}));
  EXPECT_EQ(pixel(1, 1), (Pixel{0, 0, 0, 0}));
  // The line runs from one edge of the target to the other, so both end pixels of the row must be
  // lit, and the row above must stay clear.
  EXPECT_EQ(pixel(0, 5), (Pixel{1, 1, 1, 1}));
  EXPECT_EQ(pixel(7, 5), (Pixel{1, 1, 1, 1}));
  EXPECT_EQ(pixel(3, 4), (Pixel{0, 0, 0, 0}));
}

// The capture hook: a strip's vertices as separate triangles, indexed draws too, nothing rasterized; an output
// the function does not write is refused and the pipeline draws as before.
TEST_F(GpuDrawTest, VertexOutputsCaptured) {
  // Each corner has its own colour, so that a vertex captured out of order shows up in both
  // outputs.
  auto buffer = vertices({{-1, 1, {0, 0, 255, 255}}, {1, 1, {0, 255, 0, 255}}, {-1, -1, {255, 0, 0, 255}},
                          {1, -1, {0, 0, 0, 255}}});
  auto p = pipeline(descriptor());
  std::string error;
  // vs writes no output called shade, so the whole request fails, although position alone would
  // exist.
  EXPECT_FALSE(test_hooks::capture_vertex_outputs(p, {"position", "shade"}, &error));
  EXPECT_NE(error, "");
  draw([&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(p);
    e.setVertexBuffer(buffer, 0, 8);
    e.drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
  });
  EXPECT_NE(pixel(0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_TRUE(test_hooks::captured_vertex_outputs(p).empty());

  // Asked for in another order than the shader declares them; the results are looked up by name,
  // so the order does not matter.
  ASSERT_TRUE(test_hooks::capture_vertex_outputs(p, {"colour", "position"}, &error)) << error;
  // Indices that do not start at 0 show that the capture holds the vertices fetched by index and
  // not the first ones in the buffer.
  const uint16_t indices[] = {3, 0};
  auto index_buffer = device->newBufferWithLength(sizeof indices, 0);
  std::memcpy(index_buffer->contents(), indices, sizeof indices);
  draw([&](RenderCommandEncoder& e) {
    e.setRenderPipelineState(p);
    e.setVertexBuffer(buffer, 0, 8);
    e.drawPrimitives(PrimitiveType::TriangleStrip, 0, 4);
    e.drawIndexedPrimitives(PrimitiveType::Point, 2, IndexType::UInt16, index_buffer, 0, 1, 0, 0);
  });
  // Capturing replaces rasterization: the same strip that filled this pixel before now leaves the
  // clear colour.
  EXPECT_EQ(pixel(0, 0), (Pixel{0, 0, 0, 0}));
  const auto captured = test_hooks::captured_vertex_outputs(p);
  ASSERT_EQ(captured.size(), 2u);
  // Strip triangles (0 1 2) and (2 1 3), then points 3 and 0.
  const int order[] = {0, 1, 2, 2, 1, 3, 3, 0};
  const float xy[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  // In the shader's RGBA order, while the buffer holds BGRA bytes: {0, 0, 255, 255} becomes {1, 0,
  // 0, 1}. Only bytes 0 and 255 are used, which normalize to exactly 0 and 1, so the vectors can
  // be compared without tolerance.
  const float rgba[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 1}};
  std::vector<float> positions, colours;
  for (int v : order) {
    // The position is captured as vs wrote it, with its constant z = 0.5 and w = 1, before any
    // viewport is applied.
    positions.insert(positions.end(), {xy[v][0], xy[v][1], 0.5f, 1.0f});
    colours.insert(colours.end(), rgba[v], rgba[v] + 4);
  }
  EXPECT_EQ(captured.at("position"), positions);
  EXPECT_EQ(captured.at("colour"), colours);
}

TEST_F(GpuDrawTest, StrideZeroAndConstantLayouts) {
  // The colour comes from one element for every vertex: a constant layout, then a bound stride of 0.
  struct Position {
    float x, y;
  };
  const Position corners[] = {{-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, -1}};
  auto positions = device->newBufferWithLength(sizeof corners, 0);
  std::memcpy(positions->contents(), corners, sizeof corners);
  const uint8_t colour[4] = {50, 60, 70, 80};
  for (bool constant : {true, false}) {
    RenderPipelineDescriptor d = descriptor();
    // The colour moves out of Vertex into a buffer of its own at index 30, offset 0, and the
    // stride of buffer 8 shrinks to the bare position, 8 bytes.
    d.vertexDescriptor.attributes[1] = {VertexFormat::UChar4Normalized_BGRA, 0, 30};
    d.vertexDescriptor.layouts[8].stride = sizeof(Position);
    if (constant) {
      d.vertexDescriptor.layouts[30] = {0, VertexStepFunction::Constant, 0};
    } else {
      // Here the stride is left open in the pipeline and comes with the bind: the call with four
      // arguments below passes offset 0, stride 0 and index 30.
      d.vertexDescriptor.layouts[30].stride = BufferLayoutStrideDynamic;
    }
    auto p = pipeline(d);
    draw([&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(p);
      e.setVertexBuffer(positions, 0, 8);
      if (constant)
        e.setVertexBytes(colour, sizeof colour, 30);
      else {
        // Four bytes are enough for six vertices, since a stride of 0 makes each of them read the
        // same element. The handle goes out of scope before the draw, so the encoder has to keep
        // what it needs from the buffer.
        auto b = device->newBufferWithLength(4, 0);
        std::memcpy(b->contents(), colour, 4);
        e.setVertexBuffer(b, 0, 0, 30);
      }
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
    });
    // This pixel lies in the second triangle, so vertices 3 to 5 must have read the single colour
    // too.
    EXPECT_EQ(pixel(6, 6), (Pixel{50, 60, 70, 80})) << constant;
  }
}

TEST_F(GpuDrawTest, VisibilityCountsPerSpan) {
  // A 10x10 target: a whole quad counts 100; a half-size one 25; a span with counting off writes nothing.
  target = texture(PixelFormat::BGRA8Unorm, 10, 10, 1, TextureUsageRenderTarget);
  // The small quad spans x from -1 to 0 and y from 0 to 1, a 5x5 block in the top left corner.
  auto whole = vertices(quad({1, 1, 1, 1})), small = vertices(quad({1, 1, 1, 1}, -1, 0, 0, 1));
  auto results = device->newBufferWithLength(32, 0);
  // A pattern no count here would produce, so that a slot left untouched can be told from one
  // written with zero.
  std::memset(results->contents(), 0xAB, 32);
  auto p = pipeline(descriptor());
  draw(
      [&](RenderCommandEncoder& e) {
        e.setRenderPipelineState(p);
        // The second argument is a byte offset into the results buffer, so offsets 0, 8 and 16 are
        // counts[0], counts[1] and counts[2]. Each change of offset ends one count and begins
        // another.
        e.setVisibilityResultMode(VisibilityResultMode::Counting, 0);
        e.setVertexBuffer(whole, 0, 8);
        e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
        e.setVisibilityResultMode(VisibilityResultMode::Counting, 8);
        e.setVertexBuffer(small, 0, 8);
        e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
        e.setVisibilityResultMode(VisibilityResultMode::Disabled, 16);
        // The small quad is still bound, so there would be 25 samples to count if the mode were
        // ignored.
        e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
      },
      results);
  uint64_t counts[4];
  std::memcpy(counts, results->contents(), sizeof counts);
  // Exactly 100 also means that pixels on the diagonal shared by the two triangles are counted
  // once.
  EXPECT_EQ(counts[0], 100u);
  EXPECT_EQ(counts[1], 25u);
  EXPECT_EQ(counts[2], 0xABABABABABABABABull);
}

TEST_F(GpuDrawTest, SamplingPointLinearAndBorders) {
  // A 4x1 texture sampled at u = -0.3 (left of it): the address mode, border colour and filter decide.
  auto t = texture(PixelFormat::BGRA8Unorm, 4, 1);
  // Four BGRA texels whose red values 200, 100, 50 and 10 tell which one was sampled.
  const uint8_t texels[16] = {0, 0, 200, 255, 0, 0, 100, 255, 0, 0, 50, 255, 0, 0, 10, 255};
  t->replaceRegion(RegionMake2D(0, 0, 4, 1), 0, texels, 16);
  auto p = pipeline(descriptor("textured"));
  auto buffer = vertices(quad({0, 0, 0, 0}));
  struct Case {
    SamplerAddressMode mode;
    SamplerBorderColor border;
    SamplerMinMagFilter filter;
    Pixel expected;
  };
  const auto N = SamplerMinMagFilter::Nearest;
  // u = -0.3 is -1.2 texels. ClampToEdge takes texel 0, red 200. Repeat wraps to u = 0.7, or 2.8
  // texels, which is texel 2, red 50. MirrorClampToEdge reflects to u = 0.3, or 1.2 texels, which
  // is texel 1, red 100. Linear gives 0.7 * 50 + 0.3 * 10 = 38.
  const Case cases[] = {
      {SamplerAddressMode::ClampToEdge, SamplerBorderColor::TransparentBlack, N, {0, 0, 200, 255}},
      {SamplerAddressMode::ClampToBorderColor, SamplerBorderColor::TransparentBlack, N, {0, 0, 0, 0}},
      {SamplerAddressMode::ClampToBorderColor, SamplerBorderColor::OpaqueBlack, N, {0, 0, 0, 255}},
      {SamplerAddressMode::ClampToBorderColor, SamplerBorderColor::OpaqueWhite, N, {255, 255, 255, 255}},
      {SamplerAddressMode::Repeat, SamplerBorderColor::TransparentBlack, N, {0, 0, 50, 255}},
      {SamplerAddressMode::MirrorClampToEdge, SamplerBorderColor::TransparentBlack, N, {0, 0, 100, 255}},
      // u = 0.7 is 2.8 texels: 0.7 of texel 2 and 0.3 of texel 3.
      {SamplerAddressMode::Repeat, SamplerBorderColor::TransparentBlack, SamplerMinMagFilter::Linear, {0, 0, 38, 255}},
  };
  for (const Case& c : cases) {
    SamplerDescriptor sd;
    // v = 0.5 is the middle of the single row, so the mode for t does not affect the result.
    sd.sAddressMode = sd.tAddressMode = c.mode;
    sd.borderColor = c.border;
    sd.minFilter = sd.magFilter = c.filter;
    auto sampler = device->newSamplerStateWithDescriptor(sd);
    draw([&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(p);
      e.setVertexBuffer(buffer, 0, 8);
      e.setFragmentTexture(t, 0);
      e.setFragmentSamplerState(sampler, 0);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
    });
    const Pixel got = pixel(3, 3);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], c.expected[i], 1) << "case " << (&c - cases) << " channel " << i;
  }
}

TEST_F(GpuDrawTest, PipelineFailuresName) {
  RenderPipelineDescriptor missing = descriptor();
  // vs still reads attribute 1, but the descriptor no longer says where it comes from.
  missing.vertexDescriptor.attributes[1] = {};
  RenderPipelineDescriptor unlinked = descriptor();
  // A fragment function in the vertex slot: the function exists, but it is of the wrong kind.
  unlinked.vertexFunction = library->newFunctionWithName("fs");
  // stray reads user(other), which vs does not write. The reverse is allowed: textured leaves the
  // colour from vs unread and still builds.
  RenderPipelineDescriptor stray = descriptor("stray");
  for (const auto& [d, text] : {std::pair{missing, "vertex attribute 1"}, std::pair{unlinked, "no vertex function"},
                                std::pair{stray, "fragment input"}}) {
    std::shared_ptr<Error> error;
    EXPECT_FALSE(device->newRenderPipelineStateWithDescriptor(d, &error));
    ASSERT_TRUE(error);
    // Only a part of the message is compared, the part that names the cause, so the rest of the
    // wording can change.
    EXPECT_NE(error->localizedDescription().find(text), std::string::npos) << error->localizedDescription();
  }
}

TEST_F(GpuDrawTest, BadDrawsAreRefusedAndThePassGoesOn) {
  auto buffer = vertices(quad({7, 7, 7, 7}));  // 6 vertices
  auto p = pipeline(descriptor());
  // Six bytes, room for exactly three 16-bit indices.
  auto indices = device->newBufferWithLength(6, 0);
  const uint16_t past[] = {0, 1, 6};  // vertex 6 is past the data
  std::memcpy(indices->contents(), past, sizeof past);
  // Five refusals, one for each bad draw: no pipeline; vertices 4 to 6 of a buffer ending at 5;
  // indices from byte 2 to 8 in a buffer of 6; index 6; and offset 40, where the third vertex ends
  // at 40 + 36 = 76 of 72 bytes.
  expect_validation(5, [&] {
    draw([&](RenderCommandEncoder& e) {
      e.setVertexBuffer(buffer, 0, 8);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 3);  // no pipeline
      e.setRenderPipelineState(p);
      e.drawPrimitives(PrimitiveType::Triangle, 4, 3);                                      // past the end
      e.drawIndexedPrimitives(PrimitiveType::Triangle, 3, IndexType::UInt16, indices, 2, 1, 0, 0);  // past the indices
      e.drawIndexedPrimitives(PrimitiveType::Triangle, 3, IndexType::UInt16, indices, 0, 1, 0, 0);  // index 6
      e.setVertexBuffer(buffer, 40, 8);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 3);  // offset pushes the last vertex out
      e.setVertexBuffer(buffer, 0, 8);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);  // the pass goes on
    });
  });
  // The pixel lies in the quad's second triangle, so it shows the colour once the closing draw of
  // all six vertices has gone through.
  EXPECT_EQ(pixel(4, 4), (Pixel{7, 7, 7, 7}));
}

TEST_F(GpuDrawTest, StencilOperationsAndMasks) {
  auto depth = device->newTextureWithDescriptor([] {
    TextureDescriptor d;
    d.pixelFormat = PixelFormat::Depth32Float_Stencil8;
    d.width = d.height = kSize;
    d.usage = TextureUsageRenderTarget;
    d.storageMode = StorageMode::Private;
    return d;
  }());
  RenderPipelineDescriptor d = descriptor();
  d.depthAttachmentPixelFormat = d.stencilAttachmentPixelFormat = PixelFormat::Depth32Float_Stencil8;
  auto p = pipeline(d);
  // The left half writes reference 0x35 through write mask 0x0F (stencil 0x05); then a quad over all passes
  // where stencil & readMask equals the reference & readMask.
  DepthStencilDescriptor mark;
  // Front and back faces are set alike throughout this test, so the result does not hang on the
  // quads' winding.
  mark.frontFaceStencil.depthStencilPassOperation = mark.backFaceStencil.depthStencilPassOperation =
      StencilOperation::Replace;
  mark.frontFaceStencil.writeMask = mark.backFaceStencil.writeMask = 0x0F;
  struct Case {
    uint32_t reference, readMask;
    bool drawn;
  };
  // The left half holds 0x05. Reference 0x05 matches it in full, 0x35 does not, and 0x35 under
  // read mask 0x0F is compared as 0x05 and matches again.
  for (const Case& c : {Case{0x05, 0xFF, true}, Case{0x35, 0xFF, false}, Case{0x35, 0x0F, true}}) {
    DepthStencilDescriptor test;
    test.frontFaceStencil.stencilCompareFunction = test.backFaceStencil.stencilCompareFunction =
        CompareFunction::Equal;
    test.frontFaceStencil.readMask = test.backFaceStencil.readMask = c.readMask;
    auto left = vertices(quad({0, 0, 255, 255}, -1, -1, 0, 1)), all = vertices(quad({0, 255, 0, 255}));
    RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = LoadAction::Clear;
    pass.depthAttachment.texture = pass.stencilAttachment.texture = depth;
    // Without the stencil clear, the marks of the previous case would still be there, and the
    // right half counts on reading 0.
    pass.depthAttachment.loadAction = pass.stencilAttachment.loadAction = LoadAction::Clear;
    auto cb = queue->commandBuffer();
    auto e = cb->renderCommandEncoderWithDescriptor(pass);
    e->setRenderPipelineState(p);
    e->setDepthStencilState(device->newDepthStencilStateWithDescriptor(mark));
    e->setStencilReferenceValue(0x35);
    e->setVertexBuffer(left, 0, 8);
    e->drawPrimitives(PrimitiveType::Triangle, 0, 6);
    e->setDepthStencilState(device->newDepthStencilStateWithDescriptor(test));
    // The reference belongs to the encoder and not to the depth-stencil state, so it has to be
    // changed between the two draws along with the state.
    e->setStencilReferenceValue(c.reference);
    e->setVertexBuffer(all, 0, 8);
    e->drawPrimitives(PrimitiveType::Triangle, 0, 6);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    // Red on the left means the marking quad was drawn and the second one was rejected by the
    // stencil.
    EXPECT_EQ(pixel(1, 4), c.drawn ? (Pixel{0, 255, 0, 255}) : (Pixel{0, 0, 255, 255})) << c.reference;
    EXPECT_EQ(pixel(6, 4), (Pixel{0, 0, 0, 255}));  // stencil 0 there never equals: the clear colour
  }
}

TEST_F(GpuDrawTest, EveryVertexFormat) {
  // The colour attribute read in each format into an RGBA32F target.
  target = texture(PixelFormat::RGBA32Float, kSize, kSize, 1, TextureUsageRenderTarget);
  struct Case {
    VertexFormat format;
    std::vector<uint8_t> bytes;
    std::array<float, 4> expected;
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  // Also used for unsigned and half formats, since just the bits matter. -1 is 0xFFFF, which reads
  // as 1 in UShort2Normalized. As a half, 0x3C00 is 1, 0x4000 is 2, 0xC000 is -2 and 0x3800 is
  // 0.5; 0xC000 does not fit int16_t and needs the cast to be allowed in the list.
  auto i16 = [](std::initializer_list<int16_t> v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  // Components that a format lacks are filled from (0, 0, 0, 1), so Float gives {1.5, 0, 0, 1}.
  // Normalized bytes are divided by 255: 51 gives 0.2 and 102 gives 0.4. The BGRA format takes red
  // from the third byte, so the same bytes come out as {0.4, 0.2, 0, 1}.
  const Case cases[] = {
      {VertexFormat::Float, f32({1.5f}), {1.5f, 0, 0, 1}},
      {VertexFormat::Float2, f32({1.5f, -2}), {1.5f, -2, 0, 1}},
      {VertexFormat::Float3, f32({1.5f, -2, 3}), {1.5f, -2, 3, 1}},
      {VertexFormat::Float4, f32({1.5f, -2, 3, 4}), {1.5f, -2, 3, 4}},
      {VertexFormat::UChar4, {1, 2, 3, 255}, {1, 2, 3, 255}},
      {VertexFormat::UChar4Normalized, {0, 51, 102, 255}, {0, 0.2f, 0.4f, 1}},
      {VertexFormat::UChar4Normalized_BGRA, {0, 51, 102, 255}, {0.4f, 0.2f, 0, 1}},
      {VertexFormat::Short2, i16({-3, 7}), {-3, 7, 0, 1}},
      {VertexFormat::Short4, i16({-3, 7, 100, -100}), {-3, 7, 100, -100}},
      {VertexFormat::Short2Normalized, i16({32767, -32767}), {1, -1, 0, 1}},
      {VertexFormat::Short4Normalized, i16({32767, -32767, 0, 32767}), {1, -1, 0, 1}},
      {VertexFormat::UShort2Normalized, i16({-1, 0}), {1, 0, 0, 1}},
      {VertexFormat::UShort4Normalized, i16({-1, 0, -1, 0}), {1, 0, 1, 0}},
      {VertexFormat::Half2, i16({0x3C00, 0x4000}), {1, 2, 0, 1}},
      {VertexFormat::Half4, i16({0x3C00, 0x4000, static_cast<int16_t>(0xC000), 0x3800}), {1, 2, -2, 0.5f}},
  };
  struct Position {
    float x, y;
  };
  const Position corners[] = {{-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, -1}};
  auto positions = device->newBufferWithLength(sizeof corners, 0);
  std::memcpy(positions->contents(), corners, sizeof corners);
  for (const Case& c : cases) {
    RenderPipelineDescriptor d = descriptor();
    d.colorAttachments[0].pixelFormat = PixelFormat::RGBA32Float;
    d.vertexDescriptor.attributes[1] = {c.format, 0, 9};
    d.vertexDescriptor.layouts[8].stride = sizeof(Position);
    // One element serves all six vertices, so interpolation cannot change the value and the pixel
    // shows what the attribute fetch produced. The cases then need just a single element of bytes
    // each.
    d.vertexDescriptor.layouts[9] = {0, VertexStepFunction::Constant, 0};
    auto p = pipeline(d);
    draw([&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(p);
      e.setVertexBuffer(positions, 0, 8);
      e.setVertexBytes(c.bytes.data(), c.bytes.size(), 9);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
    });
    std::vector<uint8_t> out = copy_out(target, kSize * 16);
    float got[4];
    // Pixel (4, 4) starts at byte (4 * 8 + 4) * 16 = 576.
    std::memcpy(got, &out[(4 * kSize + 4) * 16], sizeof got);
    for (int i = 0; i < 4; i++)
      EXPECT_NEAR(got[i], c.expected[i], 1e-6) << "format " << static_cast<int>(c.format) << " component " << i;
  }
}

TEST_F(GpuDrawTest, FourSamplePassResolved) {
  ASSERT_TRUE(device->supportsTextureSampleCount(4));
  TextureDescriptor md;
  md.textureType = TextureType::Type2DMultisample;
  md.pixelFormat = PixelFormat::BGRA8Unorm;
  md.width = md.height = kSize;
  md.sampleCount = 4;
  md.usage = TextureUsageRenderTarget;
  md.storageMode = StorageMode::Private;
  auto ms = device->newTextureWithDescriptor(md);
  ASSERT_TRUE(ms);
  RenderPipelineDescriptor d = descriptor();
  // Has to equal the sample count of the texture drawn into; the draw with a one-sample pipeline
  // below is refused for that reason.
  d.rasterSampleCount = 4;
  auto p = pipeline(d);
  // The upper-left triangle: pixels on its diagonal are partly covered and resolve to a blend.
  auto buffer = vertices({{-1, 1, {0, 0, 255, 255}}, {1, 1, {0, 0, 255, 255}}, {-1, -1, {0, 0, 255, 255}}});
  RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = ms;
  pass.colorAttachments[0].loadAction = LoadAction::Clear;
  pass.colorAttachments[0].clearColor = {0, 0, 0, 0};
  // At the end of the pass the four samples of each pixel are averaged into target, which has one
  // sample and can be read by pixel().
  pass.colorAttachments[0].storeAction = StoreAction::MultisampleResolve;
  pass.colorAttachments[0].resolveTexture = target;
  auto cb = queue->commandBuffer();
  auto e = cb->renderCommandEncoderWithDescriptor(pass);
  e->setRenderPipelineState(pipeline(descriptor()));  // one sample: refused
  e->setVertexBuffer(buffer, 0, 8);
  // The mismatch is counted at the draw, so binding the pipeline can stay outside. The second draw
  // shows that the encoder still works after the refusal.
  expect_validation(1, [&] {
    e->drawPrimitives(PrimitiveType::Triangle, 0, 3);
    e->setRenderPipelineState(p);
    e->drawPrimitives(PrimitiveType::Triangle, 0, 3);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  });
  EXPECT_EQ(pixel(1, 1), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(pixel(6, 6), (Pixel{0, 0, 0, 0}));
  // 3 + 4 = 7 puts this pixel on the diagonal: some of its samples are inside the triangle and
  // some outside, so its red lies strictly between the two colours.
  const Pixel edge = pixel(3, 4);
  EXPECT_GT(edge[2], 0);
  EXPECT_LT(edge[2], 255);
}

TEST_F(GpuDrawTest, DrawsMissingWhatThePipelineReadsAreDropped) {
  auto buffer = vertices(quad({1, 1, 1, 1}));
  auto tinted = pipeline(descriptor("tinted")), textured = pipeline(descriptor("textured"));
  TextureDescriptor cube;
  cube.textureType = TextureType::TypeCube;
  cube.pixelFormat = PixelFormat::BGRA8Unorm;
  auto cube_texture = device->newTextureWithDescriptor(cube);
  // Eight bytes, where Tint takes sixteen.
  const float small[2] = {1, 1};
  // Six refusals: four draws and the two binds with an index out of range. The vertex buffer stays
  // bound across the change of pipeline, so missing vertices are not the cause of any of them.
  expect_validation(6, [&] {
    draw([&](RenderCommandEncoder& e) {
      e.setVertexBuffer(buffer, 0, 8);
      e.setRenderPipelineState(tinted);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);  // no uniform block
      e.setFragmentBytes(small, sizeof small, 0);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);  // a block too short
      e.setRenderPipelineState(textured);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);  // no texture
      e.setFragmentTexture(cube_texture, 0);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);  // a cube for a 2D texture
      e.setFragmentBuffer(buffer, 0, 31);               // past buffer 30
      e.setFragmentSamplerState(nullptr, 16);           // past sampler 15
    });
  });
  // With no draw left to run, the clear colour stays.
  EXPECT_EQ(pixel(4, 4), (Pixel{0, 0, 0, 0}));
}

TEST_F(GpuDrawTest, TextureFormatsAndSwizzlesAsSampled) {
  // The first texel of each texture, sampled into BGRA8.
  auto p = pipeline(descriptor("textured"));
  auto buffer = vertices(quad({0, 0, 0, 0}));
  // Makes a square texture of the given size and uploads its bytes. For the compressed formats
  // bytesPerRow counts a row of 4x4 blocks, so a single block passes 8 for BC1 and 16 for BC3.
  auto make = [&](PixelFormat format, uint64_t size, TextureSwizzleChannels swizzle, std::vector<uint8_t> bytes,
                  uint64_t bytesPerRow) {
    TextureDescriptor d;
    d.pixelFormat = format;
    d.width = d.height = size;
    d.swizzle = swizzle;
    // The PixelFormatView usage is for the sRGB case, which makes a view of the texture in another
    // format.
    d.usage = TextureUsageShaderRead | TextureUsagePixelFormatView;
    auto t = device->newTextureWithDescriptor(d);
    t->replaceRegion(RegionMake2D(0, 0, size, size), 0, bytes.data(), bytesPerRow);
    return t;
  };
  using S = TextureSwizzle;
  // Each entry names the stored channel that red, green, blue and alpha are read from, or a
  // constant. luminance_alpha turns the two bytes {90, 33} into 90 for each colour and 33 for
  // alpha; opaque reads alpha as 255 although 40 is stored.
  const TextureSwizzleChannels same, luminance{S::Red, S::Red, S::Red, S::One},
      luminance_alpha{S::Red, S::Red, S::Red, S::Green}, opaque{S::Red, S::Green, S::Blue, S::One};
  // BC1: colour 0 pure red, every index 0. BC3: alpha 0 = 128 on every index 0, colour 0 pure green.
  const std::vector<uint8_t> bc1 = {0x00, 0xF8, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> bc3 = {128, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x07, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::shared_ptr<Texture> texture;
    Pixel expected;  // BGRA
  };
  // Every image is a single colour, so it does not matter which texel is sampled. In the sRGB case
  // 188 / 255 = 0.737 decodes to about 0.503 linear, which is 128, while alpha is not converted.
  // The texture behind that view is a temporary gone before the draws, so the view has to keep the
  // storage alive.
  const Case cases[] = {
      {"X8R8G8B8 alpha one", make(PixelFormat::BGRA8Unorm, 1, opaque, {10, 20, 30, 40}, 4), {10, 20, 30, 255}},
      {"L8", make(PixelFormat::R8Unorm, 1, luminance, {90}, 1), {90, 90, 90, 255}},
      {"A8L8", make(PixelFormat::RG8Unorm, 1, luminance_alpha, {90, 33}, 2), {90, 90, 90, 33}},
      {"BC1", make(PixelFormat::BC1_RGBA, 4, same, bc1, 8), {0, 0, 255, 255}},
      {"BC3", make(PixelFormat::BC3_RGBA, 4, same, bc3, 16), {0, 255, 0, 128}},
      {"sRGB view",
       make(PixelFormat::BGRA8Unorm, 1, same, {188, 188, 188, 255}, 4)->newTextureViewWithPixelFormat(
           PixelFormat::BGRA8Unorm_sRGB),
       {128, 128, 128, 255}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.texture) << c.name;
    // No sampler is bound here, so the draws also rely on what the layer samples with when none is
    // set.
    draw([&](RenderCommandEncoder& e) {
      e.setRenderPipelineState(p);
      e.setVertexBuffer(buffer, 0, 8);
      e.setFragmentTexture(c.texture, 0);
      e.drawPrimitives(PrimitiveType::Triangle, 0, 6);
    });
    const Pixel got = pixel(3, 3);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], c.expected[i], 1) << c.name << " channel " << i;
  }
}

}  // namespace
}  // namespace gpu_test
