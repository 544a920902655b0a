/*
 * Runs a function on a new pthread with a chosen stack size and an alternate signal stack for as
 * long as it runs. start_host_thread hands the function to thread_main through a heap object and
 * throws if the thread cannot be made. The returned handle is joined or detached once; later calls
 * do nothing.
 */
#include "plat/host_thread.h"

#include <signal.h>

#include <memory>
#include <system_error>
#include <vector>

namespace plat {

namespace {

// Installs an alternate signal stack for the calling thread for the lifetime of the object.
class AltSignalStack {
 public:
  AltSignalStack() : mem_(kAltSignalStackSize) {
    stack_t ss{};
    ss.ss_sp = mem_.data();
    ss.ss_size = mem_.size();
    installed_ = sigaltstack(&ss, &prev_) == 0;
  }
  ~AltSignalStack() {
    // Puts the former stack back before mem_ is freed.
    if (installed_) sigaltstack(&prev_, nullptr);
  }
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  std::vector<char> mem_;
  stack_t prev_{};
  bool installed_ = false;
};

void* thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  AltSignalStack alt;
  (*body)();
  return nullptr;
}

}  // namespace

void HostThread::join() {
  if (valid_) pthread_join(id_, nullptr);
  valid_ = false;
}

void HostThread::detach() {
  if (valid_) pthread_detach(id_);
  valid_ = false;
}

HostThread start_host_thread(size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  auto arg = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t id{};
  if (err == 0) err = pthread_create(&id, &attr, thread_main, arg.get());
  pthread_attr_destroy(&attr);
  if (err != 0) throw std::system_error(err, std::generic_category(), "pthread_create");
  // The new thread owns the function now; on failure the throw above leaves arg to free it.
  arg.release();
  return HostThread(id);
}

}  // namespace plat
