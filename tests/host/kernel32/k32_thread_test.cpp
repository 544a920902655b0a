// Threads made by CreateThread, TLS indices, sleeping and yielding, and the end of the process.
#include "host/kernel32/k32_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/win_error.h"
#include "tests/host/kernel32/k32_sync_fixture.h"
#include "tests/host/kernel32/k32_thread_guest.h"

namespace k32_sync_test {
namespace {

using namespace k32_thread_test;
using qelt::host::ERROR_CALL_NOT_IMPLEMENTED;
using qelt::host::ERROR_NOT_ENOUGH_MEMORY;
using qelt::host::HostThread;

class K32Thread : public SyncTest {
 protected:
  // The host threads of ended guest threads are joined before the Host goes; a spinning start routine is
  // let go first.
  ~K32Thread() override {
    st(kGo, 1);
    std::vector<HostThread*> records;
    {
      // The records are collected under the lock but joined after it is released, so a thread that
      // needs wait_mu to finish is not blocked by the one joining it.
      std::lock_guard lock(g_host->wait_mu);
      for (auto& rec : g_host->host_threads) records.push_back(rec.get());
    }
    for (HostThread* rec : records) rec->host_thread->join();
  }

  // Reorders the arguments so that start routine and parameter come first. The new thread's id is
  // stored in the scratch word, so g.word() has to be read before the next create.
  u32 create(u32 start, u32 param, u32 flags = 0, u32 stack = 0) {
    return g.call("CreateThread", {0, stack, start, param, flags, g.word_at()});
  }
  u32 exit_code(u32 handle) {
    // One word past the scratch word, so that asking for an exit code doesn't overwrite the thread
    // id left there by create().
    u32 at = g.word_at() + 4;
    EXPECT_EQ(g.call("GetExitCodeThread", {handle, at}), 1u);
    return recomp::ld32(g.thread().ctx, at);
  }
  // Waits for the thread to end and returns its exit code.
  u32 finish(u32 handle) {
    EXPECT_EQ(g.call("WaitForSingleObject", {handle, kInfinite}), 0u);
    return exit_code(handle);
  }
  // Finds the Host's record of a guest thread by its id, or null if there is none. The lock covers
  // only the search, not the use of the returned record.
  HostThread* record(u32 tid) {
    std::lock_guard lock(g_host->wait_mu);
    for (auto& rec : g_host->host_threads)
      if (rec->tid == tid) return rec.get();
    return nullptr;
  }
  u32 ld(u32 a) { return recomp::ld32(g.thread().ctx, a); }
  void st(u32 a, u32 v) { recomp::st32(g.thread().ctx, a, v); }

