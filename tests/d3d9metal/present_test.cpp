// Present: the letterboxed back buffer in the layer's presented image, frames in flight with the GPU held,
// vsync and the frame limiter on a fake clock, and presents without a layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "d3d9metal/common.h"
#include "d3d9metal/frame_pacing.h"
#include "d3d9metal/query.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/surface.h"
#include "plat/display.h"
#include "renderer_kit.h"

namespace renderer_test {
namespace {

namespace gpu = plat::gpu;

constexpr D3DCOLOR kRed = 0xFFFF0000;

// A layer that counts the drawables it hands out and passes everything on to a headless one.
class CountingLayer final : public gpu::MetalLayer {
 public:
  void setDevice(std::shared_ptr<gpu::Device> device) override { inner->setDevice(std::move(device)); }
  std::shared_ptr<gpu::Device> device() const override { return inner->device(); }
  void setPixelFormat(gpu::PixelFormat format) override { inner->setPixelFormat(format); }
  gpu::PixelFormat pixelFormat() const override { return inner->pixelFormat(); }
  void setFramebufferOnly(bool on) override { inner->setFramebufferOnly(on); }
  bool framebufferOnly() const override { return inner->framebufferOnly(); }
  void setOpaque(bool on) override { inner->setOpaque(on); }
  bool opaque() const override { return inner->opaque(); }
  void setDisplaySyncEnabled(bool on) override { inner->setDisplaySyncEnabled(on); }
  bool displaySyncEnabled() const override { return inner->displaySyncEnabled(); }
  void setDrawableSize(double width, double height) override { inner->setDrawableSize(width, height); }
  void drawableSize(double* width, double* height) const override { inner->drawableSize(width, height); }
  std::shared_ptr<gpu::MetalDrawable> nextDrawable() override {
    auto drawable = inner->nextDrawable();
    // A null result is not counted, so the total compared with maxDrawables holds only drawables
    // that were really handed out.
    if (drawable) drawables++;
    return drawable;
  }
  void setOverlay(const void* bgra, uint32_t width, uint32_t height, uint64_t bytesPerRow, int32_t left,
                  int32_t top) override {
    inner->setOverlay(bgra, width, height, bytesPerRow, left, top);
  }
  void setOverlayHidden(bool hidden) override { inner->setOverlayHidden(hidden); }
  void attachWindow(unsigned long window) override { inner->attachWindow(window); }
  void detachWindow() override { inner->detachWindow(); }
  gpu::PresentedImage presentedImage() override { return inner->presentedImage(); }

  std::shared_ptr<gpu::MetalLayer> inner = gpu::MetalLayer::layer();
  int drawables = 0;
};

class PresentTest : public DeviceTest {
 protected:
  void TearDown() override {
    // Vsync and the frame limit are process-wide settings. Resetting them here also covers a test
    // that left early on a failed ASSERT, which would otherwise pass its settings on to the next
    // test.
    SetVsync(true);
    SetFrameLimit(0);
    DeviceTest::TearDown();
  }

  // A device with a back buffer of bw x bh on the resolver's layer, whose drawable is dw x dh.
  Device* Open(UINT bw, UINT bh, double dw, double dh) {
    // The letterbox test opens several devices in turn on this one layer, so each Open overwrites
    // the size left by the case before.
    resolver.layer->setDrawableSize(dw, dh);
    D3DPRESENT_PARAMETERS pp = Params(bw, bh);
    return Create(pp);
  }

  static void Present(Device* device) { EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK); }

  // The layer's image once the frames presented so far have run.
  gpu::PresentedImage Shown(Device* device) {
    {
      // finishCommittedWork is called with gMutex held; the lock is dropped again before the image
      // is read.
      std::lock_guard lock(gMutex);
      device->finishCommittedWork();
    }
    return resolver.layer->presentedImage();
  }

