// The host display-mode list over a scripted IDirect3D9: built once from the adapter's current mode and its
// X8R8G8B8 modes, each size once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "d3d9metal/d3d9_stubs.h"
#include "host/d3d9_services.h"

namespace {

using namespace d3d9metal;
using Sizes = std::vector<std::pair<u32, u32>>;

// Atomic because the maker may run on any of the eight threads. Nothing resets them, so the counts
// cover the whole process.
std::atomic<int> g_made{0}, g_released{0};
std::atomic<D3DFORMAT> g_asked{D3DFMT_UNKNOWN};

// Current mode 1600x900; modes 1920x1080 at 60 and 30 Hz, a failing index, 1600x900 and 1280x720.
class ScriptedD3d9 final : public Stub_IDirect3D9 {
 public:
  ULONG AddRef() override { return ++count_; }
  // The count is copied to a local because delete ends the life of the member it came from.
  ULONG Release() override {
    const ULONG left = --count_;
    if (left == 0) {
      ++g_released;
      delete this;
    }
    return left;
  }
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    *mode = {1600, 900, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  }
  // Counts the failing index too. A caller that stopped at the failure would never reach 1280x720,
  // which follows it.
  UINT GetAdapterModeCount(UINT, D3DFORMAT format) override {
    g_asked = format;
    return 5;
  }
  HRESULT EnumAdapterModes(UINT, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) override {
    static const D3DDISPLAYMODE modes[] = {{1920, 1080, 60, D3DFMT_X8R8G8B8}, {1920, 1080, 30, D3DFMT_X8R8G8B8},
                                           {}, {1600, 900, 60, D3DFMT_X8R8G8B8}, {1280, 720, 60, D3DFMT_X8R8G8B8}};
    if (index == 2 || index >= 5) return D3DERR_INVALIDCALL;
    *mode = modes[index];
    // Echoes the requested format, so the modes match whatever the caller asks for; g_asked shows
    // what that was.
    mode->Format = format;
    return D3D_OK;
  }

 private:
  // Private, so outside code has to give the object back through Release, where the test can count
  // it.
  ~ScriptedD3d9() = default;
  std::atomic<ULONG> count_{1};
};

IDirect3D9* make_scripted() {
  ++g_made;
  return new ScriptedD3d9;
}

TEST(D3d9HostModes, CurrentFirstEachSizeOnceBuiltOnceUnderConcurrentFirstCalls) {
  // Has to come before the first call for the list, which is built once and then kept.
  qelt::host::set_d3d9_host_modes_maker(make_scripted);
  std::vector<Sizes> seen(8);
  std::vector<std::thread> threads;
  for (Sizes& s : seen) threads.emplace_back([&s] { s = qelt::host::d3d9_host_modes(); });
  for (std::thread& t : threads) t.join();

  // 1600x900 leads as the current mode and is not repeated at index 3; 1920x1080 at 60 and 30 Hz
  // gives one entry.
  const Sizes expected{{1600, 900}, {1920, 1080}, {1280, 720}};
  for (const Sizes& s : seen) EXPECT_EQ(s, expected);
  EXPECT_EQ(g_made.load(), 1);
  EXPECT_EQ(g_released.load(), 1) << "the temporary object is given back";
  EXPECT_EQ(g_asked.load(), D3DFMT_X8R8G8B8);

  Sizes mine = qelt::host::d3d9_host_modes();
  mine.clear();
  EXPECT_EQ(qelt::host::d3d9_host_modes(), expected) << "a copy per call";
  EXPECT_EQ(g_made.load(), 1);
}

TEST(D3d9FrameCount, ReadsThePresentCounter) {
  const u64 before = qelt::host::d3d9_frame_count();
  // The counter is shared by the process, so the test checks the difference and not a total.
  qelt::host::g_frames += 3;
  EXPECT_EQ(qelt::host::d3d9_frame_count(), before + 3);
}

}  // namespace
