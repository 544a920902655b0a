// State, shaders, draws and queries through the guest vtables: the real renderer for what it answers, a
// recording device for the calls that must not reach it; the handler table; the back-buffer dump.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/device.h"
#include "host/core.h"
#include "host/directx/d3d9_guest.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/d3d9_counted.h"
#include "tests/host/directx/d3d9_fixture.h"

namespace {

namespace host = qelt::host;
using namespace d3d9_test;
using namespace d3d9metal;

// Runs state, shader, draw and query methods through guest vtables in two ways. Tests that need
// real answers call open() or open_with_depth(), and TearDown() gives the device and its parent
// back; the others wrap recording stubs and compare call counts to see whether the binding passed
// a call on. Guest blocks serve again and again as out parameters, so a handle is saved before the
// next call overwrites it. The list of methods without a handler feeds both the refusal test and
// the table test, so a new handler means changing that list and the expected counts together.
constexpr u32 kNotImpl = 0x80004001;

// The device methods without a handler.
const std::vector<std::string> kUnhandled = {
    "SetCursorProperties", "CreateAdditionalSwapChain", "GetSwapChain", "GetNumberOfSwapChains", "GetRasterStatus",
    "SetDialogBoxMode", "SetGammaRamp", "GetGammaRamp", "GetFrontBufferData", "MultiplyTransform", "SetMaterial",
    "GetMaterial", "SetLight", "GetLight", "LightEnable", "GetLightEnable", "SetClipPlane", "GetClipPlane",
    "CreateStateBlock", "BeginStateBlock", "EndStateBlock", "SetClipStatus", "GetClipStatus", "ValidateDevice",
    "SetPaletteEntries", "GetPaletteEntries", "SetCurrentTexturePalette", "GetCurrentTexturePalette",
    "SetSoftwareVertexProcessing", "GetSoftwareVertexProcessing", "SetNPatchMode", "GetNPatchMode",
    "ProcessVertices", "DrawRectPatch", "DrawTriPatch", "DeletePatch"};

// A renderer object that also counts the calls that reach it.
template <class Stub>
class Recording : public Counted<Stub> {
 public:
  // Grows only in methods that a derived class overrides to count. AddRef and Release are tallied
  // apart, in Counted.
  int calls = 0;
};

// A device for the methods the binding must keep from it.
class RecordingDevice final : public Recording<Stub_IDirect3DDevice9> {
 public:
// Two statements without braces, so the macro has to stand alone as a method body. The success it
// returns differs from kNotImpl, so a call that slips through shows in the result as well as in
// the count.
#define SEEN \
  ++calls;   \
  return D3D_OK
  // The overrides from here to DeletePatch match the list of unhandled methods name for name. A
  // method put on the list without an override here would reach the stub's own version and go
  // uncounted.
  HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { SEEN; }
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9**) override { SEEN; }
  HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { SEEN; }
  UINT GetNumberOfSwapChains() override { SEEN; }
  HRESULT GetRasterStatus(UINT, D3DRASTER_STATUS*) override { SEEN; }
  HRESULT SetDialogBoxMode(BOOL) override { SEEN; }
  // SEEN returns a value, so the void methods count by hand.
  void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override { ++calls; }
  void GetGammaRamp(UINT, D3DGAMMARAMP*) override { ++calls; }
  HRESULT GetFrontBufferData(UINT, IDirect3DSurface9*) override { SEEN; }
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { SEEN; }
  HRESULT SetMaterial(const D3DMATERIAL9*) override { SEEN; }
  HRESULT GetMaterial(D3DMATERIAL9*) override { SEEN; }
  HRESULT SetLight(DWORD, const D3DLIGHT9*) override { SEEN; }
  HRESULT GetLight(DWORD, D3DLIGHT9*) override { SEEN; }
  HRESULT LightEnable(DWORD, BOOL) override { SEEN; }
  HRESULT GetLightEnable(DWORD, BOOL*) override { SEEN; }
  HRESULT SetClipPlane(DWORD, const float*) override { SEEN; }
  HRESULT GetClipPlane(DWORD, float*) override { SEEN; }
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { SEEN; }
  HRESULT BeginStateBlock() override { SEEN; }
  HRESULT EndStateBlock(IDirect3DStateBlock9**) override { SEEN; }
  HRESULT SetClipStatus(const D3DCLIPSTATUS9*) override { SEEN; }
  HRESULT GetClipStatus(D3DCLIPSTATUS9*) override { SEEN; }
  HRESULT ValidateDevice(DWORD*) override { SEEN; }
  HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { SEEN; }
  HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { SEEN; }
  HRESULT SetCurrentTexturePalette(UINT) override { SEEN; }
  HRESULT GetCurrentTexturePalette(UINT*) override { SEEN; }
  HRESULT SetSoftwareVertexProcessing(BOOL) override { SEEN; }
  BOOL GetSoftwareVertexProcessing() override { SEEN; }
  HRESULT SetNPatchMode(float) override { SEEN; }
  float GetNPatchMode() override {
    ++calls;
    return 0;
  }
  HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override {
    SEEN;
  }
  HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override { SEEN; }
  HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override { SEEN; }
  HRESULT DeletePatch(UINT) override { SEEN; }
  // The calls with guest ranges.
  HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { SEEN; }
  // The methods with guest ranges succeed without looking at the memory, so a refusal can only
  // come from the binding.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { SEEN; }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*,
                                 UINT) override {
    SEEN;
  }
  HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { SEEN; }
  HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { SEEN; }
  HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { SEEN; }
  // The create calls report success but leave their out pointer alone, since only the arrival of
  // the call matters.
  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9**) override { SEEN; }
  HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9**) override { SEEN; }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override { SEEN; }