  LayerResolver resolver;
};

// Pixels of a presented image that are not red inside [x0, x1) x [y0, y1) and opaque black outside.
size_t LetterboxMismatches(const gpu::PresentedImage& image, u32 x0, u32 y0, u32 x1, u32 y1, std::string* first) {
  // Stays 0 for an image without pixels, so a caller that cares about the size has to check width
  // and height itself.
  size_t wrong = 0;
  for (u32 y = 0; y < image.height; y++)
    for (u32 x = 0; x < image.width; x++) {
      // Four bytes per pixel in B, G, R, A order, so p[2] is the red one. The size_t keeps the
      // index from being computed in 32 bits.
      const u8* p = &image.bgra[(size_t{y} * image.width + x) * 4];
      // Both ranges are half open. An empty rectangle such as 0, 0, 0, 0 has no inside, so the
      // whole image is then expected to be opaque black.
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      const u8 red = inside ? 255 : 0;
      if (p[0] == 0 && p[1] == 0 && p[2] == red && p[3] == 255) continue;
      // The count before the increment is 0 only at the first mismatch, so the text keeps that
      // pixel while the rest are merely counted. With no mismatch the string is left as it was.
      if (wrong++ == 0) {
        char text[96];
        snprintf(text, sizeof text, "(%u, %u) = %u %u %u %u", x, y, p[0], p[1], p[2], p[3]);
        *first = text;
      }
    }
  return wrong;
}

TEST_F(PresentTest, BackBufferIsLetterboxedIntoTheDrawable) {
  struct Case {
    UINT bw, bh;
    u32 dw, dh;
    u32 x0, y0, x1, y1;  // the red area
  };
  // The smaller of the two axis ratios sets the scale and the rest is split evenly. For 800x600
  // into 1920x1080 the ratios are 2.4 and 1.8; 1.8 gives 1440x1080, so the bars are (1920 - 1440)
  // / 2 = 240 wide and red runs from 240 to 1680.
  const Case cases[] = {
      {800, 600, 1920, 1080, 240, 0, 1680, 1080},  // bars left and right
      {1280, 1280, 640, 480, 80, 0, 560, 480},     // scaled down by 0.375
      {1280, 640, 320, 240, 0, 40, 320, 200},      // scaled down by 0.25, bars above and below
      {64, 48, 128, 96, 0, 0, 128, 96},            // the same shape: no bars
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh << " into " << c.dw << "x" << c.dh);
    Device* device = Open(c.bw, c.bh, c.dw, c.dh);
    ASSERT_TRUE(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1, 0);
    Present(device);
    const gpu::PresentedImage image = Shown(device);
    EXPECT_EQ(image.width, c.dw);
    EXPECT_EQ(image.height, c.dh);
    std::string first;
    EXPECT_EQ(LetterboxMismatches(image, c.x0, c.y0, c.x1, c.y1, &first), 0u) << "first at " << first;
    // Released before the next case creates another device on the same layer.
    device->Release();
  }
}

TEST_F(PresentTest, ADrawableSizeResetToZeroTakesTheBackBufferSize) {
  Device* device = Open(64, 48, 200, 100);
  ASSERT_TRUE(device);
  // Open had set 200x100, so the 64x48 read back below can only have been written after this
  // reset.
  resolver.layer->setDrawableSize(0, 0);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1, 0);
  Present(device);
  double width = 0, height = 0;
  // Read before Shown waits for the GPU: the size has to be on the layer by the time Present
  // returns.
  resolver.layer->drawableSize(&width, &height);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  const gpu::PresentedImage image = Shown(device);
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
  std::string first;
  EXPECT_EQ(LetterboxMismatches(image, 0, 0, 64, 48, &first), 0u) << "first at " << first;
  device->Release();
}

TEST_F(PresentTest, APipelineThatCannotBeMadeClearsToBlackAndIsTriedAgain) {
  Device* device = Open(32, 32, 64, 32);
  ASSERT_TRUE(device);
  const auto fragment = device->blitFS;
  device->blitFS = device->blitVS;  // no fragment function: the pipeline cannot be made
  testing::internal::CaptureStderr();
  // Two rounds, because one could not tell a remembered failure from a repeated attempt. The
  // expected log has the message once per Present.
  for (int i = 0; i < 2; i++) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1, 0);
    Present(device);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[d3d9metal] present pso: no fragment function\n"
            "[d3d9metal] present pso: no fragment function\n");
  std::string first;
  // The empty rectangle asks for black everywhere, although the back buffer was cleared to red.
  EXPECT_EQ(LetterboxMismatches(Shown(device), 0, 0, 0, 0, &first), 0u) << "first at " << first;

  // Putting the function back on the same device is enough for the next Present to succeed. A
  // 32x32 buffer in a 64x32 drawable keeps its scale of 1 and gets 16 pixel bars, hence red from
  // 16 to 48.
  device->blitFS = fragment;
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1, 0);
  Present(device);
  EXPECT_EQ(LetterboxMismatches(Shown(device), 16, 0, 48, 32, &first), 0u) << "first at " << first;
  device->Release();
}

