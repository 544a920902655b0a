// Adapters, device creation, reset and presentation through the guest vtables, on the real renderer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <map>

#include "d3d9metal/d3d9_stubs.h"
#include "d3d9metal/device.h"
#include "host/core.h"
#include "host/d3d9_services.h"
#include "host/directx/d3d9_guest.h"
#include "host/directx/d3d9_handlers.h"
#include "host/game/tweaks.h"
#include "host/settings.h"
#include "host/ui/cocoa_settings.h"
#include "plat/gpu.h"
#include "tests/d3d9metal/d3d9_lists.h"
#include "tests/fixtures/probe_facts.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/directx/d3d9_counted.h"
#include "tests/host/directx/d3d9_fixture.h"

namespace {

namespace host = qelt::host;
using namespace d3d9_test;
using namespace d3d9metal;

// Calls IDirect3D9 and IDirect3DDevice9 methods by name through guest vtables, with records laid
// out in guest blocks and answers read back from them. Behind the guest objects stand either real
// renderer objects from create_d3d9() and create_device(), or local stubs put there by
// host::wrap() that note what reached them. Blocks are filled with a byte pattern first, so
// untouched words can be recognised. The current device, the Vsync setting, the remembered
// interval, the present hook and the tweak overrides are host-wide state, which tests set before
// the call they examine.
constexpr u32 kIntervalOne = 1, kIntervalTwo = 2, kIntervalImmediate = 0x80000000;

// A renderer IDirect3D9 that keeps the record CreateDevice receives and makes a real device of it.
class SpyD3d final : public Counted<Stub_IDirect3D9> {
 public:
  // The record is copied before DeviceCreate runs, because the renderer writes its own choices
  // into the same structure. Any `answer` but D3D_OK is returned at once with `out` untouched, so
  // S_FALSE plays a success that yields no device.
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                       IDirect3DDevice9** out) override {
    received = *pp;
    received_focus = focus;
    if (answer != D3D_OK) return answer;
    // The spy passes itself as the parent, so a real device is made while the guest still talks to
    // the spy.
    return DeviceCreate(this, adapter, type, focus, flags, pp, out);
  }
  D3DPRESENT_PARAMETERS received{};
  HWND received_focus = nullptr;
  HRESULT answer = D3D_OK;
};

// A device whose Present fails, reading the frame counter and a tweak's value as it is called.
class FailingPresentDevice final : public Counted<Stub_IDirect3DDevice9> {
 public:
  // Notes the host's state at the moment of the call, which shows what the binding did before
  // handing Present on, and then fails.
  HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override {
    frames_seen = host::d3d9_frame_count();
    // `tweak` is the guest address of a registry entry whose float value lies at offset 36. Zero
    // means there is no entry to read.
    if (tweak != 0) std::memcpy(&tweak_seen, host::guest(tweak + 36), 4);
    return D3DERR_INVALIDCALL;
  }
  u64 frames_seen = 0;
  u32 tweak = 0;
  float tweak_seen = 0;
};

class D3d9Device : public D3d9Binding {
 protected:
  // Returns a copy, so later writes to the guest record do not show in it.
  host::GuestPP read_pp(u32 at) {
    host::GuestPP pp;
    std::memcpy(&pp, host::guest(at), sizeof pp);
    return pp;
  }
};

