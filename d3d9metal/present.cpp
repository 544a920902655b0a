// The end of a frame: the letterboxed blit of the back buffer into the layer's next drawable, the commit that
// advances the frame serials, the wait for a frame slot and the frame limiter.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "d3d9metal/common.h"
#include "d3d9metal/device.h"
#include "d3d9metal/frame_pacing.h"
#include "d3d9metal/renderer_settings.h"
#include "d3d9metal/surface.h"

namespace d3d9metal {

namespace gpu = plat::gpu;

namespace {

// Process-wide: shared by every device.
DrawableGate gDrawableGate;
FrameLimiter gFrameLimiter;

u64 PresentPipelineKey(gpu::PixelFormat format) { return Feed(Fnv(kFnvSeed, "blit", 4), static_cast<u64>(format)); }

// Raises serial to at least value.
void RaiseTo(std::atomic<u64>& serial, u64 value) {
  // A failed exchange reloads seen, so the loop ends once serial has reached value by any thread's
  // doing. With serial at 7, a late value of 5 changes nothing.
  u64 seen = serial.load();
  while (seen < value && !serial.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

HRESULT Device::Present(const RECT*, const RECT*, HWND, const RGNDATA*) {
  {
    std::lock_guard lock(gMutex);
    // Metal allows one open encoder per command buffer, so the scene's pass must end before the
    // blit's begins.
    endPass();
    presentToLayer();
    // The device outlives its command buffers (destruction waits for them), so the handler may point into it.
    commandBuffer()->addCompletedHandler(
        [sem = frameSem.get(), completed = &completedSerial, serial = frameSerial](gpu::CommandBuffer& done) {
          {
            std::lock_guard gpuLock(gGpuMutex);
            gStats.gpuSeconds.fetch_add(done.GPUEndTime() - done.GPUStartTime(), std::memory_order_relaxed);
            gStats.gpuFrames.fetch_add(1, std::memory_order_relaxed);
          }
          // The serial rises before the signal, so a thread woken by the semaphore already sees
          // this frame as completed.
          RaiseTo(*completed, serial);
          sem->signal();
        });
    // The handler has to be added before the commit, and it holds this frame's serial by value, so
    // the increment below doesn't affect it.
    cmdBuf->commit();
    cmdBuf = nullptr;
    frameSerial++;
    arenaIndex = (arenaIndex + 1) % kArenas;
    arenas[arenaIndex].used = 0;
    visCount = 0;
    // Waits with gMutex held. The completion handler must therefore never take gMutex, or it could
    // not reach its signal and this would deadlock.
    frameSem->wait();
    // Counter indices restart at 0 for the new frame, so finished counts are read out before the
    // counters are used again.
    foldQueryRecords();
    // A new command buffer's encoders start without any state, so everything must be set again.
    dirty = kDirtyAll;
  }
  // Paced after gMutex is released, so other threads can use the device during the delay.
  gFrameLimiter.pace(gFpsLimit.load(), gPresentClock);
  return D3D_OK;
}

void Device::presentToLayer() {
  if (!layer) return;
  double width = 0, height = 0;
  layer->drawableSize(&width, &height);
  if (width < 1) layer->setDrawableSize(pp.BackBufferWidth, pp.BackBufferHeight);
  const bool vsync = gVsync.load();
  if (layer->displaySyncEnabled() != vsync) layer->setDisplaySyncEnabled(vsync);

  const double interval = RefreshInterval();
  const double now = static_cast<double>(gPresentClock.now()) * 1e-9;
  // Asked before nextDrawable, which can block. Returning here only skips the picture; Present
  // still commits the frame.
  if (!gDrawableGate.admit(vsync, now, interval)) return;
  std::shared_ptr<gpu::MetalDrawable> drawable = layer->nextDrawable();
  if (!drawable) return;
  const std::shared_ptr<gpu::Texture>& target = drawable->texture();

  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0].texture = target;
  pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
  pass.colorAttachments[0].clearColor = {0, 0, 0, 1};
  pass.colorAttachments[0].storeAction = gpu::StoreAction::Store;
  std::shared_ptr<gpu::RenderCommandEncoder> blit = commandBuffer()->renderCommandEncoderWithDescriptor(pass);
  if (!blit) return;

  const double dw = static_cast<double>(target->width()), dh = static_cast<double>(target->height());
  const double bw = backBuffer->desc.Width, bh = backBuffer->desc.Height;
  // The smaller ratio fits the whole image. A 1280x720 back buffer on a 1920x1200 drawable gets
  // min(1.5, 1.67) = 1.5, so 1920x1080 with 60 black rows above and below.
  const double scale = std::min(dw / bw, dh / bh);
  const double vw = bw * scale, vh = bh * scale;
  blit->setViewport({std::floor((dw - vw) * 0.5), std::floor((dh - vh) * 0.5), vw, vh, 0, 1});

  const u64 key = PresentPipelineKey(target->pixelFormat());
  // Pipelines are kept by drawable format, since a pipeline only fits targets of the format it was
  // made for.
  auto found = blitPipelines.find(key);
  if (found == blitPipelines.end()) {
    gpu::RenderPipelineDescriptor d;
    d.vertexFunction = blitVS;
    d.fragmentFunction = blitFS;
    d.colorAttachments[0].pixelFormat = target->pixelFormat();
    std::shared_ptr<gpu::Error> error;
    if (auto made = metalDevice->newRenderPipelineStateWithDescriptor(d, &error))
      found = blitPipelines.emplace(key, std::move(made)).first;
    else  // the pass still clears the drawable to black; the pipeline is tried again at the next present
      fprintf(stderr, "[d3d9metal] present pso: %s\n", error ? error->localizedDescription().c_str() : "");
  }
  if (found != blitPipelines.end() && backBuffer->texture) {
    const float rect[4] = {0, 0, 1, 1};
    blit->setRenderPipelineState(found->second);
    blit->setVertexBytes(rect, sizeof rect, 0);
    blit->setFragmentTexture(backBuffer->texture, 0);
    gpu::SamplerDescriptor sampler;
    sampler.minFilter = sampler.magFilter = gpu::SamplerMinMagFilter::Linear;
    sampler.sAddressMode = sampler.tAddressMode = gpu::SamplerAddressMode::ClampToEdge;
    blit->setFragmentSamplerState(metalDevice->newSamplerStateWithDescriptor(sampler), 0);
    blit->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
  }
  blit->endEncoding();
  // Only schedules the presentation; it takes effect through the commit in Present.
  cmdBuf->presentDrawable(drawable);
}

}  // namespace d3d9metal
