// The four draw calls as pixels: colours, culling, pre-transformed vertices through the texture stages, texture
// formats and filters, blending, depth and stencil, vertex formats, fans, user-pointer draws, uniforms, skipped
// draws and the commands an unchanged draw records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "d3d9metal/buffers.h"
#include "d3d9metal/common.h"
#include "d3d9metal/draws.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/texture.h"
#include "pipeline_kit.h"
#include "shader_asm.h"
#include "tests/fixtures/stderr_lines.h"

namespace renderer_test {
namespace {

namespace gpu = plat::gpu;

// Values spelled out as numbers for the texture stage calls of the TEXTUREFACTOR draw further
// down.
constexpr DWORD kTopSelectArg1 = 2, kTaTFactor = 3;  // D3DTOP_SELECTARG1, D3DTA_TFACTOR

// A pre-transformed vertex: screen position with reciprocal w, diffuse colour, one texture coordinate.
struct ScreenVertex {
  // The field order fixes the offsets that BindScreenState declares: position at 0, colour at 16,
  // texture coordinate at 20, 28 bytes in all. A field added or moved here needs the same change
  // there.
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

// A strip of two triangles over the screen rectangle (left, top)-(right, bottom), clockwise.
std::vector<ScreenVertex> ScreenQuad(float left, float top, float right, float bottom, D3DCOLOR color, float z = 0) {
  // Strip order is top left, top right, bottom left, bottom right, so the triangles are 0-1-2 and
  // 1-2-3 with the second one's winding flipped by the strip rule. Tests that build lists or fans
  // from a quad depend on this order. The texture coordinates run from 0 to 1 whatever the size of
  // the rectangle.
  return {{left, top, z, 1, color, 0, 0},
          {right, top, z, 1, color, 1, 0},
          {left, bottom, z, 1, color, 0, 1},
          {right, bottom, z, 1, color, 1, 1}};
}

// The same in clip space for the colour shaders.
std::vector<ColorVertex> ClipQuad(float left, float top, float right, float bottom, D3DCOLOR color, float z = 0) {
  // Same vertex order as ScreenQuad, but y points up in clip space, so top is the larger value
  // here. With w at 1 the values go through the perspective divide unchanged.
  return {{left, top, z, 1, color}, {right, top, z, 1, color}, {left, bottom, z, 1, color}, {right, bottom, z, 1, color}};
}

// A clip-space rectangle of pixels [x0, x1) x [y0, y1) of a 16x16 target.
std::vector<ColorVertex> PixelQuad(int x0, int y0, int x1, int y1, D3DCOLOR color, float z = 0) {
  // Edges half a pixel before the pixel centres, which are at whole coordinates.
  const auto cx = [](int x) { return (x - 0.5f) / 8.0f - 1; };
  // y is negated because pixel rows count down while clip space counts up. For pixel 4 the centre
  // is at 4 / 8 - 1 = -0.5 and cx gives -0.5625, midway between centres 3 and 4. No centre lies on
  // an edge, so coverage is exact and whole frames can be compared.
  const auto cy = [](int y) { return 1 - (y - 0.5f) / 8.0f; };
  return ClipQuad(cx(x0), cy(y0), cx(x1), cy(y1), color, z);
}

// B, G, R, A bytes to an A8R8G8B8 value.
D3DCOLOR ColorAt(const std::vector<u8>& frame, u32 width, u32 x, u32 y) {
  // Rows are taken as tightly packed, width * 4 bytes each. The index is widened to size_t before
  // it is multiplied.
  const u8* p = &frame[(size_t{y} * width + x) * 4];
  // The alpha byte is cast to u32 before the shift, since 0xFF << 24 does not fit a signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

// Whether two colours agree within tolerance per channel.
::testing::AssertionResult Near(D3DCOLOR actual, D3DCOLOR expected, int tolerance = 1) {
  // Channels are compared one at a time as signed ints, so a difference in either direction counts
  // and a borrow cannot leak into the next channel. With the default tolerance 0x7F matches 0x80
  // but 0x7E does not.
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
    if (std::abs(a - e) > tolerance) {
      char text[64];
      snprintf(text, sizeof text, "0x%08X is not near 0x%08X", actual, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

// Fixture for the pixel tests. A test binds shaders or a declaration, uploads vertices with
// Stream, draws, and reads the result with Frame. Objects made by the helpers stay bound and are
// owned by objects_ until TearDown, so a test can go on drawing from them without holding
// references.
class DrawsTest : public DrawStateTest {
 protected:
  // The factor 8 in PixelQuad and the width 16 in At and Frame assume this size; a different
  // target needs all three changed.
  DrawsTest() : DrawStateTest(16, 16) {}
  void TearDown() override {
    // googletest runs TearDown even after a fatal failure in SetUp, when there may be no device to
    // unbind from. The bindings are dropped before the objects are released, and the base class
    // takes its own state down last.
    if (device) {
      for (UINT s = 0; s < 16; s++) device->SetStreamSource(s, nullptr, 0, 0);
      device->SetIndices(nullptr);
      for (DWORD t = 0; t < 8; t++) device->SetTexture(t, nullptr);
    }
    for (IUnknown* object : objects_) object->Release();
    objects_.clear();
    DrawStateTest::TearDown();
  }
  template <class T>
  T* Keep(T* object) {
    // Takes over the one reference the caller got from Create. The test must not release the
    // object as well, and it must not be null, because TearDown calls Release on each entry.
    objects_.push_back(object);
    return object;
  }
  // A default-pool vertex buffer holding bytes, bound as stream s with stride.
  IDirect3DVertexBuffer9* Stream(UINT s, const void* bytes, UINT length, UINT stride) {
    // Each call makes a new buffer and leaves the earlier ones alive in objects_, so rebinding a
    // stream mid-test does not disturb draws already recorded.
    IDirect3DVertexBuffer9* vb = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(length, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    void* p = nullptr;
    // Offset 0 and size 0 lock the whole buffer.
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, bytes, length);
    vb->Unlock();
    device->SetStreamSource(s, vb, 0, stride);
    return Keep(vb);
  }
  template <class V>
  IDirect3DVertexBuffer9* Stream(UINT s, const std::vector<V>& vertices) {
    // The stride is the size of V, so V must have the layout of the declaration in use for this
    // stream.
    return Stream(s, vertices.data(), static_cast<UINT>(vertices.size() * sizeof(V)), sizeof(V));
  }
  IDirect3DIndexBuffer9* Indices(const std::vector<u16>& indices) {
    IDirect3DIndexBuffer9* ib = nullptr;
    // Two bytes per index, to match D3DFMT_INDEX16 below.
    const UINT length = static_cast<UINT>(indices.size() * 2);
    EXPECT_EQ(device->CreateIndexBuffer(length, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr),
              D3D_OK);
    void* p = nullptr;
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, indices.data(), length);
    ib->Unlock();
    device->SetIndices(ib);
    return Keep(ib);
  }
  // A managed texture whose level 0 is filled through LockRect by fill(bits, pitch).
  IDirect3DTexture9* Texture(UINT width, UINT height, D3DFORMAT format,
                             const std::function<void(u8* bits, INT pitch)>& fill) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT lock{};
    EXPECT_EQ(texture->LockRect(0, &lock, nullptr, 0), D3D_OK);
    // fill must step rows by the pitch it is given, not by width times texel size, because the
    // locked rows may be padded.
    fill(static_cast<u8*>(lock.pBits), lock.Pitch);
    texture->UnlockRect(0);
    return Keep(texture);
  }
  void ClearAll(D3DCOLOR color) {
    // Depth goes to 1 and stencil to 0 along with the colour, so draws that follow start from a
    // known state in all three. ASSERT_EQ leaves this helper on failure, not the test that called
    // it.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, color, 1.0f, 0), D3D_OK);
  }
  // The back buffer, rows from the top, B, G, R, A.
  std::vector<u8> Frame() {
    std::vector<u8> bytes;
    u32 width = 0, height = 0;
    EXPECT_TRUE(ReadBackbuffer(device, &bytes, &width, &height));
    // ColorAt indexes with a fixed width of 16, so another width would make the later pixel checks
    // read the wrong places.
    EXPECT_EQ(width, 16u);
    return bytes;
  }
  D3DCOLOR At(const std::vector<u8>& frame, u32 x, u32 y) { return ColorAt(frame, 16, x, y); }
  // Pre-transformed vertices with diffuse and one texture coordinate, and stage 0 MODULATE(TEXTURE, DIFFUSE).
  void BindScreenState() {
    // Sets the declaration and nothing else. The stage operations come from the Direct3D defaults
    // for stage 0: colour is texture times diffuse, alpha is the texture's alone. A test that has
    // bound shaders must set them to null first.
    Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT),
             Element(0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR),
             Element(0, 20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD)});
  }
  // texture through stage 0 on an 8x8 (size x size) quad at the top left, over a cleared frame.
  std::vector<u8> Sample(IDirect3DTexture9* texture, float size = 8) {
    ClearAll(0xFF000000);
    BindScreenState();
    device->SetTexture(0, texture);
    // Edges at -0.5 put the centre of pixel x at u = (x + 0.5) / size. A 2-texel row at size 8
    // gives pixel 3 u = 0.4375 (texel 0) and pixel 4 u = 0.5625 (texel 1); a 4-texel row at size 4
    // hits each texel centre. White diffuse leaves the texel's colour as it is. Sampler states are
    // the caller's.
    Stream(0, ScreenQuad(-0.5f, -0.5f, size - 0.5f, size - 0.5f, 0xFFFFFFFF));
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    return Frame();
  }

