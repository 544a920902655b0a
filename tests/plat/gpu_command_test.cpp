/*
 * Exercises command buffer scheduling, completion handlers, buffer lifetime and argument checking
 * against a live queue. The ordering tests close a gate with hold_gpu_thread(true), commit work
 * that then cannot start, look at the state from the test thread, and open the gate before
 * waiting. A wait placed before the gate opens would block the test for good. The remaining tests
 * need no gate: one checks that waiting covers the handlers, the others pass bad arguments or make
 * calls out of order and expect a validation report for each.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include "tests/plat/gpu_fixture.h"

namespace gpu_test {
namespace {

class GpuCommands : public GpuTest {};

TEST_F(GpuCommands, CompletionInCommitOrderOnTheGpuThread) {
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<std::pair<double, double>> times;
  std::vector<std::shared_ptr<CommandBuffer>> buffers;
  test_hooks::hold_gpu_thread(true);  // all five are queued before any runs
  for (int i = 0; i < 5; i++) {
    auto cb = queue->commandBuffer();
    for (int h = 0; h < 2; h++)
      cb->addCompletedHandler([&, i, h](CommandBuffer& done) {
        EXPECT_EQ(done.status(), CommandBufferStatus::Completed);
        std::lock_guard lock(mu);
        // Numbers each handler by buffer and registration order: the second handler of buffer 3
        // pushes 7. The sequence 0 to 9 therefore appears only if both orders hold.
        order.push_back(i * 2 + h);
        threads.push_back(std::this_thread::get_id());
        times.emplace_back(done.GPUStartTime(), done.GPUEndTime());
      });
    cb->commit();
    // Stable only because the GPU thread is held; otherwise the buffer could already be completed
    // here.
    EXPECT_EQ(cb->status(), CommandBufferStatus::Committed);
    buffers.push_back(cb);
  }
  test_hooks::hold_gpu_thread(false);
  buffers.back()->waitUntilCompleted();
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
  for (size_t i = 0; i < times.size(); i++) {
    EXPECT_LE(times[i].first, times[i].second);
    // Both handlers of a buffer record its times, so even indices start a new buffer: i = 4
    // compares the start of buffer 2 with the end of buffer 1, at index 2.
    if (i >= 2 && i % 2 == 0) {
      EXPECT_LE(times[i - 2].second, times[i].first);  // one buffer after the other
    }
  }
  for (auto& cb : buffers) {
    EXPECT_EQ(cb->status(), CommandBufferStatus::Completed);
  }
}

TEST_F(GpuCommands, WaitReturnsAfterTheHandlers) {
  auto cb = queue->commandBuffer();
  std::atomic<bool> ran{false};
  cb->addCompletedHandler([&](CommandBuffer&) {
    // The delay gives a wait that returned before the handlers time to be caught with the flag
    // still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ran = true;
  });
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_TRUE(ran);
}

// A no-copy buffer dropped right after commit lives until the last command buffer naming it completed, and each
// command buffer reads its contents as they are when it runs.
TEST_F(GpuCommands, NoCopyBufferLivesUntilCompletionAndIsReadWhenRun) {
  constexpr uint64_t kLength = 4096;
  void* memory = std::aligned_alloc(4096, kLength);
  std::memset(memory, 0x11, kLength);
  std::atomic<int> freed{0};
  auto buffer = device->newBufferWithBytesNoCopy(memory, kLength, 0, [&](void* p, uint64_t length) {
    EXPECT_EQ(p, memory);
    EXPECT_EQ(length, kLength);
    std::free(p);
    freed++;
  });
  ASSERT_TRUE(buffer);
  auto first = texture(PixelFormat::RGBA8Unorm, 4, 4), second = texture(PixelFormat::RGBA8Unorm, 4, 4);
  test_hooks::hold_gpu_thread(true);
  const auto copy = [&](const std::shared_ptr<Texture>& into) {
    auto cb = queue->commandBuffer();
    auto blit = cb->blitCommandEncoder();
    // Four rows of 16 bytes, 4 RGBA8 pixels each, read the first 64 bytes, the same range the
    // handler overwrites.
    blit->copyFromBuffer(buffer, 0, 16, 0, {4, 4, 1}, into, 0, 0, {0, 0, 0});
    blit->endEncoding();
    return cb;
  };
  auto cb1 = copy(first);
  // Runs on the GPU thread between the two command buffers.
  cb1->addCompletedHandler(
      [p = static_cast<uint8_t*>(buffer->contents())](CommandBuffer&) { std::memset(p, 0x22, 64); });
  auto cb2 = copy(second);
  cb1->commit();
  cb2->commit();
  // Drops the test's own reference. The handler captured a raw pointer, not the buffer, so it does
  // not prolong the lifetime; the pending command buffers have to.
  buffer.reset();
  EXPECT_EQ(freed, 0);
  test_hooks::hold_gpu_thread(false);
  cb2->waitUntilCompleted();
  // The deallocator must have run by the time the wait returns, and once only although two command
  // buffers used the memory.
  EXPECT_EQ(freed, 1);
  std::vector<uint8_t> out(64);
  first->getBytes(out.data(), 16, RegionMake2D(0, 0, 4, 4), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0x11));
  second->getBytes(out.data(), 16, RegionMake2D(0, 0, 4, 4), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0x22));
}

// CPU writes and reads are served between command buffers, ahead of the queued ones.
TEST_F(GpuCommands, CpuAccessIsNotBehindQueuedWork) {
  auto t = texture(PixelFormat::RGBA8Unorm, 2, 2);
  auto out = device->newBufferWithLength(16, 0);
  test_hooks::hold_gpu_thread(true);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  blit->copyFromTexture(t, 0, 0, {0, 0, 0}, {2, 2, 1}, out, 0, 8, 0);
  blit->endEncoding();
  cb->commit();
  const std::vector<uint8_t> in(16, 0x3C);
  // Written after the blit was committed, yet the blit copies these bytes, since it runs only once
  // the gate opens.
  t->replaceRegion(RegionMake2D(0, 0, 2, 2), 0, in.data(), 8);
  std::vector<uint8_t> got(16);
  t->getBytes(got.data(), 8, RegionMake2D(0, 0, 2, 2), 0);  // served while the command buffer is held
  EXPECT_EQ(got, in);
  EXPECT_EQ(cb->status(), CommandBufferStatus::Committed);
  test_hooks::hold_gpu_thread(false);
  cb->waitUntilCompleted();
  EXPECT_EQ(0, std::memcmp(out->contents(), in.data(), 16));
}

TEST_F(GpuCommands, BuffersAndBadWraps) {
  auto b = device->newBufferWithLength(100, ResourceCPUCacheModeWriteCombined);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->length(), 100u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->contents()) % 4096, 0u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(b->contents()), static_cast<uint8_t*>(b->contents()) + 100),
            std::vector<uint8_t>(100, 0));
  alignas(4096) static uint8_t page[8192];
  int calls = 0;
  const auto count = [&](void*, uint64_t) { calls++; };
  // Each wrap breaks one condition: a misaligned pointer, a length of 100 bytes, a null pointer.
  // The last call asks for an empty buffer.
  expect_validation(1, [&] { EXPECT_FALSE(device->newBufferWithBytesNoCopy(page + 16, 4096, 0, count)); });
  expect_validation(1, [&] { EXPECT_FALSE(device->newBufferWithBytesNoCopy(page, 100, 0, count)); });
  expect_validation(1, [&] { EXPECT_FALSE(device->newBufferWithBytesNoCopy(nullptr, 4096, 0, count)); });
  expect_validation(1, [&] { EXPECT_FALSE(device->newBufferWithLength(0, 0)); });
  // A refused wrap leaves the memory with the caller and does not call the deallocator.
  EXPECT_EQ(calls, 0);
  // The returned pointer is a temporary, so the buffer dies within this statement and its
  // deallocator runs once.
  EXPECT_TRUE(device->newBufferWithBytesNoCopy(page, 8192, 0, count));
  EXPECT_EQ(calls, 1);
}

TEST_F(GpuCommands, BadCommandsAreDropped) {
  auto t = texture(PixelFormat::RGBA8Unorm, 4, 4);
  auto small = device->newBufferWithLength(32, 0);
  auto cb = queue->commandBuffer();
  auto blit = cb->blitCommandEncoder();
  expect_validation(1, [&] { EXPECT_FALSE(cb->blitCommandEncoder()); });  // one encoder at a time
  // Needs 4 rows of 16 bytes, 64 in all, from a 32-byte buffer.
  expect_validation(1, [&] { blit->copyFromBuffer(small, 0, 16, 0, {4, 4, 1}, t, 0, 0, {0, 0, 0}); });
  // Fits in the buffer, but 17 bytes per row is not a multiple of the 4-byte pixel.
  expect_validation(1, [&] { blit->copyFromBuffer(small, 0, 17, 0, {4, 1, 1}, t, 0, 0, {0, 0, 0}); });
  // Columns 2 to 5 run past the 4-pixel width.
  expect_validation(1, [&] { blit->copyFromTexture(t, 0, 0, {2, 0, 0}, {4, 1, 1}, small, 0, 16, 0); });
  // Offset 24 plus a 16-byte row ends at 40, past the 32 bytes.
  expect_validation(1, [&] { blit->copyFromTexture(t, 0, 0, {0, 0, 0}, {4, 1, 1}, small, 24, 16, 0); });
  expect_validation(1, [&] { cb->commit(); });  // the encoder is open
  blit->endEncoding();
  expect_validation(1, [&] { blit->endEncoding(); });
  // Accepted now that the encoder has ended: the refused calls above leave the command buffer
  // usable.
  cb->commit();
  cb->waitUntilCompleted();
  // A command buffer is committed once and takes no encoder afterwards; waiting on one that was
  // never committed is reported too, instead of blocking.
  expect_validation(1, [&] { cb->commit(); });
  expect_validation(1, [&] { EXPECT_FALSE(cb->blitCommandEncoder()); });
  expect_validation(1, [&] { queue->commandBuffer()->waitUntilCompleted(); });
}

}  // namespace
}  // namespace gpu_test
