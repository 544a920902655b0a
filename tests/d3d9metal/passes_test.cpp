// Render passes as pixels (pending clears as load actions, attachments of levels, faces and multisample
// targets), sample-count agreement, the state setters' stores, bits and references, and the sampler and
// depth-stencil descriptors.
#include "d3d9metal/passes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3d9metal/buffers.h"
#include "d3d9metal/common.h"
#include "d3d9metal/query.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/shader_objects.h"
#include "d3d9metal/surface.h"
#include "d3d9metal/texture.h"
#include "d3d9metal/vertex_decl.h"
#include "renderer_kit.h"
#include "tests/fixtures/stderr_lines.h"

namespace renderer_test {
namespace {

using plat::gpu::CompareFunction;
using plat::gpu::SamplerAddressMode;
using plat::gpu::SamplerBorderColor;
using plat::gpu::StencilOperation;

// Fixture whose device has a 16 by 8 back buffer; the sizes expected below rest on those numbers.
class PassesTest : public OpenDeviceTest {
 protected:
  PassesTest() : OpenDeviceTest(16, 8) {}
  // Pixels of one colour, BGRA.
  static std::vector<u8> Filled(size_t pixels, D3DCOLOR color) {
    // Shifting from the low byte up turns an ARGB colour into memory order: 0xFF2040C0 becomes C0,
    // 40, 20, FF.
    std::vector<u8> out;
    for (size_t i = 0; i < pixels; i++)
      for (int shift : {0, 8, 16, 24}) out.push_back(static_cast<u8>(color >> shift));
    return out;
  }
  // The counter is global and not reset here, so tests save its value first and compare
  // differences.
  u64 Passes() const { return gStats.passes.load(); }

};

// Clears are only recorded until a pass begins. Ending with clears pending must therefore open a
// pass without draws so that they still happen, while ending with nothing pending must not even
// create a command buffer.
TEST_F(PassesTest, PendingClearsGetAnEmptyPass) {
  const u64 before = Passes();
  device->endPass();
  EXPECT_EQ(Passes(), before);
  EXPECT_EQ(device->cmdBuf, nullptr);

  SetPendingClears(*device, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF2040C0, 0.25f, 7);
  device->endPass();
  EXPECT_EQ(Passes(), before + 1);
  EXPECT_EQ(device->encoder, nullptr);
  // All three flags, for target, depth and stencil, must drop, or the next pass would clear again
  // over what was drawn.
  EXPECT_FALSE(device->clearPending[0] || device->clearPending[1] || device->clearPending[2]);
  EXPECT_EQ(ReadSurface(*device, device->backBuffer), Filled(16 * 8, 0xFF2040C0));
  // 0.25 is exact in binary floating point, so the values can be compared for equality.
  const std::vector<float> depth = plat::gpu::test_hooks::read_depth(device->autoDepth->texture);
  EXPECT_EQ(depth, std::vector<float>(16 * 8, 0.25f));
}

// A clear must reach only the subresource that is bound. A wrong level or slice in the attachment
// would show up as colour in a neighbour, so the neighbours are read too.
TEST_F(PassesTest, ClearsLandInTheBoundLevelAndFace) {
  IDirect3DTexture9* texture = nullptr;
  // Zero levels asks D3D9 for the full chain, so level 2 exists and measures 4 by 4.
  ASSERT_EQ(
      device->CreateTexture(16, 16, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr),
      D3D_OK);
  IDirect3DSurface9* level2 = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(2, &level2), D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, level2), D3D_OK);
  ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
  SetPendingClears(*device, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  device->endPass();
  const auto& t = static_cast<Texture2D*>(texture)->data.texture;
  // The last argument is the bytes per row: 4 pixels of 4 bytes make 16 for level 2, and likewise
  // 32 for level 1 and 8 for level 3.
  EXPECT_EQ(ReadTexture(*device, t, 2, 0, 16), Filled(4 * 4, 0xFF00FF00));
  EXPECT_EQ(ReadTexture(*device, t, 1, 0, 32), std::vector<u8>(8 * 8 * 4, 0));
  EXPECT_EQ(ReadTexture(*device, t, 3, 0, 8), std::vector<u8>(2 * 2 * 4, 0));

  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr),
            D3D_OK);
  IDirect3DSurface9* face3 = nullptr;
  ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(3), 0, &face3), D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, face3), D3D_OK);
  SetPendingClears(*device, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
  device->endPass();
  const auto& c = static_cast<CubeTexture*>(cube)->data.texture;
  // Checks all six faces, expecting 64 zero bytes (4 by 4 pixels of 4 bytes) everywhere but in
  // face 3.
  for (u64 face = 0; face < 6; face++)
    EXPECT_EQ(ReadTexture(*device, c, 0, face, 16), face == 3 ? Filled(16, 0xFFFF0000) : std::vector<u8>(64, 0))
        << face;
  device->SetRenderTarget(0, device->backBuffer);
  level2->Release();
  face3->Release();
  texture->Release();
  cube->Release();
}