TEST_F(PresentTest, AtMostThreeFramesAreInFlight) {
  Device* device = Open(16, 16, 16, 16);
  ASSERT_TRUE(device);
  std::mutex seenMutex;
  std::vector<u64> seen;  // completedSerial as each frame's own work completes, before its handler raises it
  const auto frame = [&] {
    // Added to the open command buffer before Present commits it, so it belongs to this frame. It
    // runs on completion and captures locals by reference, so the test must wait for the work
    // before it ends.
    device->commandBuffer()->addCompletedHandler([&](gpu::CommandBuffer&) {
      std::lock_guard lock(seenMutex);
      seen.push_back(device->completedSerial.load());
    });
    Present(device);
  };

  // With the GPU held no frame completes and no slot comes back, which makes the wait below
  // certain instead of a matter of timing.
  gpu::test_hooks::hold_gpu_thread(true);
  frame();
  frame();
  std::atomic<bool> returned{false};
  // The third Present is the one that has to wait for a slot. It gets its own thread because this
  // one must stay free to let the GPU go; calling it here would hang the test.
  std::thread third([&] {
    frame();
    returned = true;
  });
  while (device->frameSem->waiters() != 1) std::this_thread::yield();
  // Checked once the semaphore reports a waiter, so the third Present is known to be blocked and
  // not just slow to start.
  EXPECT_EQ(device->completedSerial.load(), 0u);
  EXPECT_FALSE(returned.load());
  gpu::test_hooks::hold_gpu_thread(false);
  // Joined before finishing the work, so that the third frame is among the committed ones waited
  // for.
  third.join();

  {
    std::lock_guard lock(gMutex);
    device->finishCommittedWork();
  }
  EXPECT_EQ(device->completedSerial.load(), 3u);
  // The serial belongs to the frame now open: it starts at 1 and each of the three Presents moves
  // it on by one.
  EXPECT_EQ(device->frameSerial, 4u);
  // Frame n sees n - 1 because its own handler runs before the one that raises the serial. The
  // order also shows that frames complete one after another.
  EXPECT_EQ(seen, (std::vector<u64>{0, 1, 2}));
  device->Release();
}

TEST_F(PresentTest, FrameSlotWaitFoldsTheQueriesOfCompletedFrames) {
  Device* device = Open(16, 16, 16, 16);
  ASSERT_TRUE(device);
  IDirect3DQuery9* query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  auto* q = static_cast<Query*>(query);
  query->Issue(D3DISSUE_BEGIN);
  // Stands in for a GPU visibility result: 7 samples in entry 0 of buffer 1, the place the record
  // on the next line refers to. The record carries the open frame's serial, so it can be counted
  // once that frame is complete.
  static_cast<u64*>(device->visBuffers[1]->contents())[0] = 7;
  q->addRecord(1, 0, device->frameSerial);
  query->Issue(D3DISSUE_END);
  // The third Present waits for the first frame's slot, so the first frame has completed after it.
  for (int i = 0; i < 3; i++) Present(device);
  EXPECT_EQ(q->accumulated, 7u);
  // Nothing here calls GetData, so the record was folded into the total by Present itself.
  EXPECT_TRUE(q->records.empty());
  query->Release();
  device->Release();
}

TEST_F(PresentTest, DisplaySyncFollowsVsyncAtEachPresent) {
  Device* device = Open(16, 16, 16, 16);
  ASSERT_TRUE(device);
  EXPECT_TRUE(resolver.layer->displaySyncEnabled());
  SetVsync(false);
  // SetVsync changes just the setting; the layer keeps its old value until a Present passes it on.
  EXPECT_TRUE(resolver.layer->displaySyncEnabled());
  Present(device);
  EXPECT_FALSE(resolver.layer->displaySyncEnabled());
  SetVsync(true);
  Present(device);
  EXPECT_TRUE(resolver.layer->displaySyncEnabled());
  device->Release();
}