TEST_F(D3d9Device, CreateDeviceChangesTheRecordOnItsWayAndGivesBackWhatTheRendererChose) {
  // The spy can live on the stack, because Counted only counts the last release and deletes
  // nothing.
  SpyD3d spy;
  const u32 d3d9 = host::wrap(&spy, "IDirect3D9", 0);
  host::GuestPP game{};
  // A full-screen request with a refresh rate, so that the windowed record the renderer gets is
  // visibly a changed one.
  game.Windowed = 0;
  game.FullScreen_RefreshRateInHz = 60;
  game.PresentationInterval = kIntervalImmediate;
  game.EnableAutoDepthStencil = 1;
  game.AutoDepthStencilFormat = 75;  // D3DFMT_D24S8
  const u32 record = guest_pp(game), out = block(4, 0xDD);
  const std::vector<std::string> lines = stderr_lines(
      [&] { EXPECT_EQ(call(d3d9, "IDirect3D9::CreateDevice", {0, 1, 0x10020, 0x40, record, out}), 0u); });
  // The log line shows the game's own values, windowed=0 and size 0x0, not the changed ones. The
  // interval 2147483648 is 0x80000000 in decimal.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[d3d9] CreateDevice(adapter=0 type=1 focus=00010020 flags=00000040) pp: 0x0 fmt=0 bb=0 windowed=0 "
            "ds=1/75 interval=2147483648 ms=0/0");
  // The renderer is given a windowed device without a refresh rate, whatever the game asked for.
  EXPECT_EQ(spy.received.Windowed, 1);
  EXPECT_EQ(spy.received.FullScreen_RefreshRateInHz, 0u);
  EXPECT_EQ(spy.received.hDeviceWindow, reinterpret_cast<HWND>(0x10020)) << "the focus window in place of 0";
  EXPECT_EQ(spy.received_focus, reinterpret_cast<HWND>(0x10020));
  // The copy-back is selective: the fields the binding changed keep the game's values, while size,
  // format and buffer count come from the renderer. The zero size has become 640 by 480.
  const host::GuestPP back = read_pp(record);
  EXPECT_EQ(back.Windowed, 0u);
  EXPECT_EQ(back.FullScreen_RefreshRateInHz, 60u);
  EXPECT_EQ(back.hDeviceWindow, 0u);
  EXPECT_EQ(back.BackBufferWidth, 640u);
  EXPECT_EQ(back.BackBufferHeight, 480u);
  EXPECT_EQ(back.BackBufferFormat, kFmtA8R8G8B8);
  EXPECT_EQ(back.BackBufferCount, 1u);
  const u32 device = ld(out);
  ASSERT_NE(device, 0u);
  EXPECT_EQ(host::g_guest_device.load(), device);
  // unwrap() yields an IUnknown pointer, so the stored device pointer is cast to the same base
  // before the two are compared.
  EXPECT_EQ(static_cast<IUnknown*>(host::g_host_device.load()), host::unwrap(device));
  EXPECT_EQ(call(device, "IDirect3DDevice9::Release"), 0u);
  EXPECT_EQ(call(d3d9, "IDirect3D9::Release"), 0u);
}

TEST_F(D3d9Device, AFailedCreateDeviceWritesNothing) {
  SpyD3d spy;
  const u32 d3d9 = host::wrap(&spy, "IDirect3D9", 0);
  const u32 record = guest_pp(windowed_pp(64, 64)), out = block(4, 0xDD);
  // Two rounds, one with a real error and one with a success code. D3D_OK only marks the second
  // round and is exchanged for S_FALSE before the call, so DeviceCreate is never reached.
  for (const HRESULT answer : {D3DERR_NOTAVAILABLE, D3D_OK}) {
    spy.answer = answer;
    if (answer == D3D_OK) spy.answer = S_FALSE;  // a success with no device
    const std::vector<std::string> lines =
        stderr_lines([&] { EXPECT_EQ(call(d3d9, "IDirect3D9::CreateDevice", {0, 1, 0, 0, record, out}), 0x8876086Au); });
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[d3d9] host CreateDevice failed: 8876086a");
    EXPECT_EQ(ld(out), 0xDDDDDDDDu);
    EXPECT_EQ(read_pp(record).BackBufferWidth, 64u);
  }
  call(d3d9, "IDirect3D9::Release");
}

TEST_F(D3d9Device, WithoutAGpuCreateDeviceIsNotAvailable) {
  // In this style googletest starts the test program afresh for the child instead of carrying on
  // in a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto without_gpu = [this] {
    // The hook is set inside the statement that runs in the child process, so the tests after this
    // one keep their GPU.
    plat::gpu::test_hooks::force_no_gl45(true);
    const u32 d3d9 = create_d3d9();
    const u32 record = guest_pp(windowed_pp(64, 64)), out = block(4, 0xDD);
    const u32 hr = call(d3d9, "IDirect3D9::CreateDevice", {0, 1, 0, 0, record, out});
    // The exit code carries both checks out of the child: the error code and the untouched out
    // word.
    std::exit(hr == 0x8876086A && ld(out) == 0xDDDDDDDD ? 0 : 1);
  };
  EXPECT_EXIT(without_gpu(), ::testing::ExitedWithCode(0), "\\[d3d9\\] host CreateDevice failed: 8876086a");
}

