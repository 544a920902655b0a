/*
 * Reads the monotonic and wall clocks and sleeps to an absolute monotonic deadline.
 */
#include "plat/time.h"

#include <cerrno>
#include <ctime>

namespace plat {

uint64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void sleep_until_ns(uint64_t deadline_ns) {
  timespec ts;
  ts.tv_sec = time_t(deadline_ns / 1000000000ull);
  ts.tv_nsec = long(deadline_ns % 1000000000ull);
  // The deadline is absolute, so EINTR just repeats the wait without lengthening it; a past
  // deadline returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

TimeOfDay time_of_day() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return {int64_t(ts.tv_sec), uint32_t(ts.tv_nsec / 1000)};
}

}  // namespace plat