// The target holds four samples per pixel, yet the read gives 64 single pixels, so the cleared
// colour must have been resolved by the end of the pass.
TEST_F(PassesTest, AMultisampleTargetResolves) {
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_TYPE(4), 0, 0, &target, nullptr), D3D_OK);
  device->SetRenderTarget(0, target);
  device->SetDepthStencilSurface(nullptr);
  SetPendingClears(*device, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0);
  device->endPass();
  EXPECT_EQ(ReadSurface(*device, target), Filled(64, 0xFF123456));
  target->Release();
}

// Covers the three outcomes of beginPassIfNeeded: skipped because the counts differ, begun with
// the count of the bound targets, and not begun because nothing is bound.
TEST_F(PassesTest, SampleCountsMustAgree) {
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(16, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_TYPE(4), 0, 0, &target, nullptr), D3D_OK);
  device->SetRenderTarget(0, target);
  SetPendingClears(*device, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  const u64 before = Passes();
  // Two attempts but a single expected line: the mismatch is reported once, not at every attempt.
  const auto lines = stderr_lines([&] {
    device->beginPassIfNeeded();
    device->beginPassIfNeeded();
  });
  EXPECT_EQ(lines,
            std::vector<std::string>{"[d3d9metal] render target / depth sample counts differ (4 vs 1): pass skipped"});
  EXPECT_EQ(device->encoder, nullptr);
  EXPECT_EQ(Passes(), before);
  // The clear is dropped along with the skipped pass instead of staying pending for a later one.
  EXPECT_FALSE(device->clearPending[0]);

  // Target 1 alone sets the count.
  device->SetRenderTarget(0, nullptr);
  device->SetDepthStencilSurface(nullptr);
  device->SetRenderTarget(1, target);
  device->beginPassIfNeeded();
  ASSERT_TRUE(device->encoder);
  EXPECT_EQ(device->passSamples, 4u);
  EXPECT_EQ(Passes(), before + 1);
  // A new encoder starts without any state, so every group is marked to be set again; the
  // reference of -1 equals no real stencil value and forces that one to be set too.
  EXPECT_EQ(device->dirty, 0xFFFFu);
  EXPECT_EQ(device->boundStencilRef, -1);

  // Nothing bound: no pass.
  device->SetRenderTarget(1, nullptr);
  // Unbinding the target has already ended the open pass, before beginPassIfNeeded is called
  // again.
  EXPECT_EQ(device->encoder, nullptr);
  device->beginPassIfNeeded();
  EXPECT_EQ(device->encoder, nullptr);
  EXPECT_EQ(Passes(), before + 1);
  target->Release();
}

// Binding the surface that is already target 0 must not split the pass, but it must still reset
// viewport and scissor to the full target, as D3D9 requires of SetRenderTarget.
TEST_F(PassesTest, RebindingTargetZeroKeepsThePass) {
  device->beginPassIfNeeded();
  ASSERT_TRUE(device->encoder);
  const u64 before = Passes();
  const D3DVIEWPORT9 small{1, 1, 4, 4, 0.5f, 0.6f};
  device->SetViewport(&small);
  const RECT cut{2, 2, 3, 3};
  device->SetScissorRect(&cut);
  // Cleared after the set-up calls so that only the bits of the rebind are seen.
  device->dirty = 0;
  ASSERT_EQ(device->SetRenderTarget(0, device->backBuffer), D3D_OK);
  EXPECT_TRUE(device->encoder);
  EXPECT_EQ(Passes(), before);
  EXPECT_EQ(device->viewport.Width, 16u);
  EXPECT_EQ(device->viewport.X, 0u);
  EXPECT_EQ(device->viewport.MaxZ, 1.0f);
  EXPECT_EQ(device->scissor.right, 16);
  EXPECT_EQ(device->scissor.bottom, 8);
  // 0x88 for the viewport plus 0x04 for the scissor, the same bits their own setters mark in
  // SettersStoreAndMark.
  EXPECT_EQ(device->dirty, 0x8Cu);
}

