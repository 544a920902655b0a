// Monotonic clock and absolute sleeps (in place of Mach time), and the time of day.
#pragma once
#include <cstdint>

namespace plat {

// Nanoseconds of a monotonic clock that does not jump and keeps counting across sleeps of the thread.
uint64_t mono_ns();
// Sleeps until mono_ns() >= deadline_ns; returns at once for a deadline in the past.
void sleep_until_ns(uint64_t deadline_ns);

// The wall clock: whole seconds since 1970-01-01 00:00 UTC and the microseconds past them.
struct TimeOfDay {
  int64_t seconds;
  uint32_t micros;  // 0 to 999999
};
TimeOfDay time_of_day();

}  // namespace plat
