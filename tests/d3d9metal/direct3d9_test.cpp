// The IDirect3D9 object: the mode list from set displays and from SDL's drivers in child processes, the
// identifier and capability records byte for byte, formats, multisampling, device creation and statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "d3d9metal/common.h"
#include "d3d9metal/direct3d9.h"
#include "renderer_kit.h"
#include "tests/fixtures/run_program.h"

namespace renderer_test {
namespace {

using plat::DisplayInfo;
using plat::DisplayMode;

// Releases a COM object at the end of a scope.
template <class T>
struct Held {
  // Takes over a reference the caller already has, without adding one; it may be null. Use one
  // Held for each reference, since a copy would release the same one again.
  T* p;
  ~Held() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// Builds a mode list from sizes that share one refresh rate, keeping their order, which the
// comparisons depend on.
std::vector<Mode> Sized(std::initializer_list<std::pair<u32, u32>> sizes, u32 refresh = 60) {
  std::vector<Mode> out;
  for (const auto& [w, h] : sizes) out.push_back({w, h, refresh});
  return out;
}

TEST(AdapterModes, TheListFromADisplay) {
  const DisplayMode big{2560, 1600, 60}, laptop{1280, 800, 60};
  // These sizes are expected behind the display's own modes when those reach 2560x1600. The rows
  // whose largest mode is 1024x768 or 1280x720 get none of them.
  const std::vector<Mode> standard = Sized({{1280, 720}, {1440, 900}, {1600, 900}, {1680, 1050}, {1920, 1080},
                                            {1920, 1200}, {2560, 1440}});
  // Takes the head by value, so each row extends its own copy and the shared tail stays as it is.
  auto with = [](std::vector<Mode> head, const std::vector<Mode>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The current mode moves to the front if the list has it, but is not added if it is absent:
  // 1024x768 at 60, 75 and 60 Hz with a current mode of 800x600 gives two entries and no 800x600.
  // A repeat is dropped only when the rate matches as well.
  const struct {
    const char* name;
    DisplayInfo display;
    std::vector<Mode> modes;
  } cases[] = {
      {"the largest current", {{big, laptop}, big}, with(Sized({{2560, 1600}, {1280, 800}}), standard)},
      {"a smaller current comes first", {{big, laptop}, laptop}, with(Sized({{1280, 800}, {2560, 1600}}), standard)},
      {"refresh 0 is 60 Hz", {{{1024, 768, 0}}, DisplayMode{1024, 768, 0}}, Sized({{1024, 768}})},
      {"one size at two rates, an exact repeat once",
       {{{1024, 768, 60}, {1024, 768, 75}, {1024, 768, 60}}, DisplayMode{800, 600, 60}},
       {{1024, 768, 60}, {1024, 768, 75}}},
      {"a 0x0 mode is skipped", {{{0, 0, 60}, {1280, 720, 50}}, DisplayMode{1280, 720, 50}}, {{1280, 720, 50}}},
      {"nothing gives the two fallbacks", {}, Sized({{1280, 720}, {1920, 1080}})},
      {"a current mode absent from an empty list", {{}, DisplayMode{1024, 768, 0}}, Sized({{1280, 720}, {1920, 1080}})},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildModes(c.display), c.modes) << c.name;
}

// The list is built once per process: every query of this test sees the display set before the first.
TEST(AdapterModes, CountEnumerationAndDisplayMode) {
  // Must come before the first query of the list, since later changes of the display have no
  // effect on it.
  plat::set_display_info({{{1280, 800, 60}, {2560, 1600, 60}}, DisplayMode{1280, 800, 60}});
  Held<IDirect3D9> d3d{Create()};
  const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  // Two modes of the display and the seven standard sizes make 9.
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8), count);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
  D3DDISPLAYMODE m{};
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_R5G6B5, 0, &m), D3DERR_INVALIDCALL);
  // Valid indices run from 0 to count - 1, so count itself is the first one to be refused.
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, count, &m), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 0, nullptr), D3DERR_INVALIDCALL);
  for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
    // Index 1 is the larger mode, because the current 1280x800 was moved to index 0. The format
    // written to the record is the one asked for, while the sizes are the same for both formats.
    ASSERT_EQ(d3d->EnumAdapterModes(0, format, 1, &m), D3D_OK);
    EXPECT_EQ(m.Width, 2560u);
    EXPECT_EQ(m.Height, 1600u);
    EXPECT_EQ(m.RefreshRate, 60u);
    EXPECT_EQ(m.Format, format);
  }
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &m), D3D_OK);
  EXPECT_EQ(m.Width, 1280u);
  EXPECT_EQ(m.Height, 800u);
  EXPECT_EQ(m.RefreshRate, 60u);
  EXPECT_EQ(m.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(d3d->GetAdapterDisplayMode(0, nullptr), D3DERR_INVALIDCALL);

  // An emptied display would give the two fallback modes if the list were built again, so the
  // unchanged count of 9 from a new object shows that it was not.
  plat::set_display_info({});
  Held<IDirect3D9> later{Create()};
  EXPECT_EQ(later->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), count);
}

