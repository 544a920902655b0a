// The wait engine with real host threads, each running a guest thread.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host/win_error.h"
#include "plat/time.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace k32_sync_test {
namespace {

using qelt::host::ERROR_INVALID_HANDLE;
using qelt::host::ERROR_NOT_OWNER;
using qelt::host::ERROR_SUCCESS;
using qelt::host::ERROR_TOO_MANY_POSTS;

class K32SyncWait : public SyncTest {
 protected:
  // Number of waits in the Host's table for this object, 0 if it has no entry. The table is shared
  // with the waiting host threads, so it is read under wait_mu; waiter_count on the object is
  // atomic and needs no lock.
  size_t registered(const KObj& o) {
    std::lock_guard lk(g_host->wait_mu);
    auto it = g_host->waiters.find(&o);
    return it == g_host->waiters.end() ? 0 : it->second.size();
  }
};

TEST_F(K32SyncWait, SetEventOnAutoResetReleasesExactlyOneOfTwoWaiters) {
  Guest main;
  u32 ev = main.call("CreateEventA", {0, 0, 0, 0});
  std::atomic<int> returned{0};
  // Each waiter builds its Guest on its own host thread, so the two waits belong to different
  // guest threads.
  auto waiter = [&] {
    Guest g;
    EXPECT_EQ(g.call("WaitForSingleObject", {ev, kInfinite}), 0u);
    ++returned;
  };
  std::thread a(waiter), b(waiter);
  // Both waits must be registered before the event is set. Otherwise a late thread could find the
  // event signalled and take it without ever having waited, and the test would say nothing about
  // waking.
  await_waiters(obj(ev), 2);
  EXPECT_EQ(main.call("SetEvent", {ev}), 1u);
  while (returned.load() == 0) std::this_thread::yield();
  // The other waiter took nothing and is still registered; the event was consumed.
  EXPECT_EQ(obj(ev).waiter_count.load(), 1u);
  // The table has to agree with the counter on the object: the wait that returned is gone from
  // both, the other is still in both.
  EXPECT_EQ(registered(obj(ev)), 1u);
  EXPECT_EQ(obj(ev).signalled.load(), 0);
  EXPECT_EQ(returned.load(), 1);
  // One SetEvent per waiter: the second signal lets the remaining thread go, and after the joins
  // neither a registration nor a signal is left over.
  EXPECT_EQ(main.call("SetEvent", {ev}), 1u);
  a.join();
  b.join();
  EXPECT_EQ(registered(obj(ev)), 0u);
  EXPECT_EQ(obj(ev).signalled.load(), 0);
}

TEST_F(K32SyncWait, SetEventOnManualResetReleasesAllWaitersAndStaysSignalled) {
  Guest main;
  u32 ev = main.call("CreateEventA", {0, 1, 0, 0});
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      Guest g;
      EXPECT_EQ(g.call("WaitForSingleObject", {ev, kInfinite}), 0u);
    });
  // All three have to be waiting already, so that a single SetEvent is seen to wake every one of
  // them.
  await_waiters(obj(ev), 3);
  EXPECT_EQ(main.call("SetEvent", {ev}), 1u);
  for (auto& t : ts) t.join();
  EXPECT_EQ(obj(ev).signalled.load(), 1);
  // Neither the three waiters nor this further wait uses up the signal; it takes ResetEvent to
  // make the next wait time out.
  EXPECT_EQ(main.call("WaitForSingleObject", {ev, 0}), 0u);
  EXPECT_EQ(main.call("ResetEvent", {ev}), 1u);
  EXPECT_EQ(main.call("WaitForSingleObject", {ev, 0}), kWaitTimeout);
}

TEST_F(K32SyncWait, WaitAllTakesNothingUntilEveryObjectIsReady) {
  Guest owner;
  // The auto-reset event is ready from the start and the mutex belongs to `owner`, so the mutex is
  // the one thing that holds the wait-all back.
  u32 ev = owner.call("CreateEventA", {0, 0, 1, 0});
  u32 mx = owner.call("CreateMutexA", {0, 1, 0});
  u32 list = owner.word_at();
  std::atomic<u32> waiter_tid{0};
  std::thread t([&] {
    Guest g;
    waiter_tid = g.tid();
    // The waiter fills the list in the scratch area of `owner`; guest memory is common to all
    // Guests of a Host.
    recomp::st32(g.thread().ctx, list, ev);
    recomp::st32(g.thread().ctx, list + 4, mx);
    EXPECT_EQ(g.call("WaitForMultipleObjects", {2, list, 1, kInfinite}), 0u);
  });
  await_waiters(obj(mx), 1);
  EXPECT_EQ(obj(ev).signalled.load(), 1) << "the ready event must not be taken alone";
  // Completes the set. The waiter then takes both objects together: the event goes back to 0 and
  // the mutex gets the waiter's thread id with a recursion of 1.
  EXPECT_EQ(owner.call("ReleaseMutex", {mx}), 1u);
  t.join();
  EXPECT_EQ(obj(ev).signalled.load(), 0);
  EXPECT_EQ(obj(mx).owner.load(), waiter_tid.load());
  EXPECT_EQ(obj(mx).recursion, 1);
}