#undef SEEN
};

// The methods of child objects take guest ranges too, so the query, the declaration and the shader
// each have a recorder of their own.
class RecordingQuery final : public Recording<Stub_IDirect3DQuery9> {
 public:
  HRESULT GetData(void*, DWORD, DWORD) override {
    ++calls;
    return D3D_OK;
  }
};

class RecordingDeclaration final : public Recording<Stub_IDirect3DVertexDeclaration9> {
 public:
  HRESULT GetDeclaration(D3DVERTEXELEMENT9*, UINT*) override {
    ++calls;
    return D3D_OK;
  }
};

class RecordingShader final : public Recording<Stub_IDirect3DVertexShader9> {
 public:
  HRESULT GetFunction(void*, UINT*) override {
    ++calls;
    return D3D_OK;
  }
};

class D3d9Draws : public D3d9Binding {
 protected:
  void open() {
    d3d9_ = create_d3d9();
    device_ = create_device(d3d9_);
    ASSERT_NE(device_, 0u);
  }
  // A device with a D24S8 depth buffer.
  void open_with_depth() {
    // Repeats open() with a record of its own, because the depth buffer has to be asked for when
    // the device is made.
    d3d9_ = create_d3d9();
    qelt::host::GuestPP pp = windowed_pp(64, 64);
    pp.EnableAutoDepthStencil = 1;
    pp.AutoDepthStencilFormat = 75;  // D3DFMT_D24S8
    device_ = create_device(d3d9_, pp);
    ASSERT_NE(device_, 0u);
  }
  // The handles stay 0 in tests that open no device, so nothing is released there. The device goes
  // before the object that made it. A test that takes further references on either must give them
  // back itself.
  void TearDown() override {
    if (device_ != 0) call(device_, "IDirect3DDevice9::Release");
    if (d3d9_ != 0) call(d3d9_, "IDirect3D9::Release");
  }
  u32 dev(const std::string& method, const std::vector<u32>& args = {}) {
    return call(device_, "IDirect3DDevice9::" + method, args);
  }
  // Puts the values one after another into a new guest block and returns its address: value 2
  // lands at offset 8.
  u32 words(const std::vector<u32>& values) {
    const u32 at = block(u32(values.size() * 4));
    for (size_t i = 0; i < values.size(); ++i) st(at + 4 * u32(i), values[i]);
    return at;
  }
  u32 d3d9_ = 0, device_ = 0;
};

// vs_2_0: dcl_position v0; mov oPos, v0.
const std::vector<u32> kVertexShader = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                                        0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};