// SDL's drivers in a child process each, the display filled by the application shell's own code.
TEST(AdapterModes, FromSdlDrivers) {
  // The dummy driver's missing refresh rate becomes 60. With the offscreen driver the 0x0 mode is
  // skipped, which leaves an empty list, so the two fallbacks appear and the first of them serves
  // as the display mode instead of the desktop's 1024x768.
  const struct {
    const char* driver;
    const char* out;
  } cases[] = {
      {"dummy", "1024x768@60\ndisplay 1024x768@60\n"},  // one mode 1024x768 without a refresh
      {"offscreen", "1280x720@60\n1920x1080@60\ndisplay 1280x720@60\n"},  // only a 0x0 mode, desktop 1024x768
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The driver is chosen through the environment, and a process keeps its first mode list, so
    // each driver needs a process of its own.
    const fixtures::Run r = fixtures::run_program(
        {ADAPTER_PROBE_PATH}, {{"SDL_VIDEODRIVER", c.driver}, {"DISPLAY", std::nullopt}}, dir.path, dir.path);
    EXPECT_EQ(r.exit.code, 0) << c.driver << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.driver;
  }
}

TEST(Adapter, IdentifierByteForByte) {
  // Starts as zeros, so all bytes not put below are expected to be zero, including the ends of the
  // strings and any padding.
  std::vector<uint8_t> want(sizeof(D3DADAPTER_IDENTIFIER9), 0);
  auto put = [&](size_t at, const void* bytes, size_t n) { std::memcpy(&want[at], bytes, n); };
  // The length leaves out the terminator, which the zero fill provides; the same holds for the two
  // strings after it.
  put(0, "d3d9metal.dll", 13);
  put(512, "NVIDIA GeForce 6800", 19);
  put(1024, "\\\\.\\DISPLAY1", 12);
  // The byte arrays are written in memory order, because the whole record is compared byte by
  // byte.
  const uint8_t version[8] = {0x00, 0x00, 0x0A, 0x00, 0x0E, 0x00, 0x09, 0x00};
  put(1056, version, 8);
  const uint8_t ids[8] = {0xDE, 0x10, 0, 0, 0x41, 0, 0, 0};
  put(1064, ids, 8);
  const uint8_t guid[16] = {0xD4, 0xB3, 0xF2, 0xA7, 0x41, 0x6E, 0x02, 0x46,
                            0x94, 0x1C, 0x83, 0x61, 0xCC, 0x76, 0x07, 0x81};
  put(1080, guid, 16);
  want[1096] = 1;

  // Filled with 0xAB so that a byte the call fails to write differs from the expected zeros. The
  // implementation therefore has to clear the tails of the strings and not just copy the text.
  std::vector<uint8_t> got(sizeof(D3DADAPTER_IDENTIFIER9), 0xAB);
  Held<IDirect3D9> d3d{Create()};
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, reinterpret_cast<D3DADAPTER_IDENTIFIER9*>(got.data())), D3D_OK);
  EXPECT_EQ(got, want);
  EXPECT_EQ(d3d->GetAdapterIdentifier(0, 0, nullptr), D3DERR_INVALIDCALL);
}