  // Built after the base class has set g_host, and destroyed after this class's destructor body,
  // which still writes kGo through it.
  Guest g;
};

TEST_F(K32Thread, RunsTheStartRoutineAndEndsWithItsResult) {
  u32 h = create(kReturnParam, 7);
  ASSERT_NE(h, 0u);
  u32 tid = g.word();
  EXPECT_EQ(tid % 4, 0u);
  EXPECT_GT(tid, g.tid());
  EXPECT_EQ(finish(h), 7u);
  EXPECT_EQ(obj(h).type, KObj::Type::Thread);
  EXPECT_EQ(g.call("WaitForSingleObject", {h, 0}), 0u);  // stays signalled

  HostThread* rec = record(tid);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->start, kReturnParam);
  EXPECT_EQ(rec->param, 7u);
  EXPECT_EQ(rec->obj.get(), &obj(h));
  // The wait in finish() ends with the signal of the thread object, when the host thread may still
  // be running. Only the join guarantees that it is done, so the checks of what it leaves behind
  // must come after.
  rec->host_thread->join();
  EXPECT_EQ(rec->thread.load(), nullptr);
  std::lock_guard lock(g_host->threads_mu);
  // g is a live guest thread too, but it was not made by CreateThread and isn't in this list.
  EXPECT_TRUE(g_host->threads.empty());
}

TEST_F(K32Thread, ExitCodeIsStillActiveUntilTheEndWakesItsWaiters) {
  // The routine spins until kGo is set, which keeps the thread alive for as long as the test looks
  // at its running state.
  u32 h = create(kWaitForGo, 0x1234);
  EXPECT_EQ(exit_code(h), qelt::host::kStillActive);
  EXPECT_EQ(g.call("WaitForSingleObject", {h, 0}), kWaitTimeout);
  {
    std::lock_guard lock(g_host->threads_mu);
    EXPECT_EQ(g_host->threads.size(), 1u);
  }
  // Starts at 1 so that the 0 checked below must come from the wait itself.
  u32 waited = 1;
  std::thread waiter([&] {
    Guest w;
    waited = w.call("WaitForSingleObject", {h, kInfinite});
  });
  // The waiter has to be registered before the thread is let go; otherwise it might find the
  // thread already ended and no waiter would be woken.
  await_waiters(obj(h), 1);
  st(kGo, 1);
  waiter.join();
  EXPECT_EQ(waited, 0u);
  EXPECT_EQ(exit_code(h), 0x1234u);
}

TEST_F(K32Thread, SuspendedThreadStartsAtResume) {
  u32 h = create(kRecordParam, 0x55, qelt::host::kCreateSuspended);
  ASSERT_NE(h, 0u);
  u32 tid = g.word();
  EXPECT_NE(tid, 0u);  // the id is published before the thread runs
  // Suspending a thread that has not started answers 0 and adds no further count: the single
  // ResumeThread below is enough to start it.
  EXPECT_EQ(g.call("SuspendThread", {h}), 0u);
  // Gives a thread that was wrongly started time to write kRan before the check that it is still
  // 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ld(kRan), 0u);
  EXPECT_EQ(exit_code(h), qelt::host::kStillActive);
  EXPECT_EQ(g.call("ResumeThread", {h}), 1u);
  // Nothing is suspended any more, so the answer is 0, the same as for a thread created running.
  EXPECT_EQ(g.call("ResumeThread", {h}), 0u);
  EXPECT_EQ(finish(h), 0u);
  EXPECT_EQ(ld(kRan), 0x55u);

  u32 running = create(kReturnParam, 1);
  EXPECT_EQ(g.call("ResumeThread", {running}), 0u);
  EXPECT_EQ(finish(running), 1u);
}

TEST_F(K32Thread, StackSizeHasFloors) {
  // Without flag 0x10000 a request is raised to at least 0x100000. With the flag the floor is
  // 0x10000, so 4096 becomes 0x10000, and sizes are rounded up to 0x1000, so 0x12345 becomes
  // 0x13000. A request of 0 gives 0x100000 either way.
  const struct {
    u32 requested, flags, size;
  } rows[] = {
      {0, 0, 0x100000},       {4096, 0x10000, 0x10000}, {4096, 0, 0x100000},
      {0, 0x10000, 0x100000}, {0x300000, 0, 0x300000},  {0x12345, 0x10000, 0x13000},
  };
  for (const auto& row : rows)
    EXPECT_EQ(finish(create(kStackSize, 0, row.flags, row.requested)), row.size)
        << row.requested << " flags " << row.flags;
}

TEST_F(K32Thread, ExitThreadFromThreeFramesDown) {
  // The guest code calls ExitThread through this slot, so it must hold the stub's address before
  // the thread is created.
  st(kExitThreadIat, g_host->import_stub("kernel32.dll", "ExitThread"));
  EXPECT_EQ(finish(create(kExitDeep, 0)), 5u);
  // None of the four frames went on after its call: ExitThread ended the thread from the innermost
  // one without returning through the others.
  EXPECT_EQ(ld(kAfterExit), 0u);
}

TEST_F(K32Thread, UnhandledFaultEndsOnlyThatThread) {
  // Capture starts before the thread is created and is read after finish(), so the line about its
  // death falls in between.
  testing::internal::CaptureStderr();
  u32 h = create(kFaults, 0);
  u32 tid = g.word();
  u32 code = finish(h);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0xC0000005u);
  // The eip and addr shown are those that f_401080 passes to fault(), and its code 0xC0000005
  // becomes the thread's exit code. The thread created next still runs normally.
  EXPECT_EQ(log, "[host] guest thread " + std::to_string(tid) + " died: kind=1 eip=00401080 addr=00001234\n");
  EXPECT_EQ(finish(create(kReturnParam, 9)), 9u);
}