TEST_F(D3d9Draws, TheRowsThatDoMore) {
  open();
  // The pattern makes the zero that GetTexture writes for an empty stage visible.
  const u32 out = block(4, 0xDD);
  EXPECT_EQ(dev("SetTexture", {0, 0}), 0u);
  EXPECT_EQ(dev("GetTexture", {0, out}), 0u);
  EXPECT_EQ(ld(out), 0u) << "nothing bound";

  const u32 cube_out = block(4);
  // An edge of 8 with one level; the last argument is the null shared handle.
  EXPECT_EQ(dev("CreateCubeTexture", {8, 1, 0, kFmtA8R8G8B8, kPoolManaged, cube_out, 0}), 0u);
  const u32 cube = ld(cube_out);
  EXPECT_EQ(dev("SetTexture", {0, cube}), 0u);
  EXPECT_EQ(dev("GetTexture", {0, out}), 0u);
  EXPECT_EQ(ld(out), cube) << "the cube's own block";
  // One reference from the creation and one from GetTexture.
  EXPECT_EQ(count_of(cube), 2u);
  // The stage is emptied before both references go, so it does not keep the cube bound.
  EXPECT_EQ(dev("SetTexture", {0, 0}), 0u);
  release_all(cube, 2);

  st(out, 0xDDDDDDDD);
  // A null out pointer only asks whether query type 9, D3DQUERYTYPE_OCCLUSION, is supported. The
  // next call creates one.
  EXPECT_EQ(dev("CreateQuery", {9, 0}), 0u) << "the renderer's support answer";
  EXPECT_EQ(dev("CreateQuery", {9, out}), 0u);
  const u32 query = ld(out);
  EXPECT_EQ(call(query, "IDirect3DQuery9::GetType"), 9u);
  EXPECT_EQ(call(query, "IDirect3DQuery9::GetDevice", {out}), 0u);
  EXPECT_EQ(ld(out), device_);
  // Gives back the device reference that GetDevice added. Without it the device would outlive
  // TearDown().
  call(device_, "IDirect3DDevice9::Release");
  call(query, "IDirect3DQuery9::Release");

  // D3DDECL: position float3 at 0, colour at 12, end.
  const u32 elements = words({0x00000000, 0x00000002, 0x000C0000, 0x000A0004, 0x000000FF, 0x00000011});
  // Each element takes two words. In 0x000C0000 the high half is offset 12 and the low half stream
  // 0; in 0x000A0004 the low byte is type 4, a colour, and the third byte is usage 10, again a
  // colour.
  EXPECT_EQ(dev("CreateVertexDeclaration", {elements, out}), 0u);
  const u32 decl = ld(out);
  const u32 count = block(4);
  EXPECT_EQ(call(decl, "IDirect3DVertexDeclaration9::GetDeclaration", {0, count}), 0u);
  EXPECT_EQ(ld(count), 3u) << "the count only, the end element included";
  const u32 copied = block(24, 0xAB);
  EXPECT_EQ(call(decl, "IDirect3DVertexDeclaration9::GetDeclaration", {copied, count}), 0u);
  // 16 bytes cover the two real elements; the end element is left out of the comparison.
  EXPECT_EQ(std::memcmp(host::guest(copied), host::guest(elements), 16), 0);
  EXPECT_EQ(dev("SetVertexDeclaration", {decl}), 0u);
  EXPECT_EQ(dev("GetVertexDeclaration", {out}), 0u);
  EXPECT_EQ(ld(out), decl);
  // The creation and GetVertexDeclaration each left a reference.
  release_all(decl, 2);

  const u32 tokens = words(kVertexShader);
  EXPECT_EQ(dev("CreateVertexShader", {tokens, out}), 0u);
  const u32 shader = ld(out);
  const u32 size = block(4);
  // A null buffer asks for the size alone: eight tokens of four bytes make 32.
  EXPECT_EQ(call(shader, "IDirect3DVertexShader9::GetFunction", {0, size}), 0u);
  EXPECT_EQ(ld(size), 32u);
  const u32 function = block(32);
  // The size word still holds 32 from the first call and now tells how much room the buffer has.
  EXPECT_EQ(call(shader, "IDirect3DVertexShader9::GetFunction", {function, size}), 0u);
  EXPECT_EQ(std::memcmp(host::guest(function), host::guest(tokens), 32), 0) << "the game's tokens back";
  call(shader, "IDirect3DVertexShader9::Release");

  const u32 vb_out = block(4);
  EXPECT_EQ(dev("CreateVertexBuffer", {256, 0, 0, kPoolManaged, vb_out, 0}), 0u);
  const u32 vb = ld(vb_out);
  // Stream 1 with offset 16 and stride 20: unequal values, so exchanged out parameters would be
  // noticed.
  EXPECT_EQ(dev("SetStreamSource", {1, vb, 16, 20}), 0u);
  const u32 offset = block(4, 0xAB), stride = block(4, 0xAB);
  EXPECT_EQ(dev("GetStreamSource", {1, out, offset, stride}), 0u);
  EXPECT_EQ(ld(out), vb);
  EXPECT_EQ(ld(offset), 16u);
  EXPECT_EQ(ld(stride), 20u);
  EXPECT_EQ(dev("SetStreamSource", {1, 0, 0, 0}), 0u);
  EXPECT_EQ(dev("GetStreamSource", {1, out, offset, stride}), 0u);
  EXPECT_EQ(ld(out), 0u);
  // Two references, from the creation and the first GetStreamSource. The second one found an empty
  // stream and added none.
  release_all(vb, 2);

  const u32 value = block(4, 0xAB);
  EXPECT_EQ(dev("SetRenderState", {22, 1}), 0u);  // D3DRS_CULLMODE, D3DCULL_NONE
  EXPECT_EQ(dev("GetRenderState", {22, value}), 0u);
  EXPECT_EQ(ld(value), 1u);
  // 0x44 joins D3DFVF_XYZRHW, 0x4, and D3DFVF_DIFFUSE, 0x40.
  EXPECT_EQ(dev("SetFVF", {0x44}), 0u);
  EXPECT_EQ(dev("GetFVF", {value}), 0u);
  EXPECT_EQ(ld(value), 0x44u);

  // The bits of 1.0, 2.0, 3.0 and 4.0, which fill one constant register of 16 bytes. The count
  // passed below is in registers, not in floats.
  const u32 constants = words({0x3F800000, 0x40000000, 0x40400000, 0x40800000});
  EXPECT_EQ(dev("SetPixelShaderConstantF", {3, constants, 1}), 0u);
  const u32 back = block(16);
  EXPECT_EQ(dev("GetPixelShaderConstantF", {3, back, 1}), 0u);
  EXPECT_EQ(std::memcmp(host::guest(back), host::guest(constants), 16), 0);

  // X, Y, width and height are integers, followed by the near and far depth as float bits;
  // 0x3F800000 is 1.0. The width is therefore the word at offset 8.
  const u32 viewport = words({0, 0, 32, 16, 0, 0x3F800000});
  EXPECT_EQ(dev("SetViewport", {viewport}), 0u);
  const u32 seen = block(24);
  EXPECT_EQ(dev("GetViewport", {seen}), 0u);
  EXPECT_EQ(ld(seen + 8), 32u);
}

