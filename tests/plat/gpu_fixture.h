// The device, a queue and helpers for the GPU layer's tests. Every test fails on an unexpected "[gpu] " line.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "plat/gpu.h"

namespace gpu_test {

using namespace plat::gpu;

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = CreateSystemDefaultDevice();
    ASSERT_TRUE(device);
    queue = device->newCommandQueue();
    errors_ = test_hooks::validation_errors();
  }
  void TearDown() override {
    test_hooks::hold_gpu_thread(false);
    EXPECT_EQ(test_hooks::validation_errors(), errors_) << "unexpected [gpu] validation lines";
  }
  // Runs bad, which must print exactly n validation lines.
  template <class F>
  void expect_validation(uint64_t n, F bad) {
    const uint64_t before = test_hooks::validation_errors();
    bad();
    EXPECT_EQ(test_hooks::validation_errors() - before, n);
    errors_ += test_hooks::validation_errors() - before;
  }

  std::shared_ptr<Texture> texture(PixelFormat format, uint64_t width, uint64_t height, uint64_t levels = 1,
                                   uint64_t usage = TextureUsageShaderRead, StorageMode storage = StorageMode::Shared) {
    TextureDescriptor d;
    d.pixelFormat = format;
    d.width = width;
    d.height = height;
    d.mipmapLevelCount = levels;
    d.usage = usage;
    d.storageMode = storage;
    return device->newTextureWithDescriptor(d);
  }

  // Copies a level of t into a new buffer (rows bytesPerRow apart) and waits for it.
  std::vector<uint8_t> copy_out(const std::shared_ptr<Texture>& t, uint64_t bytesPerRow, uint64_t level = 0,
                                uint64_t slice = 0) {
    const uint64_t h = std::max<uint64_t>(1, t->height() >> level), w = std::max<uint64_t>(1, t->width() >> level);
    auto buffer = device->newBufferWithLength(bytesPerRow * h, 0);
    auto cb = queue->commandBuffer();
    auto blit = cb->blitCommandEncoder();
    blit->copyFromTexture(t, slice, level, {0, 0, 0}, {w, h, 1}, buffer, 0, bytesPerRow, 0);
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const auto* p = static_cast<const uint8_t*>(buffer->contents());
    return {p, p + bytesPerRow * h};
  }

  // Fills a level of t from bytes through a buffer and a blit, and waits for it.
  void copy_in(const std::shared_ptr<Texture>& t, const std::vector<uint8_t>& bytes, uint64_t bytesPerRow,
               uint64_t level = 0) {
    const uint64_t h = std::max<uint64_t>(1, t->height() >> level), w = std::max<uint64_t>(1, t->width() >> level);
    auto buffer = device->newBufferWithLength(bytes.size(), 0);
    std::memcpy(buffer->contents(), bytes.data(), bytes.size());
    auto cb = queue->commandBuffer();
    auto blit = cb->blitCommandEncoder();
    blit->copyFromBuffer(buffer, 0, bytesPerRow, 0, {w, h, 1}, t, 0, level, {0, 0, 0});
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }

  // Runs one pass without draws and waits for it.
  void run_pass(const RenderPassDescriptor& pass) {
    auto cb = queue->commandBuffer();
    auto encoder = cb->renderCommandEncoderWithDescriptor(pass);
    ASSERT_TRUE(encoder);
    encoder->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
  }

  std::shared_ptr<Device> device;
  std::shared_ptr<CommandQueue> queue;

 private:
  uint64_t errors_ = 0;
};

// Rows of BGRA8 pixels, each row one colour.
inline std::vector<uint8_t> bgra_rows(uint32_t width, const std::vector<std::array<uint8_t, 4>>& rows) {
  std::vector<uint8_t> out;
  for (const auto& colour : rows)
    for (uint32_t x = 0; x < width; x++) out.insert(out.end(), colour.begin(), colour.end());
  return out;
}

}  // namespace gpu_test
