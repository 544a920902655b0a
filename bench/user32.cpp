// Message ping-pong between two guest threads (PostMessageA and GetMessageA through their stubs) against a
// mutex and condition-variable ping-pong, and a post with no waiter against a guarded deque push, plain and
// with the message's time read as a post reads it.
#include "host/ui/user32.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/condvar_ping_pong.h"
#include "cpu/thread.h"
#include "host/core.h"
#include "tests/guest/kit.h"

namespace recomp {

// The threads only call host stubs; one function keeps the table non-empty.
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  return kit::ret(r);
}

extern const TableRow table[] = {{0x401000, f_401000}};
extern const u32 table_size = 1;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp

namespace {

namespace host = qelt::host;
using host::g_host;

constexpr u32 kWmUser = 0x0400, kWmQuit = 0x0012;
constexpr u32 kDrained = 4096;  // posts between two emptyings of a queue

// A fresh Host with user32 registered and empty window tables.
class Session {
 public:
  Session() : host_(std::make_unique<host::Host>()) {
    g_host = host_.get();
    host::init_user32();
  }
  ~Session() {
    std::lock_guard lock(host::g_umu);
    host::g_windows.clear();
    host::g_queues.clear();
    g_host = nullptr;
  }
  // A window record owned by guest thread tid; its handle.
  static u32 window_for(u32 tid) {
    std::lock_guard lock(host::g_umu);
    auto w = std::make_unique<host::Win>();
    const u32 hwnd = w->hwnd = host::g_next_hwnd;
    host::g_next_hwnd += host::kHwndStep;
    w->tid = tid;
    host::g_windows[hwnd] = std::move(w);
    return hwnd;
  }

 private:
  std::unique_ptr<host::Host> host_;
};

u32 call(qelt::cpu::Thread& t, u32 stub, std::initializer_list<u32> args) {
  return t.call_n(stub, args.begin(), args.size()).value;
}

void BM_GuestMessagePingPong(benchmark::State& state) {
  Session session;
  const u32 post = g_host->import_stub("user32.dll", "PostMessageA");
  const u32 get = g_host->import_stub("user32.dll", "GetMessageA");
  qelt::cpu::Thread self(*g_host, 0x10000);
  const u32 msg = g_host->valloc(0, 0x10000, false, 0x10000);
  const u32 mine = Session::window_for(self.tid());
  std::promise<u32> partner_window;
  std::thread partner([&] {
    qelt::cpu::Thread t(*g_host, 0x10000);
    partner_window.set_value(Session::window_for(t.tid()));
    while (call(t, get, {msg + 64, 0, 0, 0}) != 0) call(t, post, {mine, kWmUser, 0, 0});
  });
  const u32 theirs = partner_window.get_future().get();
  for (auto _ : state) {
    call(self, post, {theirs, kWmUser, 0, 0});
    call(self, get, {msg, 0, 0, 0});
  }
  host::ui::post_to_window(theirs, kWmQuit, 0, 0);
  partner.join();
}
BENCHMARK(BM_GuestMessagePingPong)->UseRealTime();
BENCHMARK(BM_CondVarPingPong)->UseRealTime();

void BM_PostToWindowWithoutWaiter(benchmark::State& state) {
  Session session;
  const u32 hwnd = Session::window_for(1004);
  u32 n = 0;
  for (auto _ : state) {
    host::ui::post_to_window(hwnd, kWmUser, n, 0);
    if (++n % kDrained == 0) {
      std::lock_guard lock(host::g_umu);
      host::g_queues[1004].clear();
    }
  }
}
BENCHMARK(BM_PostToWindowWithoutWaiter);

// The baseline: a guarded deque push with notify_all; with `stamped` (argument 1) the message also carries
// the game time a post reads.
void BM_GuardedDequePush(benchmark::State& state) {
  const bool stamped = state.range(0) != 0;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<host::Msg> q;
  u32 n = 0;
  for (auto _ : state) {
    const u32 time = stamped ? u32(host::qpc_now() / 10000) : 0;
    {
      std::lock_guard lock(mu);
      q.push_back({0x10020, kWmUser, n, 0, time, 0, 0});
      cv.notify_all();
    }
    if (++n % kDrained == 0) {
      std::lock_guard lock(mu);
      q.clear();
    }
  }
}
BENCHMARK(BM_GuardedDequePush)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