TEST_F(D3d9Draws, ClearPassesZAsTheFloatOfItsBits) {
  open_with_depth();
  float half = 0.5f;
  u32 bits;
  // Guest arguments are 32-bit words, so the float travels as its bits: 0.5 becomes 0x3F000000.
  std::memcpy(&bits, &half, 4);
  EXPECT_EQ(dev("Clear", {0, 0, 2, 0, bits, 0}), 0u);  // D3DCLEAR_ZBUFFER
  // Reaches behind the guest object to the renderer's device, whose fields show the depth it took
  // over before anything is drawn.
  auto* device = static_cast<Device*>(host::unwrap(device_));
  EXPECT_EQ(device->clearDepth, 0.5f);
  EXPECT_TRUE(device->clearPending[1]);
}

// Over a depth cleared to 0.5, a pre-transformed red triangle at z 0.75 stays hidden under D3DCMP_LESS and one at
// z 0.25 is drawn (a Z passed as the integer of its bits would clear to the far plane and show both).
TEST_F(D3d9Draws, ADepthClearedToZHidesWhatLiesBehind) {
  open_with_depth();
  // POSITIONT float4 at 0, COLOR at 16, end: the layout of D3DFVF_XYZRHW | D3DFVF_DIFFUSE.
  const u32 elements = words({0x00000000, 0x00090003, 0x00100000, 0x000A0004, 0x000000FF, 0x00000011});
  // Three vertices of 20 bytes each make 60. `locked` takes the pitch and the address that
  // LockRect answers.
  const u32 decl = block(4), vertices = block(60), back = block(4), sys = block(4), locked = block(8);
  EXPECT_EQ(dev("CreateVertexDeclaration", {elements, decl}), 0u);
  EXPECT_EQ(dev("SetVertexDeclaration", {ld(decl)}), 0u);
  EXPECT_EQ(dev("SetRenderState", {22, 1}), 0u);  // D3DRS_CULLMODE, D3DCULL_NONE
  EXPECT_EQ(dev("SetRenderState", {7, 1}), 0u);   // D3DRS_ZENABLE
  EXPECT_EQ(dev("SetRenderState", {23, 2}), 0u);  // D3DRS_ZFUNC, D3DCMP_LESS
  EXPECT_EQ(dev("SetTextureStageState", {0, 1, 1}), 0u);  // COLOROP, D3DTOP_DISABLE
  EXPECT_EQ(dev("GetBackBuffer", {0, 0, 0, back}), 0u);
  // GetRenderTargetData copies into a system-memory surface, which has the size of the back buffer
  // and can be locked for reading.
  EXPECT_EQ(dev("CreateOffscreenPlainSurface", {64, 64, kFmtX8R8G8B8, kPoolSystemMem, sys, 0}), 0u);
  // Draws one triangle at depth z over a fresh background and returns the colour of the middle
  // pixel without its top byte.
  const auto centre_after_drawing_at = [&](float z) {
    float half = 0.5f;
    u32 half_bits;
    std::memcpy(&half_bits, &half, 4);
    // Colour and depth are both cleared on each run, so the second triangle is not measured
    // against what the first one left.
    EXPECT_EQ(dev("Clear", {0, 0, 3, 0xFF000000, half_bits, 0}), 0u);  // D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER
    // Positions are already in pixels. At y = 32 the triangle spans x from 20 to 44, so the pixel
    // at (32, 32) lies well inside it.
    const float corners[3][2] = {{32, 8}, {56, 56}, {8, 56}};
    for (u32 i = 0; i < 3; ++i) {
      const float v[4] = {corners[i][0], corners[i][1], z, 1};
      std::memcpy(host::guest(vertices + 20 * i), v, 16);
      // The colour follows the four position floats at offset 16 and completes the 20-byte stride.
      st(vertices + 20 * i + 16, 0xFFFF0000);
    }
    EXPECT_EQ(dev("BeginScene"), 0u);
    // One primitive of type 4, a triangle list, read straight from guest memory.
    EXPECT_EQ(dev("DrawPrimitiveUP", {4, 1, vertices, 20}), 0u);
    EXPECT_EQ(dev("EndScene"), 0u);
    EXPECT_EQ(dev("GetRenderTargetData", {ld(back), ld(sys)}), 0u);
    EXPECT_EQ(call(ld(sys), "IDirect3DSurface9::LockRect", {locked, 0, 0}), 0u);
    // The pitch is at offset 0 of the locked record and the address of the pixels at offset 4. Row
    // 32 and column 32 lie 32 * pitch + 128 bytes in. The mask drops the unused top byte of
    // X8R8G8B8.
    const u32 centre = ld(ld(locked + 4) + 32 * ld(locked) + 4 * 32) & 0xFFFFFF;
    // The surface must be unlocked again before the next run copies into it.
    call(ld(sys), "IDirect3DSurface9::UnlockRect");
    return centre;
  };
  // D3DCMP_LESS draws only what is nearer than the stored depth: 0.75 < 0.5 fails and the black
  // background stays, while 0.25 < 0.5 passes.
  EXPECT_EQ(centre_after_drawing_at(0.75f), 0x000000u) << "hidden behind the cleared depth";
  EXPECT_EQ(centre_after_drawing_at(0.25f), 0xFF0000u) << "in front of it";
  call(ld(sys), "IDirect3DSurface9::Release");
  call(ld(back), "IDirect3DSurface9::Release");
  call(ld(decl), "IDirect3DVertexDeclaration9::Release");
}