 private:
  // One reference each, in order of creation.
  std::vector<IUnknown*> objects_;
};

TEST_F(DrawsTest, ATriangleCarriesItsColourAndItsMirrorIsCulled) {
  BindColorState();
  // The triangle covers the upper left half of the target, so pixel (2, 2) is inside it and (13,
  // 13) is beyond the diagonal. An alpha of 0x80 shows that alpha is written as given when
  // blending is off.
  const std::vector<ColorVertex> clockwise = {
      {-1, 1, 0, 1, 0x80402010}, {1, 1, 0, 1, 0x80402010}, {-1, -1, 0, 1, 0x80402010}};
  ClearAll(0xFF0000FF);
  Stream(0, clockwise);
  // gStats outlives the test, so the count is compared with a value read just before the draw and
  // not with a fixed number.
  const u64 draws = gStats.draws.load();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  EXPECT_EQ(gStats.draws.load(), draws + 1);
  std::vector<u8> frame = Frame();
  EXPECT_EQ(At(frame, 2, 2), 0x80402010u);
  EXPECT_EQ(At(frame, 13, 13), 0xFF0000FFu);

  // Swapping the last two corners keeps the area and reverses the winding, which the default cull
  // mode, D3DCULL_CCW, rejects.
  const std::vector<ColorVertex> mirror = {clockwise[0], clockwise[2], clockwise[1]};
  ClearAll(0xFF0000FF);
  Stream(0, mirror);
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
  frame = Frame();
  EXPECT_EQ(At(frame, 2, 2), 0xFF0000FFu);
  // The same vertices now appear without another clear or upload, which shows that culling alone
  // kept them out above.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
  EXPECT_EQ(At(Frame(), 2, 2), 0x80402010u);
}

TEST_F(DrawsTest, PretransformedQuadCoversPixelCentresThroughTheStageCascade) {
  // Laid out along diagonals by (x + y) % 4, so a shift of one texel in x or in y changes what a
  // pixel shows. The alphas differ to show that alpha comes from the texture and not from the
  // opaque diffuse.
  const D3DCOLOR texels[4] = {0xFF2040C0, 0x80FF8000, 0x40000000, 0xFFFFFFFF};
  IDirect3DTexture9* texture = Texture(4, 4, D3DFMT_A8R8G8B8, [&](u8* bits, INT pitch) {
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) std::memcpy(bits + y * pitch + x * 4, &texels[(x + y) % 4], 4);
  });
  ClearAll(0xFF000000);
  BindScreenState();
  device->SetTexture(0, texture);
  const D3DCOLOR diffuse = 0xFF808040;
  Stream(0, ScreenQuad(-0.5f, -0.5f, 3.5f, 3.5f, diffuse));
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  const std::vector<u8> frame = Frame();
  const auto modulate = [&](D3DCOLOR t) {
    D3DCOLOR out = t & 0xFF000000;  // alpha: SELECTARG1 (texture)
    for (int shift = 0; shift < 24; shift += 8) {
      // For texel 0xFF2040C0 and diffuse 0xFF808040: red 32 * 128 / 255 = 16.06, green 64 * 128 /
      // 255 = 32.1, blue 192 * 64 / 255 = 48.2, so the pixel is 0xFF102030.
      const float product = ((t >> shift) & 0xFF) / 255.0f * ((diffuse >> shift) & 0xFF) / 255.0f;
      out |= static_cast<u32>(std::lround(product * 255)) << shift;
    }
    return out;
  };
  // The loops run to 5 to take in the row and column just outside the quad, which must keep the
  // clear colour.
  for (u32 y = 0; y < 5; y++)
    for (u32 x = 0; x < 5; x++) {
      const D3DCOLOR expected = x < 4 && y < 4 ? modulate(texels[(x + y) % 4]) : 0xFF000000;
      EXPECT_TRUE(Near(At(frame, x, y), expected)) << x << "," << y;
    }
}

TEST_F(DrawsTest, TextureFiltersAndFormats) {
  // White with alpha 0 in the last corner separates the channels: filtering has to mix alpha on
  // its own and must not darken the colour by it.
  const D3DCOLOR corners[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00FFFFFF};
  IDirect3DTexture9* two = Texture(2, 2, D3DFMT_A8R8G8B8, [&](u8* bits, INT pitch) {
    for (int i = 0; i < 4; i++) std::memcpy(bits + (i / 2) * pitch + (i % 2) * 4, &corners[i], 4);
  });
  std::vector<u8> frame = Sample(two);
  // The sampler still has its default point filter, so each texel fills a 4x4 block of pixels with
  // a hard edge between 3 and 4.
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++) EXPECT_EQ(At(frame, x, y), corners[(y / 4) * 2 + x / 4]) << x << "," << y;

  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  // With the default wrap mode the border pixels would mix in the texel from the opposite edge,
  // and the clamped weights below would not describe them.
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  frame = Sample(two);
  // The share of the second texel along one axis, where texel centres sit at 0.5 and 1.5. Pixel 0
  // gives -0.375, clamped to 0; pixel 2 gives 0.125; pixel 5 gives 0.875; pixel 6 gives 1.125,
  // clamped to 1.
  const auto weight = [](u32 p) { return std::clamp((p + 0.5f) / 4 - 0.5f, 0.0f, 1.0f); };
  for (u32 y = 0; y < 8; y++)
    for (u32 x = 0; x < 8; x++) {
      const float wx = weight(x), wy = weight(y);
      D3DCOLOR expected = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const auto c = [&](int i) { return ((corners[i] >> shift) & 0xFF) / 255.0f; };
        // Mixes along x in the top and bottom rows, then along y between them. Corners 0 and 1 are
        // the top row, 2 and 3 the bottom.
        const float v = (c(0) * (1 - wx) + c(1) * wx) * (1 - wy) + (c(2) * (1 - wx) + c(3) * wx) * wy;
        expected |= static_cast<u32>(std::lround(v * 255)) << shift;
      }
      EXPECT_TRUE(Near(At(frame, x, y), expected)) << x << "," << y;
    }
  // The formats below are checked texel by texel, so filtering goes back to point. The clamp mode
  // stays set.
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);

  // Block formats: one 4x4 block of red and blue in the four-colour mode (DXT1), and the same colours under
  // interpolated alpha (DXT5), sampled one texel per pixel.
  const u8 colorBlock[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};  // rows: indices 0 1 2 3
  // Columns 2 and 3 mix the endpoints 2:1 and 1:2: 255 * 2 / 3 = 170 = 0xAA and 255 / 3 = 85 =
  // 0x55.
  const D3DCOLOR dxt1[4] = {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA};
  IDirect3DTexture9* block1 = Texture(4, 4, D3DFMT_DXT1, [&](u8* bits, INT) { std::memcpy(bits, colorBlock, 8); });
  frame = Sample(block1, 4);
  for (u32 y = 0; y < 4; y++)
    for (u32 x = 0; x < 4; x++) EXPECT_TRUE(Near(At(frame, x, y), dxt1[x], 2)) << "DXT1 " << x << "," << y;
  // Alpha 255 and 0 interpolated in 7 steps; indices 0 (255), 1 (0), 2 (6/7 of 255), 7 (1/7) along each row.
  u8 alphaBlock[8] = {0xFF, 0x00};
  u64 bits = 0;
  // Sixteen 3-bit indices fill 48 bits, texel 0 in the lowest three. The inner u64 keeps the
  // shift, up to 45 bits, from overflowing an int.
  for (int t = 0; t < 16; t++) bits |= u64{std::array<u64, 4>{0, 1, 2, 7}[t % 4]} << (3 * t);
  // Written out lowest byte first, after the two endpoint bytes.
  for (int i = 0; i < 6; i++) alphaBlock[2 + i] = static_cast<u8>(bits >> (8 * i));
  IDirect3DTexture9* block5 = Texture(4, 4, D3DFMT_DXT5, [&](u8* p, INT) {
    // A DXT5 block is 16 bytes, the alpha half first and then a colour half laid out like a DXT1
    // block.
    std::memcpy(p, alphaBlock, 8);
    std::memcpy(p + 8, colorBlock, 8);
  });
  frame = Sample(block5, 4);
  // 255 * 6 / 7 = 218.6 and 255 / 7 = 36.4, rounded.
  const u32 alphas[4] = {255, 0, 219, 36};
  for (u32 y = 0; y < 4; y++)
    for (u32 x = 0; x < 4; x++)
      EXPECT_TRUE(Near(At(frame, x, y), (dxt1[x] & 0xFFFFFF) | alphas[x] << 24, 2)) << "DXT5 " << x << "," << y;

  struct Case {
    D3DFORMAT format;
    // The length of this vector is also the step from one texel to the next when the texture is
    // filled.
    std::vector<u8> texel;  // one texel, repeated
    D3DCOLOR expected;
  };
  const Case cases[] = {
      {D3DFMT_X8R8G8B8, {0x10, 0x20, 0x30, 0x00}, 0xFF302010},
      {D3DFMT_L8, {0x60}, 0xFF606060},
      {D3DFMT_A8L8, {0x60, 0x90}, 0x90606060},
  };
  // The expected values rest on how missing channels read: X8R8G8B8 gives alpha 1 although its
  // fourth byte is 0, L8 copies luminance to red, green and blue with alpha 1, and A8L8 stores
  // luminance before alpha.
  for (const Case& c : cases) {
    IDirect3DTexture9* t = Texture(4, 4, c.format, [&](u8* p, INT pitch) {
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) std::memcpy(p + y * pitch + x * c.texel.size(), c.texel.data(), c.texel.size());
    });
    EXPECT_TRUE(Near(At(Sample(t, 4), 1, 1), c.expected)) << c.format;
  }

  // sRGB: 0x80 reads as about 0.216 linear through the sRGB view.
  IDirect3DTexture9* grey = Texture(4, 4, D3DFMT_A8R8G8B8, [&](u8* p, INT pitch) {
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) std::memset(p + y * pitch + x * 4, 0x80, 4);
  });
  EXPECT_TRUE(Near(At(Sample(grey, 4), 1, 1), 0x80808080));
  // The same texture is drawn again with only this state changed. 0.216 * 255 is about 55 = 0x37
  // for the colours, while alpha is not converted and stays 0x80. The state stays on, so a check
  // added after this one would inherit it.
  device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, 1);
  EXPECT_TRUE(Near(At(Sample(grey, 4), 1, 1), 0x80373737));
}

