// Host threads with a chosen stack size and an alternate signal stack of their own.
#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace plat {

// Bytes of the alternate signal stack every thread started here installs for itself.
constexpr size_t kAltSignalStackSize = 256 * 1024;

// A started host thread. Dropping the handle neither joins nor detaches the thread.
class HostThread {
 public:
  HostThread() = default;
  explicit HostThread(pthread_t id) : id_(id), valid_(true) {}
  bool joinable() const { return valid_; }
  void join();
  void detach();

 private:
  pthread_t id_{};
  bool valid_ = false;
};

// Runs body on a new host thread with a stack of stack_bytes. The thread installs its own alternate
// signal stack before body runs and removes it afterwards, so a fault handler installed with SA_ONSTACK
// still runs when the thread has overflowed its stack. Throws std::system_error when the thread cannot
// be created.
HostThread start_host_thread(size_t stack_bytes, std::function<void()> body);

}  // namespace plat