TEST_F(D3d9Device, TheWindowRuleOfResetAndTheGamesVsyncChoice) {
  host::GuestPP game = windowed_pp(64, 64);
  game.hDeviceWindow = 0;
  // A record without a device window takes the focus window given as second argument. One that
  // names its own window keeps it, as the 0x40 case below shows.
  EXPECT_EQ(host::pp_to_host(game, 0x30).hDeviceWindow, reinterpret_cast<HWND>(0x30));
  EXPECT_EQ(host::pp_to_host(game, 0).hDeviceWindow, nullptr) << "Reset has no focus window";
  game.hDeviceWindow = 0x40;
  EXPECT_EQ(host::pp_to_host(game, 0x30).hDeviceWindow, reinterpret_cast<HWND>(0x40));

  // The variable keeps the game's choice from reaching the setting, as the last part of this test
  // shows, so it has to be absent here.
  unsetenv("QELT_VSYNC");
  host::ui::gfx_set("Vsync", 0);
  // The converted record is thrown away; the conversion is run for its effect on the Vsync
  // setting.
  const auto vsync_after = [&](u32 interval) {
    game.PresentationInterval = interval;
    host::pp_to_host(game, 0);
    return host::ui::gfx_get("Vsync");
  };
  host::forget_game_vsync();
  // Set against the coming choice: had the immediate interval been handed on, the setting would
  // read 0.
  host::ui::gfx_set("Vsync", 1);
  EXPECT_EQ(vsync_after(kIntervalImmediate), 1) << "the first choice is only remembered";
  EXPECT_EQ(host::last_game_vsync(), 0);
  host::ui::gfx_set("Vsync", 0);
  // The remembered choice goes from off to on, and only such a change reaches the setting, which
  // the next line also finds in the settings file.
  EXPECT_EQ(vsync_after(kIntervalOne), 1);
  EXPECT_NE(read_file(host::settings::path()).find("Vsync=1"), std::string::npos);
  // Back to 0 so that a second handing on would show. Intervals one and two both count as vsync
  // on, so there is no change to pass along.
  host::ui::gfx_set("Vsync", 0);
  EXPECT_EQ(vsync_after(kIntervalTwo), 0) << "still vsync on: nothing handed on";

  setenv("QELT_VSYNC", "0", 1);
  // Starts again without a remembered choice, then goes on, off and on. Two changes follow the
  // first choice, and neither reaches the setting.
  host::forget_game_vsync();
  EXPECT_EQ(vsync_after(kIntervalOne), 0);
  EXPECT_EQ(vsync_after(kIntervalImmediate), 0);
  EXPECT_EQ(vsync_after(kIntervalOne), 0);
  EXPECT_EQ(host::last_game_vsync(), 1) << "remembered also under QELT_VSYNC";
  // The environment belongs to the whole process, so the variable must not outlive the test.
  unsetenv("QELT_VSYNC");
}

TEST_F(D3d9Device, ResetThroughTheVtableHandsOnTheIntervalAndWritesNothingBack) {
  const u32 d3d9 = create_d3d9();
  const u32 device = create_device(d3d9);
  ASSERT_NE(device, 0u);
  // The zero width is the probe here: a copy-back as in CreateDevice would replace it with the
  // width in use.
  host::GuestPP again = windowed_pp(0, 32);
  again.PresentationInterval = kIntervalImmediate;
  const u32 record = guest_pp(again);
  // Set after the device exists, so the 0 found later can only come from Reset. The default
  // interval counted as on, and the immediate one is a change to off.
  host::ui::gfx_set("Vsync", 1);
  const std::vector<std::string> lines =
      stderr_lines([&] { EXPECT_EQ(call(device, "IDirect3DDevice9::Reset", {record}), 0u); });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(read_pp(record).BackBufferWidth, 0u) << "no copy-back";
  EXPECT_EQ(host::ui::gfx_get("Vsync"), 0) << "the device was made with the default interval";
  call(device, "IDirect3DDevice9::Release");
  call(d3d9, "IDirect3D9::Release");
}

