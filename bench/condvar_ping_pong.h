// The baseline of the hand-over benchmarks: a ping-pong between two host threads with a mutex and a
// condition variable.
#pragma once
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

inline void BM_CondVarPingPong(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;  // 0: the benchmark thread's, 1: the partner's, 2: stop
  std::thread partner([&] {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return turn != 0; });
      if (turn == 2) break;
      turn = 0;
      cv.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock lk(mu);
    turn = 1;
    cv.notify_one();
    cv.wait(lk, [&] { return turn == 0; });
  }
  {
    std::lock_guard lk(mu);
    turn = 2;
  }
  cv.notify_one();
  partner.join();
}