TEST_F(PresentTest, TheLimiterSleepsAfterTheLockIsReleased) {
  FakeClock clock;
  std::vector<bool> lockFree;
  // The lock is tried from another thread because the sleeping thread might hold it: try_lock by
  // the owner is undefined for a std::mutex and would succeed on a recursive one. get() waits for
  // the answer before the sleep goes on.
  clock.onSleep = [&](u64) {
    lockFree.push_back(std::async(std::launch::async, [] {
                         if (!gMutex.try_lock()) return false;
                         gMutex.unlock();
                         return true;
                       }).get());
  };
  Device* device = Open(16, 16, 16, 16);
  ASSERT_TRUE(device);
  SetFrameLimit(60);
  const u64 start = clock.now();
  Present(device);  // the first limited frame does not wait
  Present(device);
  // The clock stands still between the two Presents, so the second is due one interval after
  // start: 1,000,000,000 / 60 = 16,666,666 ns in integer division.
  EXPECT_EQ(clock.sleeps(), std::vector<u64>{start + 1'000'000'000 / 60});
  EXPECT_EQ(lockFree, std::vector<bool>{true});
  device->Release();
}

// With vsync off, 200 presents 5 ms apart on the fake clock and the refresh rate of a display source; run in a
// child because the refresh interval is read once per process. The child ends with 0 when every check holds and
// prints what it saw.
void VsyncOffSecond(std::optional<int> refreshHz, double interval, int maxDrawables) {
  // Has to come before anything asks for the refresh interval, since the first value read stays
  // for the process.
  if (refreshHz) plat::set_display_info({{}, plat::DisplayMode{1920, 1080, *refreshHz}});
  FakeClock clock;
  auto counting = std::make_shared<CountingLayer>();
  LayerResolver resolver;
  // Takes effect although the resolver is already installed, because it reads its layer member at
  // each call.
  resolver.layer = counting;
  counting->setDrawableSize(16, 16);
  SetVsync(false);
  D3DPRESENT_PARAMETERS pp = Params(16, 16);
  IDirect3DDevice9* made = nullptr;
  CountedD3D d3d;
  if (DeviceCreate(&d3d, 0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &made) != D3D_OK) std::exit(2);
  auto* device = static_cast<Device*>(made);
  const u64 framesBefore = gStats.gpuFrames.load();
  // 200 steps of 5 ms make one second, so the limit on drawables equals the refresh rate in hertz.
  for (int i = 0; i < 200; i++) {
    device->Present(nullptr, nullptr, nullptr, nullptr);
    clock.advance(5'000'000);
  }
  {
    std::lock_guard lock(gMutex);
    device->finishCommittedWork();
  }
  const u64 frames = gStats.gpuFrames.load() - framesBefore;
  fprintf(stderr, "interval %.9f drawables %d frames %llu serial %llu\n", RefreshInterval(), counting->drawables,
          static_cast<unsigned long long>(frames), static_cast<unsigned long long>(device->frameSerial));
  // All 200 frames must be committed even though far fewer get a drawable. The check for more than
  // 0 drawables keeps a device that shows nothing from passing.
  const bool ok = RefreshInterval() == interval && counting->drawables > 0 && counting->drawables <= maxDrawables &&
                  frames == 200 && device->frameSerial == 201;
  device->Release();
  // exit does not run the destructors of locals, which is why the device is released by hand
  // first. Code 1 means a failed check, 2 above a device that could not be made.
  std::exit(ok ? 0 : 1);
}

TEST_F(PresentTest, VsyncOffPresentsAtMostOneDrawablePerRefresh) {
  // In this style the child starts the test program anew instead of going on from a fork, so it
  // does not inherit a refresh interval read by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Source {
    const char* name;
    std::optional<int> hz;
    double interval;
    int maxDrawables;  // in the second the presents take
  };
  // A rate of 0 and a missing display both fall back to 60 Hz.
  const Source sources[] = {
      {"60 Hz", 60, 1.0 / 60, 60},
      {"30 Hz", 30, 1.0 / 30, 30},
      {"a rate of 0", 0, 1.0 / 60, 60},
      {"no display", std::nullopt, 1.0 / 60, 60},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    EXPECT_EXIT(VsyncOffSecond(s.hz, s.interval, s.maxDrawables), testing::ExitedWithCode(0), "");
  }
}

TEST_F(PresentTest, WithoutALayerFramesAreCommittedAndCounted) {
  // Takes back the resolver the fixture has installed, so the device finds no layer.
  SetWindowResolver(nullptr);
  D3DPRESENT_PARAMETERS pp = Params(64, 64);
  Device* device = Create(pp);
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->layer);
  // These totals are process-wide and already hold the frames of earlier tests, so the differences
  // are compared.
  const u64 frames = gStats.gpuFrames.load();
  const double seconds = gStats.gpuSeconds.load();
  for (int i = 0; i < 2; i++) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1, 0);
    Present(device);
  }
  {
    std::lock_guard lock(gMutex);
    device->finishCommittedWork();
  }
  EXPECT_EQ(device->completedSerial.load(), 2u);
  EXPECT_EQ(gStats.gpuFrames.load() - frames, 2u);
  EXPECT_GT(gStats.gpuSeconds.load(), seconds);
  device->Release();
}

}  // namespace
}  // namespace renderer_test
