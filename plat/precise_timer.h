// Tight wake-up timing for timed sleeps (in place of the time-constraint scheduling policy).
#pragma once

namespace plat {

// While in scope, the calling thread's timed sleeps end as close to their deadline as the system allows;
// leaving the scope restores the thread's earlier setting. Failures are ignored.
class PreciseTimer {
 public:
  PreciseTimer();
  ~PreciseTimer();
  PreciseTimer(const PreciseTimer&) = delete;
  PreciseTimer& operator=(const PreciseTimer&) = delete;

 private:
  unsigned long saved_ns_;  // the thread's timer slack before the scope
};

}  // namespace plat