TEST_F(K32SyncWait, WaitAnyTakesTheFirstReadyObjectOnly) {
  Guest g;
  u32 a = g.call("CreateEventA", {0, 0, 1, 0});
  u32 b = g.call("CreateEventA", {0, 0, 1, 0});
  u32 list = g.word_at();
  recomp::st32(g.thread().ctx, list, a);
  recomp::st32(g.thread().ctx, list + 4, b);
  // With both events ready the lowest index wins, so this returns 0 and leaves b alone. The next
  // call finds only b and returns 1, and the third finds nothing.
  EXPECT_EQ(g.call("WaitForMultipleObjects", {2, list, 0, 0}), 0u);
  EXPECT_EQ(obj(a).signalled.load(), 0);
  EXPECT_EQ(obj(b).signalled.load(), 1);
  EXPECT_EQ(g.call("WaitForMultipleObjects", {2, list, 0, 0}), 1u);
  EXPECT_EQ(g.call("WaitForMultipleObjects", {2, list, 0, 0}), kWaitTimeout);
  // The same auto-reset event listed twice in a wait-all is taken once.
  recomp::st32(g.thread().ctx, list + 4, a);
  // The first wait-any used a up, so it must be signalled again before the list {a, a} can be
  // satisfied.
  EXPECT_EQ(g.call("SetEvent", {a}), 1u);
  EXPECT_EQ(g.call("WaitForMultipleObjects", {2, list, 1, 0}), 0u);
  EXPECT_EQ(obj(a).signalled.load(), 0);
}

TEST_F(K32SyncWait, MutexOwnershipAndRecursion) {
  Guest owner;
  u32 mx = owner.call("CreateMutexA", {0, 0, 0});
  EXPECT_EQ(owner.call("WaitForSingleObject", {mx, 0}), 0u);
  EXPECT_EQ(owner.call("WaitForSingleObject", {mx, 0}), 0u);  // again by its owner: recursion 2
  EXPECT_EQ(obj(mx).recursion, 2);
  std::atomic<bool> got{false}, blocking{false};
  std::thread other([&] {
    Guest g;
    EXPECT_EQ(g.call("ReleaseMutex", {mx}), 0u);
    EXPECT_EQ(g.last_error(), ERROR_NOT_OWNER);
    EXPECT_EQ(g.call("WaitForSingleObject", {mx, 0}), kWaitTimeout);
    // Set only after the zero-length wait is over, so that the registration awaited below can only
    // be that of the endless wait.
    blocking = true;
    EXPECT_EQ(g.call("WaitForSingleObject", {mx, kInfinite}), 0u);
    got = true;
  });
  while (!blocking.load()) std::this_thread::yield();
  await_waiters(obj(mx), 1);
  // Takes the recursion from 2 to 1. The mutex still belongs to `owner`, and the other thread has
  // to stay registered.
  EXPECT_EQ(owner.call("ReleaseMutex", {mx}), 1u);
  EXPECT_FALSE(got.load());
  EXPECT_EQ(obj(mx).waiter_count.load(), 1u) << "one release of two must not free it";
  // The second release matches the second wait and frees the mutex, which lets the other thread's
  // wait end.
  EXPECT_EQ(owner.call("ReleaseMutex", {mx}), 1u);
  other.join();
  EXPECT_TRUE(got.load());
  // The new owner has ended without releasing: the mutex stays owned (there is no abandoned state).
  EXPECT_EQ(owner.call("WaitForSingleObject", {mx, 0}), kWaitTimeout);
  // Ownership has passed to the other guest thread, so the former owner can no longer release the
  // mutex, even though that thread has ended.
  EXPECT_EQ(owner.call("ReleaseMutex", {mx}), 0u);
  EXPECT_EQ(owner.last_error(), ERROR_NOT_OWNER);
}