// Gives the bit pattern of a float so that float members fit in the same table as the integers;
// Bits(64.0f) is 0x42800000. The copy through memcpy avoids reading a float through a pointer to
// an integer, which C++ does not allow.
u32 Bits(float f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Compares the complete record, so a member missing from the table is expected to be zero. Whoever
// changes a capability has to change its row here too. The same bytes are checked twice, from
// FillCaps directly and through the object.
TEST(Adapter, CapsRecordOnAZeroedRecord) {
  const std::pair<size_t, u32> fields[] = {
      {offsetof(D3DCAPS9, DeviceType), 1},
      {offsetof(D3DCAPS9, Caps2), 0x60020000},
      {offsetof(D3DCAPS9, Caps3), 0x320},
      {offsetof(D3DCAPS9, PresentationIntervals), 0x80000001},
      {offsetof(D3DCAPS9, CursorCaps), 0x3},
      {offsetof(D3DCAPS9, DevCaps), 0x19AFF0},
      {offsetof(D3DCAPS9, PrimitiveMiscCaps), 0x2ECFF2},
      {offsetof(D3DCAPS9, RasterCaps), 0x7022010},
      {offsetof(D3DCAPS9, ZCmpCaps), 0xFF},
      {offsetof(D3DCAPS9, SrcBlendCaps), 0x3FFF},
      {offsetof(D3DCAPS9, DestBlendCaps), 0x27FF},
      {offsetof(D3DCAPS9, AlphaCmpCaps), 0xFF},
      {offsetof(D3DCAPS9, ShadeCaps), 0x84208},
      {offsetof(D3DCAPS9, TextureCaps), 0x1E805},
      {offsetof(D3DCAPS9, TextureFilterCaps), 0x7030700},
      {offsetof(D3DCAPS9, CubeTextureFilterCaps), 0x7030700},
      {offsetof(D3DCAPS9, VolumeTextureFilterCaps), 0x3030300},
      {offsetof(D3DCAPS9, TextureAddressCaps), 0x1F},
      {offsetof(D3DCAPS9, VolumeTextureAddressCaps), 0x1F},
      {offsetof(D3DCAPS9, MaxTextureWidth), 16384},
      {offsetof(D3DCAPS9, MaxTextureHeight), 16384},
      {offsetof(D3DCAPS9, MaxVolumeExtent), 2048},
      {offsetof(D3DCAPS9, MaxTextureRepeat), 32768},
      {offsetof(D3DCAPS9, MaxTextureAspectRatio), 16384},
      {offsetof(D3DCAPS9, MaxAnisotropy), 16},
      {offsetof(D3DCAPS9, MaxVertexW), Bits(1e10f)},
      {offsetof(D3DCAPS9, GuardBandLeft), Bits(-32768.0f)},
      {offsetof(D3DCAPS9, GuardBandTop), Bits(-32768.0f)},
      {offsetof(D3DCAPS9, GuardBandRight), Bits(32768.0f)},
      {offsetof(D3DCAPS9, GuardBandBottom), Bits(32768.0f)},
      {offsetof(D3DCAPS9, StencilCaps), 0xFF},
      {offsetof(D3DCAPS9, MaxTextureBlendStages), 8},
      {offsetof(D3DCAPS9, MaxSimultaneousTextures), 8},
      {offsetof(D3DCAPS9, MaxActiveLights), 8},
      {offsetof(D3DCAPS9, MaxUserClipPlanes), 8},
      {offsetof(D3DCAPS9, MaxVertexBlendMatrices), 4},
      {offsetof(D3DCAPS9, MaxPointSize), Bits(64.0f)},
      {offsetof(D3DCAPS9, MaxPrimitiveCount), 0x555555},
      {offsetof(D3DCAPS9, MaxVertexIndex), 0xFFFFFF},
      {offsetof(D3DCAPS9, MaxStreams), 16},
      {offsetof(D3DCAPS9, MaxStreamStride), 1024},
      {offsetof(D3DCAPS9, VertexShaderVersion), 0xFFFE0300},
      {offsetof(D3DCAPS9, MaxVertexShaderConst), 256},
      {offsetof(D3DCAPS9, PixelShaderVersion), 0xFFFF0300},
      {offsetof(D3DCAPS9, PixelShader1xMaxValue), Bits(1024.0f)},
      {offsetof(D3DCAPS9, DevCaps2), 0x51},
      {offsetof(D3DCAPS9, NumberOfAdaptersInGroup), 1},
      {offsetof(D3DCAPS9, DeclTypes), 0x33F},
      {offsetof(D3DCAPS9, NumSimultaneousRTs), 4},
      {offsetof(D3DCAPS9, StretchRectFilterCaps), 0x3000300},
      {offsetof(D3DCAPS9, VS20Caps) + 0, 1},  // Caps, DynamicFlowControlDepth, NumTemps, StaticFlowControlDepth
      {offsetof(D3DCAPS9, VS20Caps) + 4, 24},
      {offsetof(D3DCAPS9, VS20Caps) + 8, 32},
      {offsetof(D3DCAPS9, VS20Caps) + 12, 4},
      {offsetof(D3DCAPS9, PS20Caps) + 0, 0x1F},  // the same and NumInstructionSlots
      {offsetof(D3DCAPS9, PS20Caps) + 4, 24},
      {offsetof(D3DCAPS9, PS20Caps) + 8, 32},
      {offsetof(D3DCAPS9, PS20Caps) + 12, 4},
      {offsetof(D3DCAPS9, PS20Caps) + 16, 512},
      {offsetof(D3DCAPS9, VertexTextureFilterCaps), 0x1000100},
      {offsetof(D3DCAPS9, MaxVShaderInstructionsExecuted), 65535},
      {offsetof(D3DCAPS9, MaxPShaderInstructionsExecuted), 65535},
      {offsetof(D3DCAPS9, MaxVertexShader30InstructionSlots), 512},
      {offsetof(D3DCAPS9, MaxPixelShader30InstructionSlots), 512},
  };
  std::vector<uint8_t> want(sizeof(D3DCAPS9), 0);
  std::set<size_t> offsets;
  for (const auto& [offset, value] : fields) {
    // Catches a member listed twice. The second row would otherwise overwrite the first without
    // notice, and one of the two values would go unchecked.
    EXPECT_TRUE(offsets.insert(offset).second) << offset;
    std::memcpy(&want[offset], &value, 4);
  }
  // The filler shows whether FillCaps clears the record itself, since a caller may hand it
  // uninitialised memory.
  std::vector<uint8_t> filled(sizeof(D3DCAPS9), 0xAB);
  FillCaps(reinterpret_cast<D3DCAPS9*>(filled.data()));
  EXPECT_EQ(filled, want);

  std::vector<uint8_t> got(sizeof(D3DCAPS9), 0xAB);
  Held<IDirect3D9> d3d{Create()};
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, reinterpret_cast<D3DCAPS9*>(got.data())), D3D_OK);
  EXPECT_EQ(got, want);
  EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, nullptr), D3DERR_INVALIDCALL);
}