TEST_F(D3d9Device, EveryPresentFirstRestoresThePinnedTweaksThenCounts) {
  // The area from 0x1100000 to 0x1200000 takes in the registry head, the sentinel and the entry
  // used below.
  host::g_host->valloc(0x1100000, 0x100000, true, 0x10000);
  constexpr u32 kRegistryHead = 0x1136450, kSentinel = 0x113644C, kEntry = 0x1140000;
  // A registry of one entry: the head points at it and its word at offset 4 holds the sentinel.
  // Offset 12 holds the address of the name, offset 21 the type byte and offset 36 the value.
  st(kRegistryHead, kEntry);
  st(kEntry + 4, kSentinel);
  st(kEntry + 12, kEntry + 64);
  // Five bytes, so the terminating zero of the name is copied too.
  std::memcpy(host::guest(kEntry + 64), "grip", 5);
  *host::guest(kEntry + 21) = 4;  // a float
  const auto set_value = [&](float v) { std::memcpy(host::guest(kEntry + 36), &v, 4); };
  set_value(1.0f);
  {
    // The overrides are shared state and are changed only while g_tmu is held, here and in the
    // cleanup.
    std::lock_guard lock(host::g_tmu);
    host::g_overrides["grip"].value = 2.5;
  }
  host::set_d3d9_present_hook(host::apply_tweak_overrides);

  FailingPresentDevice failing;
  failing.tweak = kEntry;
  const u32 device = host::wrap(&failing, "IDirect3DDevice9", 0);
  // The value is spoilt before each round, so a restore that happened only on the first Present
  // would fail the second.
  for (int i = 0; i < 2; ++i) {
    set_value(7.0f);  // the game changed it
    const u64 before = host::d3d9_frame_count();
    stderr_lines([&] { EXPECT_EQ(call(device, "IDirect3DDevice9::Present", {0, 0, 0, 0}), kInvalidCall); });
    EXPECT_EQ(host::d3d9_frame_count(), before + 1) << "a failed Present counts";
    EXPECT_EQ(failing.frames_seen, before + 1) << "counted before the renderer's Present";
    // An exact comparison works because 2.5 has an exact binary form both as the override's value
    // and as a float.
    EXPECT_EQ(failing.tweak_seen, 2.5f) << "restored before the renderer's Present";
  }
  call(device, "IDirect3DDevice9::Release");

  const u32 d3d9 = create_d3d9();
  const u32 real = create_device(d3d9);
  const u64 before = host::d3d9_frame_count();
  // The same order of events is tried on a real device. There the tweak is read after the call, as
  // no stub looks at it from inside.
  set_value(7.0f);
  stderr_lines([&] { call(real, "IDirect3DDevice9::Present", {0, 0, 0, 0}); });
  EXPECT_EQ(host::d3d9_frame_count(), before + 1);
  float now;
  std::memcpy(&now, host::guest(kEntry + 36), 4);
  EXPECT_EQ(now, 2.5f);
  // Hook and overrides outlive the test's objects, so both are removed before the next test.
  host::set_d3d9_present_hook(nullptr);
  {
    std::lock_guard lock(host::g_tmu);
    host::g_overrides.clear();
  }
  call(real, "IDirect3DDevice9::Release");
  call(d3d9, "IDirect3D9::Release");
}