TEST_F(DrawsTest, AlphaBlendingAndAFloatTargetThatDoesNotBlend) {
  BindColorState();
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  ClearAll(0xFF0000FF);
  // Source alpha is 128 / 255, so red becomes 128 and blue 255 * 127 / 255 = 127. No separate
  // alpha blend is set, so alpha goes through the same two factors and ends near 191 = 0xBF.
  Stream(0, PixelQuad(0, 0, 16, 16, 0x80FF0000));
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  // 0.502 red over blue; alpha 0.502 * 0.502 + 1 * 0.498.
  EXPECT_TRUE(Near(At(Frame(), 5, 5), 0xBF80007F));

  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A32B32G32R32F, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr),
            D3D_OK);
  Keep(target);
  // Blending, the shaders and the vertex stream all stay as they were; the target's format is the
  // one thing that differs from the first draw.
  device->SetRenderTarget(0, target);
  ClearAll(0xFF0000FF);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  const std::vector<u8> bytes = ReadSurface(*device, target);
  float texel[4];
  // Sixteen bytes per texel and sixteen texels per row, for pixel (5, 5). The floats are in R, G,
  // B, A order, unlike the B, G, R, A bytes of the back buffer.
  std::memcpy(texel, &bytes[(5 * 16 + 5) * 16], sizeof texel);
  EXPECT_FLOAT_EQ(texel[0], 1.0f);
  EXPECT_FLOAT_EQ(texel[1], 0.0f);
  EXPECT_FLOAT_EQ(texel[2], 0.0f);
  // The source alpha arrives as written. Had it been blended it would be about 0.75, and blue
  // above would not be 0.
  EXPECT_NEAR(texel[3], 128 / 255.0f, 1e-6);
  // TearDown does not unbind render targets, so the back buffer is put back before the fixture
  // releases this one.
  device->SetRenderTarget(0, device->backBuffer);
}