TEST_F(K32SyncWait, SemaphoreCountsAndLimits) {
  Guest g;
  // `ok` is the return value of ReleaseSemaphore and `prev` the count it stores in the scratch
  // word.
  struct Case {
    u32 initial, maximum, release;
    u32 ok, error, prev;
  };
  const Case cases[] = {
      {1, 2, 2, 0, ERROR_TOO_MANY_POSTS, 1},  // past the maximum: count unchanged, the count found reported
      {3, 3, 1, 0, ERROR_TOO_MANY_POSTS, 3},
      {1, 2, 1, 1, ERROR_SUCCESS, 1},
      {0, 5, 5, 1, ERROR_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum << " +" << c.release);
    u32 sem = g.call("CreateSemaphoreA", {0, c.initial, c.maximum, 0});
    g.set_last_error(0);
    // Preset so that `prev` is seen to be written by the call, in the rows where the release fails
    // as well.
    recomp::st32(g.thread().ctx, g.word_at(), 0xAAAA);
    EXPECT_EQ(g.call("ReleaseSemaphore", {sem, c.release, g.word_at()}), c.ok);
    EXPECT_EQ(g.last_error(), c.error);
    EXPECT_EQ(g.word(), c.prev);
    // Counts what is left by draining it. A start of 1 with 1 released allows two waits and the
    // third times out; where the release is refused, just the initial count can be taken.
    u32 count = c.ok ? c.initial + c.release : c.initial;
    for (u32 i = 0; i < count; ++i) EXPECT_EQ(g.call("WaitForSingleObject", {sem, 0}), 0u);
    EXPECT_EQ(g.call("WaitForSingleObject", {sem, 0}), kWaitTimeout);
  }
}

