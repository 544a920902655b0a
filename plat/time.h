// Monotonic clock and absolute sleeps (in place of Mach time).
#pragma once
#include <cstdint>

namespace plat {

// Nanoseconds of a monotonic clock that does not jump and keeps counting across sleeps of the thread.
uint64_t mono_ns();
// Sleeps until mono_ns() >= deadline_ns; returns at once for a deadline in the past.
void sleep_until_ns(uint64_t deadline_ns);

}  // namespace plat