TEST_F(D3d9Device, GetDirect3DAnswersTheLatestAndMakesANewOneOnceItWasReleased) {
  const u32 first = create_d3d9();
  const u32 device = create_device(first);
  // Made after the device, so the answer below shows that GetDirect3D follows the newest object
  // and not the one the device came from.
  const u32 latest = create_d3d9();
  const u32 out = block(4);
  EXPECT_EQ(call(device, "IDirect3DDevice9::GetDirect3D", {out}), 0u);
  EXPECT_EQ(ld(out), latest);
  // One reference from create_d3d9() and one from GetDirect3D. The call with a null out pointer
  // adds none.
  EXPECT_EQ(count_of(latest), 2u);
  EXPECT_EQ(call(device, "IDirect3DDevice9::GetDirect3D", {0}), 0u) << "a null out";
  EXPECT_EQ(count_of(latest), 2u);
  release_all(latest, 2);
  EXPECT_EQ(host::g_guest_d3d9.load(), 0u) << "the released global is cleared";
  // Although `first` is still alive, it is not used as a substitute: with the global cleared, a
  // new object is made and becomes the global.
  EXPECT_EQ(call(device, "IDirect3DDevice9::GetDirect3D", {out}), 0u);
  const u32 made = ld(out);
  ASSERT_NE(made, 0u);
  EXPECT_NE(host::unwrap(made), nullptr);
  EXPECT_EQ(host::g_guest_d3d9.load(), made);
  EXPECT_EQ(count_of(made), 1u) << "the game's one reference";
  EXPECT_EQ(call(made, "IDirect3D9::GetAdapterCount"), 1u);
  call(made, "IDirect3D9::Release");
  call(device, "IDirect3DDevice9::Release");
  call(first, "IDirect3D9::Release");
}

TEST_F(D3d9Device, TheDevicesOwnQueries) {
  const u32 d3d9 = create_d3d9();
  const u32 device = create_device(d3d9, 64, 48);
  const u32 out = block(4);
  EXPECT_EQ(call(device, "IDirect3DDevice9::GetBackBuffer", {0, 0, 0, out}), 0u);
  const u32 back = ld(out);
  EXPECT_EQ(call(device, "IDirect3DDevice9::GetBackBuffer", {0, 0, 0, out}), 0u);
  EXPECT_EQ(ld(out), back);
  // Both calls gave out the same guest block, and each took a reference on it.
  EXPECT_EQ(count_of(back), 2u);
  // Adapter numbers beyond the single existing adapter get the same monitor value.
  for (u32 adapter = 0; adapter < 4; ++adapter)
    EXPECT_EQ(call(d3d9, "IDirect3D9::GetAdapterMonitor", {adapter}), 1u) << adapter;

  // The block is larger than the 16-byte record, so the fifth word shows whether the copy ran past
  // the end.
  const u32 params = block(24, 0xAB);
  EXPECT_EQ(call(device, "IDirect3DDevice9::GetCreationParameters", {params}), 0u);
  EXPECT_EQ(ld(params), 0u);
  EXPECT_EQ(ld(params + 4), 1u);
  EXPECT_EQ(ld(params + 8), 0u) << "the focus window as u32";
  EXPECT_EQ(ld(params + 12), 0x20u);
  EXPECT_EQ(ld(params + 16), 0xABABABABu) << "16 guest bytes";

  const u32 mode = block(16, 0xAB);
  EXPECT_EQ(call(device, "IDirect3DDevice9::GetDisplayMode", {0, mode}), 0u);
  EXPECT_NE(ld(mode), 0xABABABABu);
  const u32 caps = block(304, 0xAB);
  EXPECT_EQ(call(device, "IDirect3DDevice9::GetDeviceCaps", {caps}), 0u);
  EXPECT_EQ(ld(caps), 1u) << "DeviceType";
  EXPECT_EQ(call(device, "IDirect3DDevice9::TestCooperativeLevel"), 0u);
  EXPECT_NE(call(device, "IDirect3DDevice9::GetAvailableTextureMem"), 0u);
  EXPECT_EQ(call(device, "IDirect3DDevice9::SetCursorPosition", {1, 2, 0}), 0u);
  release_all(back, 2);
  call(device, "IDirect3DDevice9::Release");
  call(d3d9, "IDirect3D9::Release");
}