TEST_F(D3d9Draws, UnhandledDeviceMethodsNeverReachTheRenderer) {
  RecordingDevice recorder;
  const u32 device = host::wrap(&recorder, "IDirect3DDevice9", 0);
  std::vector<std::string> lines = stderr_lines([&] {
    for (const std::string& method : kUnhandled) {
      // Eight zero words are pushed whatever number the method takes, as only the answer in EAX is
      // looked at.
      const std::vector<u32> args(8, 0);
      EXPECT_EQ(guest_.call(device, slot_of("IDirect3DDevice9::" + method), args).eax, kNotImpl) << method;
    }
    // SetLight has been called in the loop already. The second call must get the same answer, yet
    // the log may name the method only once, as counted below.
    EXPECT_EQ(call(device, "IDirect3DDevice9::SetLight", {0, 0}), kNotImpl) << "every time";
  });
  EXPECT_EQ(recorder.calls, 0);
  int set_light = 0;
  for (const std::string& line : lines) set_light += line == "[com] unimplemented IDirect3DDevice9::SetLight";
  EXPECT_EQ(set_light, 1);
  call(device, "IDirect3DDevice9::Release");
}

TEST_F(D3d9Draws, RangesPastTheWindowsEndAreRefusedWithoutARendererCall) {
  RecordingDevice recorder;
  RecordingQuery query_object;
  RecordingDeclaration declaration_object;
  RecordingShader shader_object;
  const u32 device = host::wrap(&recorder, "IDirect3DDevice9", 0);
  const u32 query = host::wrap(&query_object, "IDirect3DQuery9", 0);
  const u32 declaration = host::wrap(&declaration_object, "IDirect3DVertexDeclaration9", 0);
  const u32 shader = host::wrap(&shader_object, "IDirect3DVertexShader9", 0);
  // The part of a case's key before "::" picks the object to call, so each interface used in the
  // cases needs an entry here.
  const std::map<std::string, u32> selves = {{"IDirect3DDevice9", device},
                                             {"IDirect3DQuery9", query},
                                             {"IDirect3DVertexDeclaration9", declaration},
                                             {"IDirect3DVertexShader9", shader}};
  // One total over the four recorders, so a call that arrived at the wrong object would still be
  // counted.
  const auto reached_so_far = [&] {
    return recorder.calls + query_object.calls + declaration_object.calls + shader_object.calls;
  };
  constexpr u32 kTop = 0xFFFFFF00;  // 256 bytes below the window's end
  // Zeros hold neither a shader end token nor an end element, so a scan that starts here meets no
  // end before the window does.
  std::memset(host::guest(kTop), 0, 256);
  const u32 out = block(4);
  // GetDeclaration and GetFunction read their capacity from guest memory, the first in elements of
  // 8 bytes and the second in bytes. So 32 elements fill the 256 bytes exactly and 33 need 264.
  const u32 elements_32 = words({32}), elements_33 = words({33}), bytes_256 = words({256}), bytes_257 = words({257});
  // The cases mostly come in pairs on either side of the limit. Three vertices of stride 85 need
  // 255 bytes and fit, with 86 they need 258. The strip of three triangles has 240 bytes left:
  // five vertices of 48 fill them, five of 49 need 245.
  const struct {
    const char* key;
    // For the indexed draws, two triangles have six indexes: 12 bytes in format 101, but 24 in
    // format 102, where only 16 are left. The vertex range counts from vertex 0, so a first vertex
    // of 10 and six vertices of 16 bytes end at (10 + 6) * 16 = 256, and seven end at 272.
    std::vector<u32> args;
    // Float and integer constants take 16 bytes per register and boolean ones 4. With 128 bytes
    // left, 9 * 16 = 144 and 33 * 4 = 132 are both too much. Clear rectangles take 16 bytes each,
    // so 16 fit and 17 do not.
    bool refused;
  } cases[] = {
      {"IDirect3DDevice9::DrawPrimitiveUP", {4, 1, kTop, 85}, false},  // 3 vertices, 255 bytes
      {"IDirect3DDevice9::DrawPrimitiveUP", {4, 1, kTop, 86}, true},
      {"IDirect3DDevice9::DrawPrimitiveUP", {5, 3, kTop + 16, 48}, false},  // a strip: 5 vertices
      {"IDirect3DDevice9::DrawPrimitiveUP", {5, 3, kTop + 16, 49}, true},
      {"IDirect3DDevice9::DrawIndexedPrimitiveUP", {4, 0, 4, 2, kTop, 101, 0x1000, 16}, false},
      {"IDirect3DDevice9::DrawIndexedPrimitiveUP", {4, 0, 4, 2, kTop + 240, 102, 0x1000, 16}, true},
      {"IDirect3DDevice9::DrawIndexedPrimitiveUP", {4, 10, 6, 2, 0x1000, 101, kTop, 16}, false},
      {"IDirect3DDevice9::DrawIndexedPrimitiveUP", {4, 10, 7, 2, 0x1000, 101, kTop, 16}, true},
      {"IDirect3DDevice9::SetVertexShaderConstantF", {0, kTop, 16}, false},
      {"IDirect3DDevice9::SetVertexShaderConstantF", {0, kTop, 17}, true},
      {"IDirect3DDevice9::GetPixelShaderConstantI", {0, kTop + 128, 9}, true},
      {"IDirect3DDevice9::SetPixelShaderConstantB", {0, kTop + 128, 33}, true},
      {"IDirect3DDevice9::Clear", {16, kTop, 1, 0, 0, 0}, false},
      {"IDirect3DDevice9::Clear", {17, kTop, 1, 0, 0, 0}, true},
      {"IDirect3DDevice9::Clear", {0xFFFFFFFF, 0, 1, 0, 0, 0}, false},  // a null array passes
      {"IDirect3DDevice9::CreateVertexShader", {kTop, out}, true},      // no end token before the end
      {"IDirect3DDevice9::CreatePixelShader", {kTop, out}, true},
      {"IDirect3DDevice9::CreateVertexDeclaration", {kTop, out}, true},  // no end element
      {"IDirect3DQuery9::GetData", {kTop, 256, 0}, false},
      {"IDirect3DQuery9::GetData", {kTop, 257, 0}, true},
      {"IDirect3DVertexDeclaration9::GetDeclaration", {kTop, elements_32}, false},
      {"IDirect3DVertexDeclaration9::GetDeclaration", {kTop, elements_33}, true},
      {"IDirect3DVertexDeclaration9::GetDeclaration", {0, elements_33}, false},  // the count only
      {"IDirect3DVertexShader9::GetFunction", {kTop, bytes_256}, false},
      {"IDirect3DVertexShader9::GetFunction", {kTop, bytes_257}, true},
  };
  stderr_lines([&] {
    for (const auto& c : cases) {
      // The recorders are not reset between cases, so each case is judged by the difference.
      const int before = reached_so_far();
      const std::string key = c.key;
      const u32 hr = call(selves.at(key.substr(0, key.find("::"))), key, c.args);
      const int reached = reached_so_far() - before;
      // The message prints the second argument to tell cases of one method apart, so each row
      // needs at least two arguments.
      EXPECT_EQ(hr, c.refused ? kInvalidCall : 0u) << c.key << " " << c.args[1];
      // A range that fits must arrive exactly once.
      EXPECT_EQ(reached, c.refused ? 0 : 1) << c.key << " " << c.args[1];
    }
  });
  // With their end markers just inside the window the renderer is called.
  st(0xFFFFFFFC, 0x0000FFFF);
  std::vector<u32> last_element = {0x000000FF, 0x00000011};
  // The shader starts four words before the end, and its end token is the very last word of the
  // window.
  EXPECT_EQ(call(device, "IDirect3DDevice9::CreateVertexShader", {0xFFFFFFF0, out}), 0u);
  st(0xFFFFFFF8, last_element[0]);
  st(0xFFFFFFFC, last_element[1]);
  // Three elements of 8 bytes fill the last 24 bytes, and the third one is the end element.
  EXPECT_EQ(call(device, "IDirect3DDevice9::CreateVertexDeclaration", {0xFFFFFFE8, out}), 0u);
  EXPECT_EQ(recorder.calls, 7 + 2) << "the seven cases that fit and the two end markers inside";
  // Clears the two end markers, so the top of the window is left holding zeros.
  std::memset(host::guest(kTop), 0, 256);
  call(device, "IDirect3DDevice9::Release");
  call(query, "IDirect3DQuery9::Release");
  call(declaration, "IDirect3DVertexDeclaration9::Release");
  call(shader, "IDirect3DVertexShader9::Release");
}