TEST_F(DrawsTest, DepthAndStencil) {
  BindColorState();
  // The quads overlap in columns 5 to 9. In the combined buffer the near one has vertices 0 to 3
  // and the far one 4 to 7, hence the start vertices 0 and 4 below.
  const auto near = PixelQuad(0, 0, 10, 16, 0xFFFF0000, 0.2f), far = PixelQuad(5, 0, 16, 16, 0xFF00FF00, 0.6f);
  std::vector<ColorVertex> both = near;
  both.insert(both.end(), far.begin(), far.end());
  Stream(0, both);
  // Both orders must give the same picture: drawn second, the far quad fails the depth test in the
  // overlap; drawn first, it is covered there.
  for (bool nearFirst : {true, false}) {
    ClearAll(0xFF000000);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, nearFirst ? 0 : 4, 2);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, nearFirst ? 4 : 0, 2);
    const std::vector<u8> frame = Frame();
    EXPECT_EQ(At(frame, 7, 7), 0xFFFF0000u) << nearFirst;
    EXPECT_EQ(At(frame, 2, 7), 0xFFFF0000u) << nearFirst;
    EXPECT_EQ(At(frame, 12, 7), 0xFF00FF00u) << nearFirst;
  }
  // With no depth written, the buffer keeps the cleared 1.0 and the far quad passes over the near
  // one, so the later draw wins at pixel (7, 7).
  device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  ClearAll(0xFF000000);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
  EXPECT_EQ(At(Frame(), 7, 7), 0xFF00FF00u);
  device->SetRenderState(D3DRS_ZWRITEENABLE, 1);

  // Stencil: the small quad writes 5, the large one passes only where 5 is.
  std::vector<ColorVertex> quads = PixelQuad(4, 4, 8, 8, 0xFFFF0000);
  const auto large = PixelQuad(0, 0, 16, 16, 0xFF00FF00);
  quads.insert(quads.end(), large.begin(), large.end());
  Stream(0, quads);
  ClearAll(0xFF000000);
  device->SetRenderState(D3DRS_STENCILENABLE, 1);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  // REPLACE stores the reference value wherever the small quad passes; the rest of the stencil
  // keeps the 0 from the clear.
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  device->SetRenderState(D3DRS_STENCILREF, 5);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  // The reference is still 5. KEEP leaves the stencil values alone while the large quad is tested
  // against them.
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
  const std::vector<u8> frame = Frame();
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++) {
      // Inside the square the result is green, not red: the large quad passed there and drew over
      // the small one.
      const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
      EXPECT_EQ(At(frame, x, y), inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
    }
}