TEST(Adapter, DeviceFormats) {
  Held<IDirect3D9> d3d{Create()};
  // The two calls differ just in the last argument, so the difference in result comes from the
  // texture format and not from the adapter format or usage.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT5), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A1R5G5B5),
            D3DERR_NOTAVAILABLE);
}

TEST(Adapter, QualityLevelsOverTheSupportedSampleCounts) {
  // For NONMASKABLE the levels are counted through 2, 4 and 8 samples and stop at the first
  // missing one: {2, 8} gives 1 and {4} gives 0. That way every quality below the returned number
  // is usable. An explicit type has one level if its count is supported, and NONE has one even
  // when the set is empty.
  const struct {
    std::set<u32> supported;
    D3DMULTISAMPLE_TYPE type;
    DWORD levels;
  } cases[] = {
      {{2, 4, 8}, D3DMULTISAMPLE_NONMASKABLE, 3},  {{2, 4, 8}, D3DMULTISAMPLE_8_SAMPLES, 1},
      {{2, 8}, D3DMULTISAMPLE_NONMASKABLE, 1},     {{4}, D3DMULTISAMPLE_NONMASKABLE, 0},
      {{4}, D3DMULTISAMPLE_4_SAMPLES, 1},          {{4}, D3DMULTISAMPLE_2_SAMPLES, 0},
      {{}, D3DMULTISAMPLE_NONE, 1},                {{}, D3DMULTISAMPLE_NONMASKABLE, 0},
      {{}, D3DMULTISAMPLE_2_SAMPLES, 0},           {{2, 4, 8}, static_cast<D3DMULTISAMPLE_TYPE>(17), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QualityLevels(c.type, [&](u32 n) { return c.supported.count(n) > 0; }), c.levels)
        << c.type << " over " << c.supported.size() << " counts";
}

// llvmpipe supports 1 and 4 samples.
TEST(Adapter, MultisamplingOnTheRealProbe) {
  Held<IDirect3D9> d3d{Create()};
  const struct {
    D3DMULTISAMPLE_TYPE type;
    HRESULT result;
    DWORD levels;
  } cases[] = {
      {D3DMULTISAMPLE_NONE, D3D_OK, 1},
      {D3DMULTISAMPLE_4_SAMPLES, D3D_OK, 1},
      {D3DMULTISAMPLE_NONMASKABLE, D3DERR_NOTAVAILABLE, 0},
      {D3DMULTISAMPLE_2_SAMPLES, D3DERR_NOTAVAILABLE, 0},
      {D3DMULTISAMPLE_8_SAMPLES, D3DERR_NOTAVAILABLE, 0},
  };
  for (const auto& c : cases) {
    // Starts at 99 so that the rows expecting 0 show that the level count is written even when the
    // call fails.
    DWORD levels = 99;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, c.type, &levels), c.result)
        << c.type;
    EXPECT_EQ(levels, c.levels) << c.type;
    // The pointer for the levels is optional: null must give the same result and not an invalid
    // call.
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, c.type, nullptr), c.result)
        << c.type;
  }
}