TEST_F(D3d9Draws, TheHandlerTable) {
  std::map<std::string, int> per_iface;
  std::set<std::string> methods_of_tab;
  for (const host::IfaceDesc& desc : host::tab)
    for (u32 i = 0; i < desc.count; ++i) methods_of_tab.insert(std::string(desc.name) + "::" + desc.methods[i].name);
  // A handler is found by its key, so a key that matches no interface and method in host::tab
  // could never be called.
  for (const auto& [key, handler] : host::g_handlers) {
    EXPECT_EQ(methods_of_tab.count(key), 1u) << key << " names no slot";
    ++per_iface[key.substr(0, key.find("::"))];
  }
  // The sum of the twelve counts below, so a new handler changes both this number and its
  // interface's entry.
  EXPECT_EQ(host::g_handlers.size(), 188u);
  const std::map<std::string, int> expected = {
      {"IDirect3D9", 13},           {"IDirect3DDevice9", 80},          {"IDirect3DTexture9", 8 + 11},
      {"IDirect3DCubeTexture9", 8 + 8}, {"IDirect3DVolumeTexture9", 8 + 7}, {"IDirect3DSurface9", 8 + 4},
      {"IDirect3DVertexBuffer9", 8 + 3}, {"IDirect3DIndexBuffer9", 8 + 3},  {"IDirect3DVertexDeclaration9", 1 + 1},
      {"IDirect3DVertexShader9", 1 + 1}, {"IDirect3DPixelShader9", 1 + 1},  {"IDirect3DQuery9", 1 + 4}};
  // Comparing whole maps also catches a handler on an interface that is not expected to have one.
  EXPECT_EQ(per_iface, expected);

  const std::set<std::string> unhandled(kUnhandled.begin(), kUnhandled.end());
  u32 management = 0, keyed = 0, without = 0;
  // The device is taken by position, so this part depends on the order of host::tab.
  const host::IfaceDesc& device = host::tab[1];
  for (u32 i = 0; i < device.count; ++i) {
    const std::string name = device.methods[i].name;
    const bool has = host::g_handlers.count("IDirect3DDevice9::" + name) == 1;
    // The first three slots are QueryInterface, AddRef and Release, which have no entry in
    // g_handlers.
    management += i < 3;
    keyed += has;
    without += unhandled.count(name);
    // Each slot falls into exactly one group: a reference method, one with a handler or one on the
    // unhandled list. A method with a handler that also stays on the list would give 2, a
    // forgotten one 0.
    EXPECT_EQ(int(i < 3) + int(has) + int(unhandled.count(name)), 1) << name;
  }
  // 3 + 80 + 36 = 119, the full number of slots in the device's vtable.
  EXPECT_EQ(management + keyed + without, 119u);
  EXPECT_EQ(keyed, 12u + 13u + 55u);
  EXPECT_EQ(without, 36u);
}