TEST_F(D3d9Device, TheAdapterQueriesCopyTheirRecords) {
  const u32 d3d9 = create_d3d9();
  EXPECT_EQ(call(d3d9, "IDirect3D9::GetAdapterCount"), 1u);
  const u32 id = block(1100, 0xAB);
  EXPECT_EQ(call(d3d9, "IDirect3D9::GetAdapterIdentifier", {0, 0, id}), 0u);
  // Checking the last word proves the length of the copy, here and for the 304 bytes of caps
  // below.
  EXPECT_NE(ld(id + 1096), 0xABABABABu) << "all 1100 bytes";
  const u32 caps = block(304, 0xAB);
  EXPECT_EQ(call(d3d9, "IDirect3D9::GetDeviceCaps", {0, 1, caps}), 0u);
  EXPECT_NE(ld(caps + 300), 0xABABABABu);
  // Valid mode indexes run from 0 to modes - 1, so `modes` itself serves as the first bad index
  // further down.
  const u32 modes = call(d3d9, "IDirect3D9::GetAdapterModeCount", {0, kFmtX8R8G8B8});
  ASSERT_GT(modes, 0u);
  const u32 mode = block(16, 0xAB);
  EXPECT_EQ(call(d3d9, "IDirect3D9::EnumAdapterModes", {0, kFmtX8R8G8B8, 0, mode}), 0u);
  EXPECT_NE(ld(mode), 0xABABABABu);
  // The pattern is renewed because the successful call before has overwritten it.
  std::memset(host::guest(mode), 0xAB, 16);
  stderr_lines([&] { EXPECT_NE(call(d3d9, "IDirect3D9::EnumAdapterModes", {0, kFmtX8R8G8B8, modes, mode}), 0u); });
  EXPECT_EQ(ld(mode), 0xABABABABu) << "copied only on success";
  EXPECT_EQ(call(d3d9, "IDirect3D9::GetAdapterDisplayMode", {0, mode}), 0u);
  // The format is the last of the four words in a display mode.
  EXPECT_EQ(ld(mode + 12), kFmtX8R8G8B8);
  const u32 levels = block(4, 0xAB);
  stderr_lines([&] { call(d3d9, "IDirect3D9::CheckDeviceMultiSampleType", {0, 1, kFmtX8R8G8B8, 1, 7, levels}); });
  EXPECT_NE(ld(levels), 0xABABABABu) << "written whatever the result";
  EXPECT_EQ(call(d3d9, "IDirect3D9::CheckDeviceType", {0, 1, kFmtX8R8G8B8, kFmtX8R8G8B8, 1}), 0u);
  EXPECT_EQ(call(d3d9, "IDirect3D9::CheckDeviceFormat", {0, 1, kFmtX8R8G8B8, 0, 3, kFmtA8R8G8B8}), 0u);
  call(d3d9, "IDirect3D9::Release");
}

// Compares the host's record with sizes and offsets taken from a probe's assembler output.
TEST(D3d9GuestRecords, ThePresentParametersHaveTheSdkGuestLayout) {
  const std::map<std::string, int64_t> facts = read_probe_facts(D3D9_PROBE_ASM);
  ASSERT_FALSE(facts.empty()) << "no probe output at " << D3D9_PROBE_ASM;
  // A missing key gives -1, which no size or offset can equal, so an absent fact fails the test.
  const auto fact = [&](const std::string& key) {
    auto it = facts.find(key);
    return it == facts.end() ? int64_t{-1} : it->second;
  };
  EXPECT_EQ(fact("size D3DPRESENT_PARAMETERS"), int64_t(sizeof(host::GuestPP)));
// The field name is made into a string and joined to the key, so Windowed looks up "offset
// D3DPRESENT_PARAMETERS Windowed". The field list then repeats the check for each of its entries.
#define PP_OFFSET(F) EXPECT_EQ(fact("offset D3DPRESENT_PARAMETERS " #F), int64_t(offsetof(host::GuestPP, F))) << #F;
  D3D9_PRESENT_PARAMETERS_FIELDS(PP_OFFSET)
#undef PP_OFFSET
}

}  // namespace