// Checks each setter for its return value, the exact dirty bits and the stored value, then reads
// some of the values back through the getters.
TEST_F(PassesTest, SettersStoreAndMark) {
  // Ten registers of four floats. Written from register 250, only the first six fit below 256:
  // register 251 starts with 5 and register 255 is all zero.
  const float floats[40] = {1, 2, 3, 4, 5};
  const int ints[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // A non-zero value is stored as 1, so 5 reads back as 1. Starting at 14, the third value would
  // fall on register 16 and is dropped.
  const BOOL bools[3] = {5, 0, 7};
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    // The whole expected dirty mask, compared for equality, so an additional bit fails as well as
    // a missing one.
    u32 bits;
    HRESULT result;
    std::function<bool()> stored;
  };
  Device& d = *device;
  // The rows run in order on one device and some depend on earlier ones: the state past 255 folds
  // onto state 27 and turns off the blending enabled just before. Sampler 258 is vertex sampler 1
  // and lands in row 17, while sampler 16 is ignored and leaves row 16 as it was. Constant ranges
  // starting past the end store nothing but still mark their bit. Stream 18 folds onto stream 2
  // for the frequency, whereas SetStreamSource refuses stream 16.
  const Case cases[] = {
      {"render state unchanged", [&] { return d.SetRenderState(D3DRS_ZFUNC, 4); }, 0, D3D_OK,
       [&] { return d.rs[D3DRS_ZFUNC] == 4; }},
      {"depth state", [&] { return d.SetRenderState(D3DRS_ZFUNC, 2); }, 0x02, D3D_OK,
       [&] { return d.rs[D3DRS_ZFUNC] == 2; }},
      {"raster state", [&] { return d.SetRenderState(D3DRS_CULLMODE, 1); }, 0x04, D3D_OK, [] { return true; }},
      {"alpha test", [&] { return d.SetRenderState(D3DRS_ALPHAREF, 9); }, 0x10, D3D_OK, [] { return true; }},
      {"blend", [&] { return d.SetRenderState(D3DRS_ALPHABLENDENABLE, 1); }, 0x01, D3D_OK, [] { return true; }},
      {"state number past 255", [&] { return d.SetRenderState(D3DRENDERSTATETYPE(0x100 + 27), 0); }, 0x01, D3D_OK,
       [&] { return d.rs[27] == 0; }},
      {"stencil reference", [&] { return d.SetRenderState(D3DRS_STENCILREF, 5); }, 0, D3D_OK,
       [&] { return d.rs[D3DRS_STENCILREF] == 5; }},
      {"stencil reference again", [&] { return d.SetRenderState(D3DRS_STENCILREF, 5); }, 0, D3D_OK,
       [] { return true; }},
      {"vertex sampler 1", [&] { return d.SetSamplerState(258, D3DSAMP_MINFILTER, 2); }, 0x30, D3D_OK,
       [&] { return d.ss[17][D3DSAMP_MINFILTER] == 2; }},
      {"sampler 16", [&] { return d.SetSamplerState(16, D3DSAMP_MINFILTER, 2); }, 0, D3D_OK,
       [&] { return d.ss[16][D3DSAMP_MINFILTER] == 1; }},
      {"sampler type 14", [&] { return d.SetSamplerState(0, D3DSAMPLERSTATETYPE(14), 2); }, 0, D3D_OK,
       [] { return true; }},
      {"stage state, fixed function", [&] { return d.SetTextureStageState(1, D3DTSS_COLOROP, 4); }, 0x31, D3D_OK,
       [&] { return d.tss[1][D3DTSS_COLOROP] == 4; }},
      {"stage 8", [&] { return d.SetTextureStageState(8, D3DTSS_COLOROP, 4); }, 0, D3D_OK, [] { return true; }},
      {"constants F 250", [&] { return d.SetVertexShaderConstantF(250, floats, 10); }, 0x08, D3D_OK,
       [&] { return d.vsF[250][0] == 1 && d.vsF[255][0] == 0 && d.vsF[251][0] == 5; }},
      {"constants B 14", [&] { return d.SetPixelShaderConstantB(14, bools, 3); }, 0x10, D3D_OK,
       [&] { return d.psB[14] == 1 && d.psB[15] == 0; }},
      {"constants I 16", [&] { return d.SetVertexShaderConstantI(16, ints, 2); }, 0x08, D3D_OK,
       [&] { return d.vsI[15][0] == 0; }},
      {"constants I 17", [&] { return d.SetVertexShaderConstantI(17, ints, 1); }, 0x08, D3D_OK,
       [&] { return d.vsI[15][0] == 0; }},
      {"constants I 15", [&] { return d.SetPixelShaderConstantI(15, ints, 2); }, 0x10, D3D_OK,
       [&] { return d.psI[15][3] == 9; }},
      {"stream 16", [&] { return d.SetStreamSource(16, nullptr, 0, 0); }, 0, D3DERR_INVALIDCALL, [] { return true; }},
      {"stream 2", [&] { return d.SetStreamSource(2, nullptr, 12, 24); }, 0x40, D3D_OK,
       [&] { return d.streams[2].offset == 12 && d.streams[2].stride == 24; }},
      {"viewport", [&] { return d.SetViewport(&d.viewport); }, 0x88, D3D_OK, [] { return true; }},
      {"scissor", [&] { return d.SetScissorRect(&d.scissor); }, 0x04, D3D_OK, [] { return true; }},
      {"depth surface unchanged", [&] { return d.SetDepthStencilSurface(d.depthStencil); }, 0, D3D_OK,
       [] { return true; }},
      {"render target 4", [&] { return d.SetRenderTarget(4, nullptr); }, 0, D3DERR_INVALIDCALL, [] { return true; }},
      {"frequency", [&] { return d.SetStreamSourceFreq(18, 3); }, 0, D3D_OK, [&] { return d.streams[2].freq == 3; }},
      {"FVF", [&] { return d.SetFVF(0x142); }, 0, D3D_OK, [&] { return d.fvf == 0x142; }},
  };
  for (const Case& c : cases) {
    // Without this reset, the bits of the previous row would be counted for this one.
    d.dirty = 0;
    EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(d.dirty, c.bits) << c.name;
    EXPECT_TRUE(c.stored()) << c.name;
  }

  // A stage state with a pixel shader bound sets no bit.
  const u32 ps[] = {0xFFFF0200, 0x0000FFFF};
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device->CreatePixelShader(ps, &shader), D3D_OK);
  device->SetPixelShader(shader);
  // Binding the shader may mark bits of its own, so they are cleared before the call under test.
  d.dirty = 0;
  d.SetTextureStageState(1, D3DTSS_COLOROP, 2);
  EXPECT_EQ(d.tss[1][D3DTSS_COLOROP], 2u);
  EXPECT_EQ(d.dirty, 0u);
  device->SetPixelShader(nullptr);
  shader->Release();

  // Getters.
  IDirect3DSurface9* surface = nullptr;
  // Reading slot 4 gives the same answer as reading the empty slot 1, unlike setting it, which is
  // an invalid call.
  EXPECT_EQ(device->GetRenderTarget(4, &surface), D3DERR_NOTFOUND);
  EXPECT_EQ(device->GetRenderTarget(1, &surface), D3DERR_NOTFOUND);
  DWORD value = 0;
  EXPECT_EQ(device->GetSamplerState(258, D3DSAMP_MINFILTER, &value), D3D_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(device->GetSamplerState(16, D3DSAMP_MINFILTER, &value), D3D_OK);
  // The value was 2 before the call, so 0 shows that the getter writes its result even for a
  // sampler number it does not keep. It does not expose row 16, which holds 1.
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(device->GetRenderState(D3DRENDERSTATETYPE(0x100 + D3DRS_STENCILREF), &value), D3D_OK);
  EXPECT_EQ(value, 5u);
  float out[8] = {};
  EXPECT_EQ(device->GetVertexShaderConstantF(254, out, 2), D3D_OK);
  EXPECT_EQ(out[0], 0.0f);
  DWORD passes = 0;
  EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
  EXPECT_EQ(passes, 1u);
  // A dummy non-null pointer, never dereferenced: finding null afterwards proves that the call
  // wrote it. Stream 18 folds onto stream 2, whose offset and stride come from the table above.
  IDirect3DVertexBuffer9* vb = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t{1});
  UINT offset = 0, stride = 0;
  EXPECT_EQ(device->GetStreamSource(18, &vb, &offset, &stride), D3D_OK);
  EXPECT_EQ(vb, nullptr);
  EXPECT_EQ(offset, 12u);
  EXPECT_EQ(stride, 24u);
}