// Each declaration type read by a vertex shader that scales it by c0 and writes it as the colour of a point.
TEST_F(DrawsTest, VertexFormatsReachTheShader) {
  // c0 scales and c1 shifts the attribute, which brings signed and integer types into the 0 to 1
  // range that an 8-bit target can show.
  BindVS(R"(
    vs_3_0
    dcl_position v0
    dcl_texcoord0 v1
    dcl_position o0
    dcl_color0 o1
    mov o0, v0
    mad o1, v1, c0, c1
  )");
  BindPS(kColorPS);
  struct Case {
    BYTE type;
    // The raw memory of one attribute. The same four bytes test component order: D3DCOLOR swaps
    // the first and third, giving 0x40302010, while the UBYTE4 types keep them in place, giving
    // 0x40102030.
    std::vector<u8> bytes;
    float scale, bias;
    D3DCOLOR expected;
  };
  const auto f32 = [](std::initializer_list<float> v) {
    std::vector<u8> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  // Serves the unsigned types too, through the bit pattern: -32768 is 0x8000, which USHORT2N reads
  // as about 0.5, and -1 is 0xFFFF, read as 1.
  const auto shorts = [](std::initializer_list<int16_t> v) {
    std::vector<u8> out(v.size() * 2);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  // Takes the bit patterns of half floats: 0x3400 is 0.25, 0x3800 is 0.5 and 0x3A00 is 0.75.
  const auto halves = [](std::initializer_list<u16> v) {
    std::vector<u8> out(v.size() * 2);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  // Colours as A8R8G8B8 of (x, y, z, w) x scale + (bias, bias, bias, 0) -> (R, G, B, A); missing components
  // read 0, w 1.
  const Case cases[] = {
      {D3DDECLTYPE_FLOAT1, f32({0.25f}), 1, 0, 0xFF400000},
      {D3DDECLTYPE_FLOAT2, f32({0.25f, 0.5f}), 1, 0, 0xFF408000},
      {D3DDECLTYPE_FLOAT3, f32({0.25f, 0.5f, 0.75f}), 1, 0, 0xFF4080BF},
      {D3DDECLTYPE_FLOAT4, f32({0.25f, 0.5f, 0.75f, 0.5f}), 1, 0, 0x804080BF},
      {D3DDECLTYPE_D3DCOLOR, {0x10, 0x20, 0x30, 0x40}, 1, 0, 0x40302010},
      {D3DDECLTYPE_UBYTE4, {0x10, 0x20, 0x30, 0x40}, 1 / 255.0f, 0, 0x40102030},
      {D3DDECLTYPE_SHORT2, shorts({64, 128}), 1 / 255.0f, 0, 0x01408000},
      {D3DDECLTYPE_SHORT4, shorts({64, 128, 192, 255}), 1 / 255.0f, 0, 0xFF4080C0},
      {D3DDECLTYPE_UBYTE4N, {0x10, 0x20, 0x30, 0x40}, 1, 0, 0x40102030},
      {D3DDECLTYPE_SHORT2N, shorts({16384, -16384}), 0.5f, 0.5f, 0x80BF4080},
      {D3DDECLTYPE_SHORT4N, shorts({16384, -16384, 0, 32767}), 0.5f, 0.5f, 0x80BF4080},
      {D3DDECLTYPE_USHORT2N, shorts({16384, -32768}), 1, 0, 0xFF408000},
      {D3DDECLTYPE_USHORT4N, shorts({16384, -32768, -16384, -1}), 1, 0, 0xFF4080BF},
      {D3DDECLTYPE_UDEC3, f32({0.25f, 0.5f, 0.75f, 1.0f}), 1, 0, 0xFF4080BF},  // read as four floats
      {D3DDECLTYPE_FLOAT16_2, halves({0x3400, 0x3800}), 1, 0, 0xFF408000},
      {D3DDECLTYPE_FLOAT16_4, halves({0x3400, 0x3800, 0x3A00, 0x3800}), 1, 0, 0x804080BF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION),
             Element(1, 0, c.type, D3DDECLUSAGE_TEXCOORD)});
    // The bias leaves w alone. For SHORT2N {16384, -16384} with scale and bias 0.5: x is 0.75
    // (0xBF), y 0.25 (0x40), the missing z 0.5 (0x80), and the missing w 1 * 0.5 = 0.5 (0x80).
    const float scale[4] = {c.scale, c.scale, c.scale, c.scale}, bias[4] = {c.bias, c.bias, c.bias, 0};
    device->SetVertexShaderConstantF(0, scale, 1);
    device->SetVertexShaderConstantF(1, bias, 1);
    ClearAll(0xFF000000);
    // Direct3D 9's pixel centres are at whole coordinates: this is pixel (5, 5).
    const std::vector<ColorVertex> point = {{-1 + 5 / 8.0f, 1 - 5 / 8.0f, 0, 1, 0}};
    Stream(0, point);
    std::vector<u8> attribute = c.bytes;
    // Padded with zeros to 16 bytes so that one stride fits each type. A missing w must come out
    // as 1, so an alpha of 0xFF also shows that the padding is not read as data.
    attribute.resize(16);
    Stream(1, attribute.data(), 16, 16);
    device->DrawPrimitive(D3DPT_POINTLIST, 0, 1);
    EXPECT_TRUE(Near(At(Frame(), 5, 5), c.expected, 2));
  }

  // A stride of 0 steps 4 bytes per vertex: three points of three colours.
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION),
           Element(1, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_TEXCOORD)});
  // Scale 1 and bias 0 pass the colours through, replacing the constants left by the last case.
  const float one[4] = {1, 1, 1, 1}, zero[4] = {};
  device->SetVertexShaderConstantF(0, one, 1);
  device->SetVertexShaderConstantF(1, zero, 1);
  std::vector<ColorVertex> points;
  // A quarter of clip space's unit is two pixels on this target, so the points land on pixels 0, 2
  // and 4 of the top row.
  for (int i = 0; i < 3; i++) points.push_back({-1 + i / 4.0f, 1, 0, 1, 0});
  Stream(0, points);
  const D3DCOLOR colors[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  Stream(1, colors, sizeof colors, 0);
  ClearAll(0xFF000000);
  device->DrawPrimitive(D3DPT_POINTLIST, 0, 3);
  const std::vector<u8> frame = Frame();
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(At(frame, 2 * i, 0), colors[i]) << i;
}

// Captures what the bound pipeline's next draws emit as positions' z.
class FanTest : public DrawsTest {
 protected:
  // Runs draw twice: once to make and bind the pipeline, then captured; the z of every vertex emitted.
  std::vector<float> CapturedZ(const std::function<void()>& draw) {
    // The capture hook is set on a pipeline object, and this first draw is what creates it. Both
    // lookups below take the first entry of the map, so the test must have made just one pipeline.
    draw();
    device->flushCommandBuffer(true);
    std::string error;
    EXPECT_TRUE(gpu::test_hooks::capture_vertex_outputs(device->pipelines.begin()->second, {"position"}, &error))
        << error;
    draw();
    // The captured draw has to be flushed before its outputs are read.
    device->flushCommandBuffer(true);
    const std::vector<float> position = gpu::test_hooks::captured_vertex_outputs(device->pipelines.begin()->second)["position"];
    std::vector<float> z;
    // Each position is four floats, so z sits at 2, 6, 10 and so on.
    for (size_t i = 2; i < position.size(); i += 4) z.push_back(position[i]);
    return z;
  }
  // Vertex i has z = i.
  void BindNumberedVertices() {
    BindColorState();
    std::vector<ColorVertex> vertices;
    // All vertices share one point, so nothing visible is drawn; z serves as a label that tells
    // which vertex was fetched. Twenty are enough for the highest one used, 10 + 6 = 16.
    for (int i = 0; i < 20; i++) vertices.push_back({0, 0, static_cast<float>(i), 1, 0});
    Stream(0, vertices);
  }
};

std::vector<float> FanOf(std::vector<u32> indices, u32 base) {
  std::vector<float> z;
  // Expands a fan into a triangle list around its first index: {0, 1, 2, 3} with base 10 gives 10,
  // 11, 12, 10, 12, 13. Writing the test as k + 2 < size avoids unsigned wrap-around for lists
  // shorter than three, which give an empty result.
  for (size_t k = 0; k + 2 < indices.size(); k++)
    for (u32 i : {indices[0], indices[k + 1], indices[k + 2]}) z.push_back(static_cast<float>(i + base));
  return z;
}

TEST_F(FanTest, FansAreIndexListsAtTheirBaseVertex) {
  BindNumberedVertices();
  // Five triangles take seven vertices, 10 to 16.
  EXPECT_EQ(CapturedZ([&] { device->DrawPrimitive(D3DPT_TRIANGLEFAN, 10, 5); }), FanOf({0, 1, 2, 3, 4, 5, 6}, 10));
}

TEST_F(FanTest, AnIndexedFanReadsItsIndicesFromTheStartIndex) {
  BindNumberedVertices();
  Indices({9, 3, 7, 1, 8, 4, 2});
  // Three triangles read five indices from position 1: 3, 7, 1, 8, 4. The base vertex 2 is added
  // to each, so the first triangle is 5, 9, 3. The 9 and the 2 at the ends of the buffer would
  // show up if the start or the count were off.
  EXPECT_EQ(CapturedZ([&] { device->DrawIndexedPrimitive(D3DPT_TRIANGLEFAN, 2, 0, 0, 1, 3); }),
            FanOf({3, 7, 1, 8, 4}, 2));
}

