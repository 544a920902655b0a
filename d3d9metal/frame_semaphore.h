// A counting semaphore for the frames in flight, whose waiters can be counted (to see the frame limit at work
// without timing it).
#pragma once
#include <condition_variable>
#include <mutex>

namespace d3d9metal {

class FrameSemaphore {
 public:
  explicit FrameSemaphore(int count) : count_(count) {}
  void wait() {
    std::unique_lock lock(mu_);
    waiters_++;
    cv_.wait(lock, [&] { return count_ > 0; });
    waiters_--;
    count_--;
  }
  void signal() {
    {
      std::lock_guard lock(mu_);
      count_++;
    }
    cv_.notify_one();
  }
  int waiters() const {
    std::lock_guard lock(mu_);
    return waiters_;
  }
  int count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_;
  int waiters_ = 0;
};

}  // namespace d3d9metal
