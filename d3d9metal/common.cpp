/*
 * Holds the renderer's shared locks and counters, and the helpers for hashing, colours, warnings
 * and read-back waits. WaitReadbacks sleeps on the shadow lock and condition until the done
 * counter catches up. Hashing and colour conversion touch no shared state.
 */
#include "d3d9metal/common.h"

#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

#include "d3d9metal/device.h"

namespace d3d9metal {

std::recursive_mutex gMutex;
std::mutex gShadowMutex;
std::condition_variable gShadowCv;
std::mutex gGpuMutex;
Stats gStats;

u64 Fnv(u64 seed, const void* data, size_t length) {
  const auto* p = static_cast<const u8*>(data);
  u64 h = seed;
  // Eleven bytes take one round here and three in the byte loop below.
  for (; length >= 8; p += 8, length -= 8) {
    u64 w = 0;
    // Starting at p[7] puts p[0] in the lowest byte on any host.
    for (int i = 7; i >= 0; i--) w = w << 8 | p[i];
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  for (; length > 0; p++, length--) h = (h ^ *p) * 0x100000001b3ull;
  return h;
}

void ColorFloats(u32 color, float out[4]) {
  out[0] = ((color >> 16) & 0xFF) / 255.0f;
  out[1] = ((color >> 8) & 0xFF) / 255.0f;
  out[2] = (color & 0xFF) / 255.0f;
  out[3] = (color >> 24) / 255.0f;
}

void WarnOnce(const char* key, const char* format, ...) {
  static std::mutex mu;
  static std::set<std::string> seen;
  {
    std::lock_guard lock(mu);
    if (!seen.insert(key).second) return;
  }
  va_list args, again;
  va_start(args, format);
  // The measuring pass uses up args, so the formatting pass needs its own copy.
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message(length > 0 ? length : 0, '\0');
  vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  // One write, so that lines of other threads do not interleave with it.
  fprintf(stderr, "[d3d9metal] %s\n", message.c_str());
}

void WaitReadbacks(Device& device, const std::atomic<i32>& issued, const std::atomic<i32>& done) {
  if (done.load() >= issued.load()) return;
  gStats.readbackWaits.fetch_add(1, std::memory_order_relaxed);
  device.flushCommandBuffer(false);
  std::unique_lock lock(gShadowMutex);
  // Testing the counters under the lock catches read-backs that finished before the wait began.
  gShadowCv.wait(lock, [&] { return done.load() >= issued.load(); });
}

}  // namespace d3d9metal