// Each binding must hold exactly one reference of its own, give it up when replaced, and leave
// nothing behind when the device is destroyed.
TEST_F(PassesTest, BoundObjectsHoldOneReference) {
  IDirect3DTexture9 *a = nullptr, *b = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &a, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &b, nullptr), D3D_OK);
  // Reads a count without changing it, since Release returns what remains after undoing the
  // AddRef.
  const auto refs = [](IUnknown* o) {
    o->AddRef();
    return o->Release();
  };
  device->dirty = 0;
  device->SetTexture(3, a);
  EXPECT_EQ(device->dirty, 0x20u);
  // Binding the same texture twice must not add a second reference: the count stays at 2, one for
  // the test and one for the device.
  device->SetTexture(3, a);
  EXPECT_EQ(refs(a), 2u);
  device->SetTexture(3, b);
  EXPECT_EQ(refs(a), 1u);
  EXPECT_EQ(refs(b), 2u);
  device->SetTexture(259, a);
  IDirect3DBaseTexture9* got = nullptr;
  ASSERT_EQ(device->GetTexture(259, &got), D3D_OK);
  EXPECT_EQ(got, a);
  // The getter returned a reference of its own, which has to be given back or the counts at the
  // end would be one too high.
  got->Release();
  ASSERT_EQ(device->GetTexture(300, &got), D3D_OK);
  EXPECT_EQ(got, nullptr);

  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr), D3D_OK);
  device->SetStreamSource(0, vb, 0, 16);
  device->SetStreamSource(1, vb, 0, 16);
  device->SetIndices(ib);
  // One reference per stream, so two streams and the test's own pointer make 3.
  EXPECT_EQ(refs(vb), 3u);
  EXPECT_EQ(refs(ib), 2u);
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, 0, 0}, {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  device->SetVertexDeclaration(decl);
  const u32 vsTokens[] = {0xFFFE0200, 0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vsTokens, &vs), D3D_OK);
  device->SetVertexShader(vs);
  IDirect3DVertexShader9* gotVs = nullptr;
  device->GetVertexShader(&gotVs);
  EXPECT_EQ(gotVs, vs);
  gotVs->Release();
  EXPECT_EQ(refs(decl), 2u);
  EXPECT_EQ(refs(vs), 2u);

  // The device's end drops them all.
  device->Release();
  // The device is gone after its last Release, so the pointer must not be used again.
  device = nullptr;
  // a is still bound as a vertex texture and b at stage 3 when the device goes. Counts of 1 mean
  // that only the test's own references are left.
  for (IUnknown* o : std::initializer_list<IUnknown*>{a, b, vb, ib, decl, vs}) EXPECT_EQ(refs(o), 1u);
  for (IUnknown* o : std::initializer_list<IUnknown*>{a, b, vb, ib, decl, vs}) o->Release();
}