TEST_F(DrawsTest, UserPointerDrawsDrawAndUnbindStreamZero) {
  BindColorState();
  const auto quad = PixelQuad(0, 0, 8, 8, 0xFFFF0000);
  // The strip as a list. The second triangle is 2-1-3 and not 1-2-3 so that both are clockwise and
  // neither is culled.
  const u16 list[6] = {0, 1, 2, 2, 1, 3};
  struct Case {
    const char* name;
    std::function<void()> draw;
    // Whether the call also has to clear the index buffer binding.
    bool indexed;
  };
  const Case cases[] = {
      {"DrawPrimitiveUP", [&] { device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(ColorVertex)); },
       false},
      {"DrawPrimitiveUP fan", [&] {
         // A fan needs its corners in order around the rim, so the last two of the strip order
         // change places.
         const ColorVertex fan[4] = {quad[0], quad[1], quad[3], quad[2]};
         device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, fan, sizeof(ColorVertex));
       },
       false},
      {"DrawIndexedPrimitiveUP",
       [&] {
         device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, list, D3DFMT_INDEX16, quad.data(),
                                        sizeof(ColorVertex));
       },
       true},
      {"DrawIndexedPrimitiveUP fan",
       [&] {
         const u32 fan[4] = {0, 1, 3, 2};
         device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLEFAN, 0, 4, 2, fan, D3DFMT_INDEX32, quad.data(),
                                        sizeof(ColorVertex));
       },
       true},
  };
  // Bound to stream 0 beforehand and larger than the user-pointer quad. If a draw read the bound
  // buffer instead of the pointer, green would reach pixel (12, 12).
  const std::vector<ColorVertex> other = PixelQuad(0, 0, 16, 16, 0xFF00FF00);
  for (const Case& c : cases) {
    // A draw that is given up for want of a declaration must leave the same bindings as one that
    // succeeds.
    for (bool skipped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (skipped ? " skipped" : ""));
      ClearAll(0xFF000000);
      Stream(0, other);
      Indices({0, 1, 2});
      IDirect3DVertexDeclaration9* decl = nullptr;
      device->GetVertexDeclaration(&decl);
      decl->Release();  // still held by the device or the fixture
      if (skipped) device->SetVertexDeclaration(nullptr);
      const u64 draws = gStats.draws.load();
      c.draw();
      // The counter moves for the draws that reach the encoder and stays put for the skipped ones.
      EXPECT_EQ(gStats.draws.load(), draws + (skipped ? 0 : 1));
      const std::vector<u8> frame = Frame();
      EXPECT_EQ(At(frame, 3, 3), skipped ? 0xFF000000u : 0xFFFF0000u);
      EXPECT_EQ(At(frame, 12, 12), 0xFF000000u);
      EXPECT_EQ(device->streams[0].vb, nullptr);
      EXPECT_EQ(device->streams[0].stride, 0u);
      // The index buffer bound above survives the non-indexed calls and is cleared by the indexed
      // ones.
      EXPECT_EQ(device->indices != nullptr, !c.indexed);
      // gUP must not be left set after the call, on the skipped path as well.
      EXPECT_EQ(gUP, nullptr);
      // Puts back what the skipped pass removed, or the cases after it would be skipped too.
      device->SetVertexDeclaration(decl);
    }
  }
}

TEST_F(DrawsTest, UniformsReachTheStages) {
  // Vertex constants: the position scaled by c4 covers only the top left quarter.
  BindVS(R"(
    vs_3_0
    dcl_position v0
    dcl_color0 v1
    dcl_position o0
    dcl_color0 o1
    mul o0, v0, c4
    add o0, o0, c5
    mov o1, v1
  )");
  BindPS(kColorPS);
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION),
           Element(0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR)});
  // x goes from -1..1 to -1..0 and y from -1..1 to 0..1. The ones and zeros in the last two places
  // keep depth and w unchanged.
  const float scale[4] = {0.5f, 0.5f, 1, 1}, offset[4] = {-0.5f, 0.5f, 0, 0};
  device->SetVertexShaderConstantF(4, scale, 1);
  device->SetVertexShaderConstantF(5, offset, 1);
  ClearAll(0xFF000000);
  Stream(0, PixelQuad(0, 0, 16, 16, 0xFF00FF00));
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  std::vector<u8> frame = Frame();
  EXPECT_EQ(At(frame, 3, 3), 0xFF00FF00u);
  EXPECT_EQ(At(frame, 12, 3), 0xFF000000u);
  EXPECT_EQ(At(frame, 3, 12), 0xFF000000u);

  // The alpha test: ALPHAREF 0x80 against alpha 0x7F and 0x81.
  BindColorState();
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  // Comparing with the whole value, 384, would reject alpha 0x81 under GREATEREQUAL; comparing
  // with 0x80 lets it through.
  device->SetRenderState(D3DRS_ALPHAREF, 0x180);  // the low byte counts
  struct Case {
    DWORD func;
    bool low, high;  // alpha 0x7F, 0x81 drawn
  };
  // The two halves have alphas one step below and one step above the reference, so a comparison
  // that is off by more than that shows.
  std::vector<ColorVertex> quads = PixelQuad(0, 0, 8, 16, 0x7FFF0000);
  const auto right = PixelQuad(8, 0, 16, 16, 0x81FF0000);
  quads.insert(quads.end(), right.begin(), right.end());
  Stream(0, quads);
  for (const Case& c : {Case{D3DCMP_GREATEREQUAL, false, true}, Case{D3DCMP_LESS, true, false},
                        Case{D3DCMP_NEVER, false, false}, Case{D3DCMP_ALWAYS, true, true}}) {
    device->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    // Cleared to all zeros, alpha included, so a rejected pixel cannot be mistaken for either
    // drawn colour.
    ClearAll(0x00000000);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    frame = Frame();
    EXPECT_EQ(At(frame, 3, 3), c.low ? 0x7FFF0000u : 0u) << c.func;
    EXPECT_EQ(At(frame, 12, 3), c.high ? 0x81FF0000u : 0u) << c.func;
  }
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);

  // TEXTUREFACTOR through stage 0 SELECTARG1(TFACTOR).
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  Declare({Element(0, 0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT),
           Element(0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR),
           Element(0, 20, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD)});
  device->SetTextureStageState(0, D3DTSS_COLOROP, kTopSelectArg1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, kTaTFactor);
  // The alpha operation of stage 0 is SELECTARG1 by default, so setting its argument is enough. If
  // either argument were ignored, the white diffuse would show.
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, kTaTFactor);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x60123456);
  ClearAll(0xFF000000);
  Stream(0, ScreenQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF));
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  EXPECT_EQ(At(Frame(), 7, 7), 0x60123456u);
}