TEST_F(D3d9Draws, TheBackBufferDump) {
  const std::string before = home() / "before.ppm";
  EXPECT_FALSE(host::d3d9_dump_backbuffer(before.c_str())) << "no device yet";
  // A refused dump must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(before));

  open();
  EXPECT_EQ(dev("Clear", {0, 0, 1, 0xFF336699, 0x3F800000, 0}), 0u);  // D3DCLEAR_TARGET
  // The dump is taken after Present, so the cleared colour has to be still readable then.
  stderr_lines([&] { dev("Present", {0, 0, 0, 0}); });
  const std::string path = home() / "back.ppm";
  ASSERT_TRUE(host::d3d9_dump_backbuffer(path.c_str()));
  const std::string ppm = read_file(path);
  const std::string header = "P6\n64 64\n255\n";
  // 64 * 64 pixels of three bytes, 12288 in all, follow the header. The size is settled first
  // because the comparisons below cut pieces out of the string.
  ASSERT_EQ(ppm.size(), header.size() + 64 * 64 * 3);
  EXPECT_EQ(ppm.substr(0, header.size()), header);
  // The clear colour 0xFF336699 loses its alpha byte and is written with red first, whatever order
  // the surface keeps its bytes in.
  EXPECT_EQ(ppm.substr(header.size(), 3), "\x33\x66\x99") << "red, green, blue";
  // On Linux this device can be opened but refuses written data for lack of space, so a successful
  // open alone must not count as success.
  EXPECT_FALSE(host::d3d9_dump_backbuffer("/dev/full")) << "a failed write";
}

}  // namespace