// Builds descriptors from a row of D3D9 sampler states and changes one group of them at a time;
// the second argument of SamplerDescriptorFor is the forced anisotropy, with 0 for none.
TEST(SamplerDescriptor, FromTheRow) {
  u32 row[14] = {};
  row[D3DSAMP_ADDRESSU] = 1;
  row[D3DSAMP_ADDRESSV] = 1;
  row[D3DSAMP_ADDRESSW] = 1;
  row[D3DSAMP_MAGFILTER] = row[D3DSAMP_MINFILTER] = 1;
  // The last pair is a value outside the D3D9 range and falls back to Repeat.
  const std::pair<u32, SamplerAddressMode> modes[] = {{1, SamplerAddressMode::Repeat},
                                                      {2, SamplerAddressMode::MirrorRepeat},
                                                      {3, SamplerAddressMode::ClampToEdge},
                                                      {4, SamplerAddressMode::ClampToBorderColor},
                                                      {5, SamplerAddressMode::MirrorClampToEdge},
                                                      {0, SamplerAddressMode::Repeat}};
  for (const auto& [mode, expected] : modes) {
    u32 r[14];
    // Works on a copy, so the shared row keeps its wrap modes for the checks that follow.
    std::memcpy(r, row, sizeof r);
    r[D3DSAMP_ADDRESSU] = r[D3DSAMP_ADDRESSV] = r[D3DSAMP_ADDRESSW] = mode;
    const auto d = SamplerDescriptorFor(r, 0);
    EXPECT_EQ(d.sAddressMode, expected) << mode;
    EXPECT_EQ(d.tAddressMode, expected) << mode;
    EXPECT_EQ(d.rAddressMode, expected) << mode;
  }
  // Only three border colours exist on the Metal side. Half-transparent white, 0x80FFFFFF, is no
  // exact match and becomes opaque white.
  const std::pair<u32, SamplerBorderColor> borders[] = {{0, SamplerBorderColor::TransparentBlack},
                                                        {0xFF000000, SamplerBorderColor::OpaqueBlack},
                                                        {0x80FFFFFF, SamplerBorderColor::OpaqueWhite}};
  for (const auto& [border, expected] : borders) {
    row[D3DSAMP_BORDERCOLOR] = border;
    EXPECT_EQ(SamplerDescriptorFor(row, 0).borderColor, expected) << border;
  }
  row[D3DSAMP_MAGFILTER] = 2;
  row[D3DSAMP_MINFILTER] = 1;
  row[D3DSAMP_MIPFILTER] = 2;
  // In D3D9 this is the most detailed level that may be used, so 3 becomes the lower clamp of the
  // level of detail.
  row[D3DSAMP_MAXMIPLEVEL] = 3;
  auto d = SamplerDescriptorFor(row, 0);
  EXPECT_EQ(d.magFilter, plat::gpu::SamplerMinMagFilter::Linear);
  EXPECT_EQ(d.minFilter, plat::gpu::SamplerMinMagFilter::Nearest);
  EXPECT_EQ(d.mipFilter, plat::gpu::SamplerMipFilter::Linear);
  EXPECT_EQ(d.lodMinClamp, 3.0f);
  EXPECT_EQ(d.maxAnisotropy, 1u);
  row[D3DSAMP_MIPFILTER] = 1;
  EXPECT_EQ(SamplerDescriptorFor(row, 0).mipFilter, plat::gpu::SamplerMipFilter::Nearest);
  row[D3DSAMP_MINFILTER] = D3DTEXF_ANISOTROPIC;
  // The requested value is kept within 1 to 16: 0 rises to 1, 20 drops to 16 and 8 passes
  // unchanged.
  for (const auto& [asked, expected] : {std::pair<u32, u64>{0, 1}, {20, 16}, {8, 8}}) {
    row[D3DSAMP_MAXANISOTROPY] = asked;
    EXPECT_EQ(SamplerDescriptorFor(row, 0).maxAnisotropy, expected) << asked;
  }
  // The forced setting applies to linear mipmapped minification only.
  row[D3DSAMP_MINFILTER] = 2;
  row[D3DSAMP_MIPFILTER] = 2;
  row[D3DSAMP_MAXANISOTROPY] = 1;
  // The row itself asks for 1, so the result of 16 comes from the forced setting, and 32 is cut to
  // the same limit.
  EXPECT_EQ(SamplerDescriptorFor(row, 16).maxAnisotropy, 16u);
  EXPECT_EQ(SamplerDescriptorFor(row, 32).maxAnisotropy, 16u);
  row[D3DSAMP_MIPFILTER] = 0;
  EXPECT_EQ(SamplerDescriptorFor(row, 16).maxAnisotropy, 1u);
}