TEST_F(DrawsTest, SkippedDrawsAreCountedAndDrawNothing) {
  const std::vector<u32> badPS = d3d9metal::testing::AssembleShader("ps_1_4\nmov r0, c0");
  const std::vector<u32> badVS = d3d9metal::testing::AssembleShader("vs_1_1\nmov oPos, v0");
  IDirect3DPixelShader9* unparsedPS = nullptr;
  IDirect3DVertexShader9* unparsedVS = nullptr;
  // Creating these shaders may print diagnostics, which are captured here to keep them out of the
  // test output.
  stderr_lines([&] {
    device->CreatePixelShader(badPS.data(), &unparsedPS);
    device->CreateVertexShader(badVS.data(), &unparsedVS);
  });
  // Create has to hand back an object even for code it cannot parse: the failure is expected at
  // the draw, and Keep needs a non-null pointer.
  Keep(unparsedPS);
  Keep(unparsedVS);
  const auto quad = PixelQuad(0, 0, 16, 16, 0xFFFF0000);
  // setup breaks one thing in an otherwise complete state, and draw then issues the call. An empty
  // reason with a count of 0 marks draws that do nothing without being reported as unsupported.
  struct Case {
    const char* name;
    std::function<void()> setup, draw;
    std::string reason;  // the start of LastUnsupported
    u64 counted;
  };
  const auto drawQuad = [&] { device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2); };
  const auto drawIndexed = [&](UINT start, UINT count, D3DPRIMITIVETYPE type) {
    // Captures by value because start, count and type are parameters that are gone by the time the
    // case runs.
    return [=, this] { device->DrawIndexedPrimitive(type, 0, 0, 4, start, count); };
  };
  // How the limits are crossed: a triangle from index 4 needs 4, 5 and 6 of a six-entry buffer; a
  // fan of three from index 2 needs five indices, 2 to 6. In the oversized draw 0x20000000 * 3
  // vertices still fits 32 bits, but times 16 bytes it is 0x600000000, which would wrap to 0.
  const Case cases[] = {
      {"pixel shader", [&] { device->SetPixelShader(unparsedPS); }, drawQuad, "pixel shader failed to parse: ", 1},
      {"declaration", [&] { device->SetVertexDeclaration(nullptr); }, drawQuad,
       "no vertex declaration (SetFVF-only draws unsupported)", 1},
      {"vertex shader", [&] { device->SetVertexShader(unparsedVS); }, drawQuad, "vertex shader failed to parse: ", 1},
      {"targets",
       [&] {
         device->SetRenderTarget(0, nullptr);
         device->SetDepthStencilSurface(nullptr);
       },
       drawQuad, "no render target / depth attachment bound", 1},
      {"POSITIONT", [&] { device->SetVertexShader(nullptr); }, drawQuad,
       "fixed-function vertex pipeline (no VS, decl without POSITIONT)", 1},
      {"pipeline", [&] { BindVS("vs_3_0\ndcl_position v0\ndcl_position o0\nm4x4 o0, v0, c90"); }, drawQuad,
       "pipeline creation failed (shader translate/compile or PSO error; see earlier [d3d9metal] lines): ", 1},
      {"indices past the end", [&] { Indices({0, 1, 2, 2, 1, 3}); }, drawIndexed(4, 1, D3DPT_TRIANGLELIST),
       "indices past the end of the index buffer", 1},
      {"fan indices past the end", [&] { Indices({0, 1, 2, 2, 1, 3}); }, drawIndexed(2, 3, D3DPT_TRIANGLEFAN),
       "indices past the end of the index buffer", 1},
      {"no index buffer", [&] { device->SetIndices(nullptr); }, drawIndexed(0, 2, D3DPT_TRIANGLELIST), "", 0},
      {"an indexed strip of no primitives", [&] { Indices({0, 1, 2}); }, drawIndexed(0, 0, D3DPT_TRIANGLESTRIP), "",
       0},
      {"null vertices", [] {}, [&] { device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nullptr, 20); },
       "user-pointer vertices cannot be had", 1},
      {"null indices", [] {},
       [&] { device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, nullptr, D3DFMT_INDEX16, quad.data(), 20); },
       "user-pointer vertices cannot be had", 1},
      {"a size past 32 bits", [] {},
       [&] { device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0x20000000, quad.data(), 16); },
       "user-pointer vertices cannot be had", 1},
      {"primitive type 7", [] {}, [&] { device->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 2); }, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindColorState();
    Stream(0, quad);
    // The previous case may have removed shaders, declaration, buffers or targets, so the full
    // state is rebuilt before each one. The targets come before the clear, which has to reach the
    // back buffer.
    device->SetRenderTarget(0, device->backBuffer);
    device->SetDepthStencilSurface(device->autoDepth);
    ClearAll(0xFF000000);
    c.setup();
    Unsup("", "");  // empties the last reason
    const u64 unsupported = gStats.unsupportedDraws.load(), draws = gStats.draws.load();
    stderr_lines(c.draw);
    // The unsupported counter rises by the case's amount while the draw counter must not move at
    // all.
    EXPECT_EQ(gStats.unsupportedDraws.load(), unsupported + c.counted);
    EXPECT_EQ(gStats.draws.load(), draws);
    if (c.reason.empty()) {
      EXPECT_EQ(LastUnsupported(), "");
    } else {
      // rfind with position 0 is a prefix test; several reasons go on with text that depends on
      // the failure.
      EXPECT_EQ(LastUnsupported().rfind(c.reason, 0), 0u) << LastUnsupported();
    }
    // The targets case left none bound, and the frame is read back to show that the clear colour
    // is untouched.
    device->SetRenderTarget(0, device->backBuffer);
    device->SetDepthStencilSurface(device->autoDepth);
    EXPECT_EQ(At(Frame(), 7, 7), 0xFF000000u);
  }
}

TEST_F(DrawsTest, AnUnsupportedPrimitiveTypeWarnsOnceForTheRun) {
  BindColorState();
  Stream(0, PixelQuad(0, 0, 16, 16, 0xFFFF0000));
  // Unknown types are accepted with D3D_OK in three of the draw calls, and the null pointer of the
  // last one does no harm because the type is refused.
  const auto first = stderr_lines([&] {
    EXPECT_EQ(device->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPRIMITIVETYPE(9), 0, 1), D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(7), 0, 0, 4, 0, 1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPRIMITIVETYPE(7), 1, nullptr, 0), D3D_OK);
  });
  // Another test of the process may have printed it already.
  EXPECT_LE(first.size(), 1u);
  // When this test is the first to trigger the warning it names type 7, the first type used here;
  // type 9 gets no line of its own.
  if (!first.empty()) {
    EXPECT_EQ(first[0], "[d3d9metal] unsupported primitive type 7");
  }
  // By now the warning has been printed by this test or an earlier one, so a further draw must be
  // silent.
  EXPECT_TRUE(stderr_lines([&] { device->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 1); }).empty());
}