// Adds nothing to the fixture; it lends the device setup to the test below under a suite name of
// its own.
class AdapterDevice : public DeviceTest {};

TEST_F(AdapterDevice, CreateDeviceThroughTheObject) {
  // The namespace is spelled out because the fixture has a Create of its own, which makes a device
  // and would hide this one.
  Held<IDirect3D9> d3d{d3d9metal::Create()};
  D3DPRESENT_PARAMETERS pp = Params(320, 200);
  IDirect3DDevice9* made = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &made), D3D_OK);
  // Declared after d3d and so destroyed before it. The order matters, because the device does not
  // count a reference on the object that made it.
  Held<IDirect3DDevice9> device{made};
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  Held<IDirect3DSurface9> held{back};
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(back->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Width, 320u);
  EXPECT_EQ(desc.Height, 200u);
  IDirect3D9* owner = nullptr;
  ASSERT_EQ(device->GetDirect3D(&owner), D3D_OK);
  EXPECT_EQ(owner, d3d.p);
  owner->Release();

  D3DCAPS9 fromDevice{}, fromObject{};
  ASSERT_EQ(device->GetDeviceCaps(&fromDevice), D3D_OK);
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &fromObject), D3D_OK);
  // Both records come from separate calls into zeroed memory, so equal bytes mean that the device
  // and the object report the same capabilities.
  EXPECT_EQ(std::memcmp(&fromDevice, &fromObject, sizeof fromDevice), 0);
  EXPECT_EQ(device->GetDeviceCaps(nullptr), D3DERR_INVALIDCALL);
}

TEST(AdapterStats, TheTwelveCountersInOrderAndTheirReset) {
  // Each counter gets a different value, from 1 to 9 in this order, so two fields swapped in
  // GetStats would show up. The list of copied fields below must keep the same order.
  std::atomic<u64>* counts[] = {&gStats.clears,          &gStats.archivePipelines, &gStats.draws,
                                &gStats.pipelinesCreated, &gStats.shaderCompiles,   &gStats.shaderCacheHits,
                                &gStats.passes,          &gStats.unsupportedDraws, &gStats.readbackWaits};
  for (u64 i = 0; i < 9; i++) counts[i]->store(i + 1);
  // 10.5 and 11.5 are exact in binary, so they can be compared for equality after the copy.
  gStats.pipelineSeconds.store(10.5);
  gStats.gpuSeconds.store(11.5);
  gStats.gpuFrames.store(12);
  const StatsCopy s = GetStats();
  const u64 got[] = {s.clears,  s.archivePipelines, s.draws,          s.pipelinesCreated, s.shaderCompiles,
                     s.shaderCacheHits, s.passes,   s.unsupportedDraws, s.readbackWaits};
  for (u64 i = 0; i < 9; i++) EXPECT_EQ(got[i], i + 1) << i;
  EXPECT_EQ(s.pipelineSeconds, 10.5);
  EXPECT_EQ(s.gpuSeconds, 11.5);
  EXPECT_EQ(s.gpuFrames, 12u);

  ResetFrameStats();
  const StatsCopy zero = GetStats(), none{};
  // Comparing raw bytes covers all twelve counters at once, and works for the two in seconds
  // because 0.0 is stored as zero bits.
  EXPECT_EQ(std::memcmp(&zero, &none, sizeof zero), 0);
}

}  // namespace
}  // namespace renderer_test
