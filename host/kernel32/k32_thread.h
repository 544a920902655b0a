// Guest threads created by the game, thread-local storage indices, sleeping and yielding, and the end of
// the process.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <memory>

#include "host/core.h"
#include "plat/host_thread.h"

namespace qelt::host {

// The host-side record of one guest thread made by CreateThread; kept until the process ends.
struct HostThread {
  std::atomic<cpu::Thread*> thread{nullptr};  // the running guest thread; null before it is built and after it ends
  u32 tid = 0;                                // its guest thread id
  std::shared_ptr<KObj> obj;                  // its kernel object (kind Thread)
  std::unique_ptr<plat::HostThread> host_thread;  // never joined
  bool suspended = false;                     // made with CREATE_SUSPENDED
  u32 start = 0;                              // guest address of the start routine
  u32 param = 0;                              // its one argument
};

constexpr u32 kCreateSuspended = 0x4;
constexpr u32 kStackSizeIsReservation = 0x10000;
constexpr u32 kStillActive = 259;

// The body of the host thread of a created guest thread: builds the guest thread, publishes its id through
// *tid (0 when it cannot be built), waits for the start gate when suspended, runs the start routine and
// ends the thread: exit code, signal, waiters woken, list left.
void thread_body(HostThread& rec, size_t stack_size, std::promise<u32>* tid, std::shared_future<void> gate);

// Microseconds that Sleep(ms) sleeps: ms * 1000 in 64 bits, divided by the game-time rate.
u64 sleep_micros(u32 ms, double time_scale);

// SwitchToThread back-off of one host thread: yields for the first nine calls of a run of calls less than
// 300 µs apart, then sleeps 100 µs per call.
struct SwitchBackoff {
  u32 streak = 0;
  i64 last = 0;  // monotonic µs at the end of the previous call

  static constexpr u32 kStreakCap = 1000;
  static constexpr u32 kSleepFrom = 9;
  static constexpr u64 kRapidUs = 300;
  static constexpr u32 kMaxSleepUs = 100;

  // One call: now() reads the clock in µs, pause(us) sleeps that long, or yields for 0.
  template <class Now, class Pause>
  void step(Now now, Pause pause) {
    i64 t = now();
    streak = u64(t - last) < kRapidUs ? std::min(streak + 1, kStreakCap) : 0;
    pause(streak >= kSleepFrom ? std::min(kMaxSleepUs, 20 * streak) : 0);
    last = now();
  }
};

// Registrations of init_k32_sync, after the raw stubs: TLS, sleeping, threads and the process functions.
void register_thread_functions();

}  // namespace qelt::host