TEST_F(DrawsTest, ASecondIdenticalDrawRecordsOnlyTheDraw) {
  BindColorState();
  // Sixteen bytes cover the first row of texels. The picture is not checked here, only the number
  // of commands.
  IDirect3DTexture9* texture = Texture(4, 4, D3DFMT_A8R8G8B8, [](u8* bits, INT) { std::memset(bits, 0x40, 16); });
  device->SetTexture(0, texture);
  Stream(0, PixelQuad(0, 0, 16, 16, 0xFFFF0000));
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  // The counts belong to one encoder, so all three draws have to land in it; a read back or
  // Present between them would spoil the comparison.
  ASSERT_TRUE(device->encoder);
  const u64 before = gpu::test_hooks::recorded_commands(*device->encoder);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  EXPECT_EQ(gpu::test_hooks::recorded_commands(*device->encoder), before + 1);
  // A changed stencil reference is one more command.
  device->SetRenderState(D3DRS_STENCILREF, 3);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  // The second draw added one command; the third adds two, the new stencil reference and the draw
  // itself.
  EXPECT_EQ(gpu::test_hooks::recorded_commands(*device->encoder), before + 3);
}

// One frame's occlusion query over one draw of the quad at vertex start (strips of 4).
class OcclusionTest : public DrawsTest {
 protected:
  // The query is not passed to Keep, so the test that asks for it must release it.
  IDirect3DQuery9* Query() {
    IDirect3DQuery9* query = nullptr;
    EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    return query;
  }
  void Count(IDirect3DQuery9* query, UINT start) {
    query->Issue(D3DISSUE_BEGIN);
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, start, 2);
    query->Issue(D3DISSUE_END);
  }
  static DWORD Result(IDirect3DQuery9* query, DWORD flags, HRESULT expected = D3D_OK) {
    // Starts at a value none of the expected counts can equal, so a GetData that reports success
    // without writing anything is noticed.
    DWORD samples = 0xFFFFFFFF;
    EXPECT_EQ(query->GetData(&samples, sizeof samples, flags), expected);
    return samples;
  }
  void Present() { EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK); }
};

TEST_F(OcclusionTest, AQuadCountsItsPixelsAcrossFrames) {
  BindColorState();
  // The large quad covers 10 * 10 = 100 pixels and the small one, from vertex 4, covers 4 * 4 =
  // 16. Both have depth 0 and the default depth test passes on equal values, so redrawing them
  // over each other still counts in full.
  std::vector<ColorVertex> quads = PixelQuad(0, 0, 10, 10, 0xFFFF0000);
  const auto small = PixelQuad(0, 0, 4, 4, 0xFF00FF00);
  quads.insert(quads.end(), small.begin(), small.end());
  Stream(0, quads);
  ClearAll(0xFF000000);

  // Read with FLUSH before the frame is presented.
  IDirect3DQuery9* query = Query();
  Count(query, 0);
  EXPECT_EQ(Result(query, D3DGETDATA_FLUSH), 100u);
  Present();

  // Without FLUSH: S_FALSE until the frame has completed. A BEGIN inside an open pass counts from there.
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
  ASSERT_TRUE(device->encoder);
  Count(query, 0);
  Result(query, 0, S_FALSE);
  Present();
  {
    // finishCommittedWork is called with gMutex held. The inner scope releases the lock before the
    // test calls the device again.
    std::lock_guard lock(gMutex);
    device->finishCommittedWork();
  }
  EXPECT_EQ(Result(query, 0), 100u);

  // Read ten frames later while the later frames count the small quad with another query.
  Count(query, 0);
  IDirect3DQuery9* other = Query();
  for (int frame = 0; frame < 10; frame++) {
    Present();
    // The query is begun again each frame, so its final result is 16 and not a sum over the ten.
    // The last round comes after the last Present and is read from a frame still open.
    Count(other, 4);
  }
  // The result of the older query must survive ten frames of another query's counting.
  EXPECT_EQ(Result(query, D3DGETDATA_FLUSH), 100u);
  EXPECT_EQ(Result(other, D3DGETDATA_FLUSH), 16u);

  // Released between BEGIN and END, with draws after it.
  IDirect3DQuery9* dropped = Query();
  dropped->Issue(D3DISSUE_BEGIN);
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  dropped->Release();
  // The device must forget a query released before its END, or the draws that follow would count
  // into an object that is gone.
  EXPECT_EQ(device->occlusionQuery, nullptr);
  // These draws and presents have no pixel checks; they exercise the rest of this frame and a
  // whole further one after the query has gone.
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
  Present();
  device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  Present();
  query->Release();
  other->Release();
}

// Adds the layer that frames are presented to, so a test can compare what was shown with the back
// buffer.
class PresentedDrawsTest : public DrawsTest {
 protected:
  LayerResolver resolver;  // made before the fixture's device
};

// Five frames, each locking a dynamic buffer with DISCARD and drawing its own quad into its own columns; the GPU
// runs nothing while the first two are recorded, so their vertices must survive the later locks.
TEST_F(PresentedDrawsTest, ADynamicBufferDiscardedEveryFrameDrawsEachFramesVertices) {
  SetVsync(true);
  BindColorState();
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ColorVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                       D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  Keep(vb);
  // Bound once, outside the loop. Each DISCARD has to move the binding to the new storage by
  // itself.
  device->SetStreamSource(0, vb, 0, sizeof(ColorVertex));
  const D3DCOLOR colors[5] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};
  ClearAll(0xFF000000);
  // While the thread is held the vertices of the first frame are still unread when the second
  // frame locks the buffer. Handing out the same memory again would draw the first quad in the
  // wrong columns and colour.
  gpu::test_hooks::hold_gpu_thread(true);
  for (int frame = 0; frame < 5; frame++) {
    if (frame == 2) gpu::test_hooks::hold_gpu_thread(false);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    // Three columns per frame: frame 0 takes 0 to 2 and frame 4 takes 12 to 14, which leaves
    // column 15 at the clear colour.
    const auto quad = PixelQuad(3 * frame, 0, 3 * frame + 3, 16, colors[frame]);
    std::memcpy(p, quad.data(), quad.size() * sizeof(ColorVertex));
    vb->Unlock();
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  }
  gpu::test_hooks::hold_gpu_thread(false);
  // There was one clear before the loop, so this frame holds all five quads, and the check relies
  // on the back buffer keeping its contents across Present.
  const std::vector<u8> frame = Frame();
  for (u32 i = 0; i < 5; i++)
    for (u32 x = 3 * i; x < 3 * i + 3; x++) EXPECT_EQ(At(frame, x, 8), colors[i]) << i << " " << x;
  EXPECT_EQ(At(frame, 15, 8), 0xFF000000u);
  const gpu::PresentedImage shown = resolver.layer->presentedImage();
  ASSERT_EQ(shown.width, 16u);
  // Byte for byte the same, so the last presented image also carries the quads of the earlier
  // frames.
  EXPECT_EQ(shown.bgra, frame);
}

}  // namespace
}  // namespace renderer_test