TEST_F(K32Thread, FailedCreationReturnsNullAndLeavesNoRecord) {
  // The number the next handle would get. After the failed call nothing may be found under it, so
  // no half-made thread object stays in the table.
  u32 next = g_host->next_handle;
  g.set_last_error(0);
  // Still there afterwards, which shows that a failed call writes no thread id.
  st(g.word_at(), 0xAAAA);
  EXPECT_EQ(create(kReturnParam, 0, 0, 0xFFF00000), 0u);  // no room for the guest stack
  EXPECT_EQ(g.last_error(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(g.word(), 0xAAAAu);
  EXPECT_EQ(g_host->get(next), nullptr);
  std::lock_guard lock(g_host->wait_mu);
  EXPECT_TRUE(g_host->host_threads.empty());
}

TEST_F(K32Thread, TlsIndicesPerThreadValuesAndExhaustion) {
  EXPECT_EQ(g.call("TlsAlloc", {}), 0u);
  EXPECT_EQ(g.call("TlsAlloc", {}), 1u);
  EXPECT_EQ(g.call("TlsAlloc", {}), 2u);
  EXPECT_EQ(g.call("TlsFree", {1}), 1u);
  // The freed index 1 is not given out again; the next one is 3.
  u32 index = g.call("TlsAlloc", {});
  EXPECT_EQ(index, 3u);

  g.call("TlsSetValue", {index, 0x1111});
  u32 other = 0;
  std::thread([&] {
    Guest o;
    o.call("TlsSetValue", {index, 0x2222});
    other = o.call("TlsGetValue", {index});
  }).join();
  EXPECT_EQ(other, 0x2222u);
  EXPECT_EQ(g.call("TlsGetValue", {index}), 0x1111u);

  // Indices 0 to 3 are gone by now, so this takes the rest up to 1023. Freeing index 1 has not
  // made room for one more.
  for (u32 i = 4; i < 1024; i++) ASSERT_EQ(g.call("TlsAlloc", {}), i);
  // The second round shows that a failed TlsAlloc changes nothing: the next one fails in the same
  // way.
  for (int round = 0; round < 2; round++) {
    g.set_last_error(0);
    EXPECT_EQ(g.call("TlsAlloc", {}), 0xFFFFFFFFu);
    EXPECT_EQ(g.last_error(), ERROR_NOT_ENOUGH_MEMORY);
  }
}

TEST_F(K32Thread, FixedAnswers) {
  const struct {
    const char* name;
    std::initializer_list<u32> args;
    u32 result;
  } rows[] = {
      {"TerminateThread", {0x104, 1}, 1},         {"SetThreadPriority", {0xFFFFFFFE, 2}, 1},
      {"GetThreadPriority", {0xFFFFFFFE}, 0},     {"SetThreadAffinityMask", {0xFFFFFFFE, 1}, 0xFF},
      {"SetThreadIdealProcessor", {0xFFFFFFFE, 1}, 0}, {"SetProcessAffinityMask", {0xFFFFFFFF, 1}, 1},
      {"DisableThreadLibraryCalls", {0x400000}, 1}, {"SetProcessWorkingSetSize", {0xFFFFFFFF, 1, 2}, 1},
      {"SuspendThread", {0x999}, 0},               {"ResumeThread", {0x999}, 0},
      {"GetExitCodeThread", {0x999, 0}, 0},
  };
  for (const auto& row : rows) {
    // These calls must leave the last error alone, including those given 0x999, which names no
    // object.
    g.set_last_error(77);
    EXPECT_EQ(g.call(row.name, row.args), row.result) << row.name;
    EXPECT_EQ(g.last_error(), 77u) << row.name;
  }

  u32 out = g.word_at() + 0x100;
  // Fills the output area with 0xAA and returns its address, so it can stand in the argument list.
  // Arguments are evaluated before the call, so whatever the function doesn't write stays visible.
  auto dirty = [&](u32 bytes) {
    std::memset(g_host->base + out, 0xAA, bytes);
    return out;
  };
  auto words = [&](u32 n) { return std::vector<u32>(reinterpret_cast<u32*>(g_host->base + out),
                                                    reinterpret_cast<u32*>(g_host->base + out) + n); };
  EXPECT_EQ(g.call("GetProcessAffinityMask", {0xFFFFFFFF, dirty(8), out + 4}), 1u);
  EXPECT_EQ(words(2), (std::vector<u32>{0xFF, 0xFF}));
  // Four times of 8 bytes each, so all eight words have to be overwritten with 0.
  for (const char* name : {"GetThreadTimes", "GetProcessTimes"}) {
    EXPECT_EQ(g.call(name, {0xFFFFFFFE, dirty(32), out + 8, out + 16, out + 24}), 1u);
    EXPECT_EQ(words(8), std::vector<u32>(8, 0)) << name;
  }
  EXPECT_EQ(g.call("GetExitCodeProcess", {0xFFFFFFFF, dirty(4)}), 1u);
  // 259 is STILL_ACTIVE, the exit code of a process that has not ended.
  EXPECT_EQ(words(1), std::vector<u32>{259});
  for (const char* name : {"CreateProcessA", "CreateProcessW"}) {
    g.set_last_error(0);
    EXPECT_EQ(g.call(name, {0, g.ansi("game.exe"), 0, 0, 0, 0, 0, 0, out, out + 0x44}), 0u);
    EXPECT_EQ(g.last_error(), ERROR_CALL_NOT_IMPLEMENTED);
  }
}

TEST_F(K32Thread, SleepsAtLeastTheirTime) {
  using Clock = std::chrono::steady_clock;
  auto elapsed = [](auto fn) {
    auto t0 = Clock::now();
    fn();
    return Clock::now() - t0;
  };
  EXPECT_GE(elapsed([&] { g.call("Sleep", {10}); }), std::chrono::milliseconds(10));
  g.call("Sleep", {0});
  double saved = qelt::host::g_time_scale;
  qelt::host::g_time_scale = 4.0;
  // A time scale of 4 doesn't shorten this sleep: 10 ms must still last 10 ms of real time.
  EXPECT_GE(elapsed([&] { EXPECT_EQ(g.call("SleepEx", {10, 1}), 0u); }), std::chrono::milliseconds(10));
  qelt::host::g_time_scale = saved;
  EXPECT_EQ(g.call("SwitchToThread", {}), 1u);
}

TEST(K32ThreadTime, SleepMicrosecondsScaleWithGameTime) {
  // Milliseconds times 1000, divided by the scale and cut to whole microseconds: 1 ms at scale 3
  // gives 333. The largest value is converted like any other and needs 64 bits.
  const struct {
    u32 ms;
    double scale;
    u64 us;
  } rows[] = {
      {10, 1.0, 10000}, {10, 2.0, 5000}, {1, 3.0, 333}, {0xFFFFFFFF, 1.0, 4294967295000ull},
  };
  for (const auto& row : rows) EXPECT_EQ(qelt::host::sleep_micros(row.ms, row.scale), row.us) << row.ms;
}

TEST(K32ThreadTime, SwitchToThreadBacksOffAfterNineRapidCalls) {
  qelt::host::SwitchBackoff backoff;
  i64 clock = 1'000'000;
  std::vector<u32> pauses;
  auto call = [&](i64 gap_us) {
    clock += gap_us;
    // step() gets its clock and its pause as functions, so the test runs on a made-up time and
    // never really sleeps. A pause moves that clock on by its length, and one of 0 by 1 µs.
    backoff.step([&] { return clock; },
                 [&](u32 us) {
                   pauses.push_back(us);
                   clock += us ? us : 1;
                 });
  };
  // Twelve calls 10 µs apart: the first nine pause for 0 and the next three for 100. The pauses of
  // 100 don't themselves end the run.
  for (int i = 0; i < 12; i++) call(10);
  call(300);  // a pause of 300 µs starts the run again
  call(10);
  EXPECT_EQ(pauses, (std::vector<u32>{0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100, 0, 0}));
  EXPECT_EQ(backoff.streak, 1u);
}

class K32ThreadDeathTest : public K32Thread {
 protected:
  // In this style gtest runs the test binary again for each death check instead of only forking,
  // which suits a process that may have several threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(K32ThreadDeathTest, ExitAndTerminateProcessEndWithTheGamesCode) {
  EXPECT_EXIT(g.call("ExitProcess", {7}), testing::ExitedWithCode(7), "^\\[host\\] ExitProcess\\(7\\)\n$");
  // 0x4321 names no process, yet the call ends the calling one with code 3. The pattern is
  // anchored at both ends, so the log line must be all that is written to stderr.
  EXPECT_EXIT(g.call("TerminateProcess", {0x4321, 3}), testing::ExitedWithCode(3),
              "^\\[host\\] TerminateProcess\\(3\\)\n$");
}

}  // namespace
}  // namespace k32_sync_test
