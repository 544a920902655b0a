// Services every part of the renderer shares: the hash of its cache keys, once-only warnings, the wait for GPU
// read-backs, the global locks and the statistics counters.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "recomp/types.h"

namespace d3d9metal {

class Device;

// The usual first seed of a cache key; keys are chained by passing one hash as the next seed.
inline constexpr u64 kFnvSeed = 0x14650fb0739d0383ull;
// Hash over 8-byte little-endian words, then single bytes; a length of 0 gives the seed.
u64 Fnv(u64 seed, const void* data, size_t length);
// Fnv over the bytes of value.
template <class T>
u64 Feed(u64 seed, const T& value) {
  return Fnv(seed, &value, sizeof value);
}

// An A8R8G8B8 colour as (R, G, B, A) floats from 0 to 1.
void ColorFloats(u32 color, float out[4]);

// Prints "[d3d9metal] " and the message on standard error the first time key is seen in the process.
void WarnOnce(const char* key, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Blocks until done has reached issued; when it has to wait, counts a read-back wait and commits the device's
// open work first, so that the read-backs can finish. Called under gMutex.
void WaitReadbacks(Device& device, const std::atomic<i32>& issued, const std::atomic<i32>& done);

// Held by every renderer entry point that reads or changes shared renderer state.
extern std::recursive_mutex gMutex;
// Guard the finished side of GPU read-backs; completion handlers notify gShadowCv under gShadowMutex.
extern std::mutex gShadowMutex;
extern std::condition_variable gShadowCv;
// Guards the GPU-time counters against completion handlers.
extern std::mutex gGpuMutex;

// Updated under different locks and read without one, hence relaxed atomics.
struct Stats {
  std::atomic<u64> clears{0};            // rectangle clears drawn with the clear pipeline
  std::atomic<u64> archivePipelines{0};  // pipeline states from a binary archive (none is made)
  std::atomic<u64> draws{0};
  std::atomic<u64> pipelinesCreated{0};  // attempts, failed ones included
  std::atomic<u64> shaderCompiles{0};
  std::atomic<u64> shaderCacheHits{0};
  std::atomic<u64> passes{0};
  std::atomic<u64> unsupportedDraws{0};
  std::atomic<u64> readbackWaits{0};
  std::atomic<double> pipelineSeconds{0};
  std::atomic<double> gpuSeconds{0};
  std::atomic<u64> gpuFrames{0};
};
extern Stats gStats;

}  // namespace d3d9metal