// Covers the depth comparison first, then the ways of turning depth off, and last the stencil half
// of the descriptor.
TEST(DepthStencilDescriptor, FromTheRenderStates) {
  u32 rs[256] = {};
  rs[D3DRS_ZENABLE] = 1;
  rs[D3DRS_ZWRITEENABLE] = 1;
  // D3D9 numbers its comparisons from 1 and CompareFunction from 0, so LESS, 2, becomes value 1.
  for (u32 func = 1; func <= 8; func++) {
    rs[D3DRS_ZFUNC] = func;
    EXPECT_EQ(DepthStencilDescriptorFor(rs, true).depthCompareFunction,
              func == 8 ? CompareFunction::Always : CompareFunction(func - 1))
        << func;
  }
  // An unknown comparison passes every pixel rather than rejecting it.
  rs[D3DRS_ZFUNC] = 99;
  EXPECT_EQ(DepthStencilDescriptorFor(rs, true).depthCompareFunction, CompareFunction::Always);
  rs[D3DRS_ZFUNC] = D3DCMP_LESS;
  EXPECT_TRUE(DepthStencilDescriptorFor(rs, true).depthWriteEnabled);
  // No depth surface, or depth off: compare always, no writes.
  for (bool bound : {false, true}) {
    // Exactly one condition fails in each round: first the surface is missing with depth enabled,
    // then depth is disabled with a surface bound. The loop leaves ZENABLE at 0, so the stencil
    // checks below also show that stencil works without the depth test.
    rs[D3DRS_ZENABLE] = bound ? 0 : 1;
    const auto d = DepthStencilDescriptorFor(rs, bound);
    EXPECT_EQ(d.depthCompareFunction, CompareFunction::Always);
    EXPECT_FALSE(d.depthWriteEnabled);
  }
  rs[D3DRS_STENCILENABLE] = 1;
  rs[D3DRS_STENCILFUNC] = D3DCMP_EQUAL;
  rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_ZERO;
  rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_DECR;
  // Not a valid operation, so it must fall back to Keep.
  rs[D3DRS_STENCILPASS] = 42;
  // Only the low eight bits of the masks count: 0x1F0 becomes 0xF0, and 0xFFFFFF0F in the write
  // mask becomes 0x0F.
  rs[D3DRS_STENCILMASK] = 0x1F0;
  rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFF0F;
  const auto d = DepthStencilDescriptorFor(rs, true);
  for (const auto& s : {d.frontFaceStencil, d.backFaceStencil}) {
    EXPECT_EQ(s.stencilCompareFunction, CompareFunction::Equal);
    EXPECT_EQ(s.stencilFailureOperation, StencilOperation::Zero);
    EXPECT_EQ(s.depthFailureOperation, StencilOperation::DecrementWrap);
    EXPECT_EQ(s.depthStencilPassOperation, StencilOperation::Keep);
    EXPECT_EQ(s.readMask, 0xF0u);
    EXPECT_EQ(s.writeMask, 0x0Fu);
  }
}

