/*
 * Lowers the calling thread's timer slack to 1 ns while an object lives; construct and destroy it
 * on the same thread.
 */
#include "plat/precise_timer.h"

#include <sys/prctl.h>

namespace plat {

namespace {
constexpr unsigned long kSlackNs = 1;  // 0 would mean "the default", not "none"
}

PreciseTimer::PreciseTimer() {
  int cur = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  saved_ns_ = cur > 0 ? static_cast<unsigned long>(cur) : 0;
  prctl(PR_SET_TIMERSLACK, kSlackNs, 0, 0, 0);
}

PreciseTimer::~PreciseTimer() { prctl(PR_SET_TIMERSLACK, saved_ns_, 0, 0, 0); }

}  // namespace plat