TEST_F(K32SyncWait, TimeOutsLastAtLeastTheirLength) {
  Guest g;
  u32 ev = g.call("CreateEventA", {0, 0, 0, 0});
  for (u32 ms : {0u, 1u, 10u, 25u}) {
    u64 start = plat::mono_ns();
    EXPECT_EQ(g.call("WaitForSingleObject", {ev, ms}), kWaitTimeout);
    // Only the lower bound is checked, in nanoseconds; a busy machine may make the wait longer,
    // but it must never be shorter.
    EXPECT_GE(plat::mono_ns() - start, u64(ms) * 1'000'000) << ms << " ms";
  }
  // A timed wait that is signalled returns at once with the object.
  std::thread t([&] {
    Guest w;
    EXPECT_EQ(w.call("WaitForSingleObject", {ev, 60'000}), 0u);
  });
  // Signalled only once the wait is registered, so the 60-second wait is ended by the event and
  // not satisfied on entry.
  await_waiters(obj(ev), 1);
  EXPECT_EQ(g.call("SetEvent", {ev}), 1u);
  t.join();
}

TEST_F(K32SyncWait, TimeOutsOfHoursAreNotCutShort) {
  Guest g;
  u32 ev = g.call("CreateEventA", {0, 0, 0, 0});
  // The scale is a process-wide variable that the fixture doesn't reset, so it is put back at the
  // end for the tests that follow.
  const double saved = qelt::host::g_time_scale;
  qelt::host::g_time_scale = 3'600'000.0;  // one hour of game time per millisecond
  // At this scale 1 h of game time takes 1 ms and 2 h take 2 ms. In microseconds of game time they
  // are 3.6e9 and 7.2e9; the second no longer fits in 32 bits, so a narrow conversion would end
  // the wait early.
  for (u32 hours : {1u, 2u}) {
    u64 start = plat::mono_ns();
    EXPECT_EQ(g.call("WaitForSingleObject", {ev, hours * 3'600'000}), kWaitTimeout);
    EXPECT_GE(plat::mono_ns() - start, u64(hours) * 1'000'000) << hours << " h";
  }
  qelt::host::g_time_scale = saved;
}

// Two threads hand the turn to each other through a pair of auto-reset events. A SetEvent that
// comes just before the other side starts to wait must be kept as a signal, or the round would
// stall.
TEST_F(K32SyncWait, PingPongLosesNoWakeUp) {
  constexpr int kRounds = 100'000;
  Guest main;
  u32 ping = main.call("CreateEventA", {0, 0, 0, 0});
  u32 pong = main.call("CreateEventA", {0, 0, 0, 0});
  std::atomic<int> turns{0};
  // A lost wake-up shows as a time-out instead of a hang.
  std::thread partner([&] {
    Guest g;
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(g.call("WaitForSingleObject", {ping, 10'000}), 0u) << i;
      // Main takes the even numbers and the partner the odd ones: in round 0 they see 0 and 1, in
      // round 1 they see 2 and 3. A wait that returned without its signal would break this order.
      ASSERT_EQ(turns.fetch_add(1), 2 * i + 1);
      g.call("SetEvent", {pong});
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(turns.fetch_add(1), 2 * i);
    main.call("SetEvent", {ping});
    ASSERT_EQ(main.call("WaitForSingleObject", {pong, 10'000}), 0u) << i;
  }
  partner.join();
  EXPECT_EQ(turns.load(), 2 * kRounds);
}

TEST_F(K32SyncWait, DescribesWaitsWhileTheyLast) {
  Guest owner;  // thread 1004
  // Takes handle 0x100, so that the three objects used below get 0x104, 0x108 and 0x10c. The
  // expected texts contain these numbers.
  owner.call("CreateEventA", {0, 0, 0, 0});
  u32 ev = owner.call("CreateEventA", {0, 0, 0, 0});
  u32 mx = owner.call("CreateMutexA", {0, 1, 0});
  u32 sem = owner.call("CreateSemaphoreA", {0, 0, 1, 0});
  ASSERT_EQ(ev, 0x104u);
  ASSERT_EQ(mx, 0x108u);
  // Looks up the description by guest thread id under wait_mu, with "(none)" when that thread has
  // no entry.
  auto description = [](u32 tid) {
    std::lock_guard lk(g_host->wait_mu);
    auto it = g_host->wait_desc.find(tid);
    return it == g_host->wait_desc.end() ? std::string("(none)") : it->second;
  };
  struct Case {
    std::vector<u32> handles;
    u32 wait_all, ms;
    const char* text;
  };
  // Handles appear in list order in hex with their kind, and an owned mutex also shows its owner's
  // thread id. Only kInfinite reads "inf"; 0x7FFFFFFF is still a timed wait. In the wait-any rows
  // ev is at index 0, which is why every row expects a result of 0.
  const Case cases[] = {
      {{ev, mx}, 0, 60'000, "ANY 104(ev) 108(mx)[owner=1004] timed"},
      {{ev}, 0, kInfinite, "ANY 104(ev) inf"},
      {{sem, ev}, 1, 0x7FFFFFFF, "ALL 10c(sem) 104(ev) timed"},
  };
  for (const Case& c : cases) {
    std::atomic<u32> tid{0};
    std::thread t([&] {
      Guest g;
      tid = g.tid();
      u32 list = g.word_at();
      for (size_t i = 0; i < c.handles.size(); ++i) recomp::st32(g.thread().ctx, list + 4 * u32(i), c.handles[i]);
      EXPECT_EQ(g.call("WaitForMultipleObjects", {u32(c.handles.size()), list, c.wait_all, c.ms}), 0u);
    });
    // ev is in every row's list, so one registration on it shows that the wait has begun.
    await_waiters(obj(ev), 1);
    EXPECT_EQ(description(tid), c.text);
    // The semaphore starts at 0, so the wait-all row needs it released as well as the event set.
    // The auto-reset event is used up by each waiter and is unset again for the next row.
    if (c.wait_all) owner.call("ReleaseSemaphore", {sem, 1, 0});
    owner.call("SetEvent", {ev});
    t.join();
    EXPECT_EQ(description(tid), "(none)");
  }
}

TEST_F(K32SyncWait, ClosingTheHandleDoesNotEndTheWait) {
  Guest g;
  u32 ev = g.call("CreateEventA", {0, 0, 0, 0});
  EXPECT_EQ(g.call("DuplicateHandle", {0xFFFFFFFF, ev, 0xFFFFFFFF, g.word_at(), 0, 0, 0}), 1u);
  u32 dup = g.word();
  // Taken while ev is still open, because obj() throws once the handle is closed. The duplicate
  // keeps the object alive behind this reference.
  KObj& o = obj(ev);
  std::thread t([&] {
    Guest w;
    EXPECT_EQ(w.call("WaitForSingleObject", {ev, kInfinite}), 0u);
  });
  await_waiters(o, 1);
  EXPECT_EQ(g.call("CloseHandle", {ev}), 1u);
  // Signals through the other handle. The running wait is tied to the object, so it ends normally,
  // while a new wait on the closed number fails below.
  EXPECT_EQ(g.call("SetEvent", {dup}), 1u);
  t.join();
  EXPECT_EQ(g.call("WaitForSingleObject", {ev, 0}), kWaitFailed);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
}

TEST_F(K32SyncWait, SignalObjectAndWaitHandsOver) {
  Guest g;
  u32 mx = g.call("CreateMutexA", {0, 1, 0});
  u32 ev = g.call("CreateEventA", {0, 0, 0, 0});
  // This thread can go on only after the mutex is released, and the caller's wait can end only
  // after this thread sets the event. The call below must therefore do both halves: signal first,
  // then wait.
  std::thread t([&] {
    Guest w;
    EXPECT_EQ(w.call("WaitForSingleObject", {mx, kInfinite}), 0u);
    EXPECT_EQ(w.call("SetEvent", {ev}), 1u);
  });
  await_waiters(obj(mx), 1);
  EXPECT_EQ(g.call("SignalObjectAndWait", {mx, ev, kInfinite, 0}), 0u);  // releases the mutex, waits the event
  t.join();
  // With a bad handle to signal, the call fails outright instead of going on to wait for the
  // event.
  EXPECT_EQ(g.call("SignalObjectAndWait", {0x12345, ev, 0, 0}), kWaitFailed);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace k32_sync_test