// State objects are cached by content, not by sampler index: equal inputs return the same object,
// and any difference that reaches the descriptor adds a new one.
TEST_F(PassesTest, OneStateObjectPerKey) {
  auto a = device->samplerFor(0);
  EXPECT_EQ(device->samplerFor(0), a);
  EXPECT_EQ(device->samplerFor(5), a);  // same row contents
  // The anisotropy setting has to be part of the key, or samplerFor would return the object made
  // without it. It is global, so it goes back to 0 right after use to keep it out of other tests.
  SetAnisotropy(8);
  auto b = device->samplerFor(0);
  SetAnisotropy(0);
  EXPECT_NE(b, a);
  EXPECT_EQ(device->samplerStates.size(), 2u);
  auto depth = device->depthStateFor();
  EXPECT_EQ(device->depthStateFor(), depth);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
  EXPECT_NE(device->depthStateFor(), depth);
  EXPECT_EQ(device->depthStates.size(), 2u);
}

// A running query gets one record for each counted pass. The record names where its counter lies,
// so that results of several passes can be added up later.
TEST_F(PassesTest, OcclusionCountingOfPasses) {
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  auto* q = static_cast<Query*>(query);
  device->frameSerial = 11;
  query->Issue(D3DISSUE_BEGIN);
  device->beginPassIfNeeded();
  ASSERT_EQ(q->records.size(), 1u);
  // The slot follows from the frame serial set above: serial 11 gives slot 3. The counter index
  // starts at 0 for the first counted pass.
  EXPECT_EQ(q->records[0].slot, 3u);
  EXPECT_EQ(q->records[0].index, 0u);
  EXPECT_EQ(q->records[0].serial, 11u);
  EXPECT_TRUE(device->visCounting);
  device->endPass();
  EXPECT_FALSE(device->visCounting);
  // Past 8192 counters in a frame spans are not counted.
  device->visCount = 8192;
  device->beginPassIfNeeded();
  EXPECT_EQ(q->records.size(), 1u);
  EXPECT_FALSE(device->visCounting);
  device->endPass();
  query->Issue(D3DISSUE_END);
  // Starts at 7 so that the 0 must have been written by GetData; no draw was made, so no sample
  // passed.
  u32 samples = 7;
  EXPECT_EQ(query->GetData(&samples, 4, D3DGETDATA_FLUSH), D3D_OK);
  EXPECT_EQ(samples, 0u);
  query->Release();
}

}  // namespace
}  // namespace renderer_test
