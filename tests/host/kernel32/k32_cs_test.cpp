// Critical sections across guest threads, and the raw stubs through the bridge.
#include "host/kernel32/k32_cs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/host/kernel32/k32_sync_fixture.h"

namespace k32_sync_test {
namespace {

using qelt::host::critical_section_waiters;
namespace cs = qelt::host::cs;

// Drives critical sections from guest threads and checks both the 32-bit fields of the record in
// guest memory and the host's count of blocked waiters. The fixture's own guest runs on the test
// thread, and a competing host thread builds a guest of its own, so the two have different owner
// ids. Tests that need a thread to be blocked wait on the waiter count before they release
// anything, which fixes the order of events without sleeping. The later tests turn to the raw
// stubs: first their bytes and placement, then their results when called.
class K32CriticalSection : public SyncTest {
 protected:
  // A section in guest memory, initialised.
  u32 section() {
    // Sections are handed out 32 bytes apart, enough for the six 32-bit fields checked below (24
    // bytes). They start 0x100 past the guest's word, clear of the counter kept there and of the
    // record at 0x40.
    u32 at = next_section_;
    next_section_ += 32;
    main_.call("InitializeCriticalSection", {at});
    return at;
  }
  u32 field(u32 section, u32 offset) { return recomp::ld32(ctx(), section + offset); }
  recomp::Ctx* ctx() { return main_.thread().ctx; }
  // Yields until n threads are blocked in EnterCriticalSection.
  static void await_blocked(u32 n) {
    while (critical_section_waiters() != n) std::this_thread::yield();
  }

  Guest main_;
  // Must stay declared after main_: members are initialised in declaration order, and this one
  // reads main_.word_at().
  u32 next_section_ = main_.word_at() + 0x100;
};

TEST_F(K32CriticalSection, InitialisersLeaveAFreeRecord) {
  u32 at = main_.word_at() + 0x40;
  // Refills the record before the call it is passed to, so a field an initialiser fails to write
  // shows up as 0xAAAAAAAA instead of a value left by the previous one.
  auto dirty = [&] {
    std::memset(g_host->base + at, 0xAA, cs::kSize);
    return at;
  };
  auto expect_free = [&](const char* name) {
    // The second field is the lock count, which is -1 when nobody holds the section, not 0.
    const u32 expected[6] = {0, 0xFFFFFFFF, 0, 0, 0, 0};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(field(at, 4 * i), expected[i]) << name << " field " << i;
  };
  EXPECT_EQ(main_.call("InitializeCriticalSection", {dirty()}), 0u);
  expect_free("InitializeCriticalSection");
  EXPECT_EQ(main_.call("InitializeCriticalSectionAndSpinCount", {dirty(), 4000}), 1u);
  expect_free("InitializeCriticalSectionAndSpinCount");
  EXPECT_EQ(main_.call("InitializeCriticalSectionEx", {dirty(), 4000, 0x01000000}), 1u);
  expect_free("InitializeCriticalSectionEx");
}

TEST_F(K32CriticalSection, OwnerEntersRecursivelyAndLockCountStays) {
  u32 s = section();
  main_.call("EnterCriticalSection", {s});
  EXPECT_EQ(field(s, cs::kOwningThread), main_.tid());
  // The owner's try succeeds and counts as another entry, so the recursion count goes from 1 to 2
  // and two leaves are needed to free the section.
  EXPECT_EQ(main_.call("TryEnterCriticalSection", {s}), 1u);
  EXPECT_EQ(field(s, cs::kRecursionCount), 2u);
  main_.call("LeaveCriticalSection", {s});
  EXPECT_EQ(field(s, cs::kOwningThread), main_.tid());
  main_.call("LeaveCriticalSection", {s});
  EXPECT_EQ(field(s, cs::kOwningThread), 0u);
  EXPECT_EQ(field(s, cs::kRecursionCount), 0u);
  EXPECT_EQ(field(s, cs::kLockCount), 0xFFFFFFFF);

  // Deletion changes nothing; spin counts are ignored.
  main_.set_last_error(77);
  // Entering again below must still work after this call, and the last error set to 77 must
  // survive all three calls.
  main_.call("DeleteCriticalSection", {s});
  EXPECT_EQ(main_.call("SetCriticalSectionSpinCount", {s, 100}), 0u);
  main_.call("EnterCriticalSection", {s});
  EXPECT_EQ(field(s, cs::kOwningThread), main_.tid());
  EXPECT_EQ(main_.last_error(), 77u);
}

TEST_F(K32CriticalSection, ContendedEnterWaitsForTheFinalLeave) {
  u32 s = section();
  main_.call("EnterCriticalSection", {s});
  main_.call("EnterCriticalSection", {s});
  // b_try starts at 2, a value TryEnterCriticalSection does not return, so a call that never ran
  // cannot pass for a failed try.
  u32 b_tid = 0, b_owner = 0, b_recursion = 0, b_try = 2;
  std::thread b([&] {
    Guest g;
    b_tid = g.tid();
    b_try = g.call("TryEnterCriticalSection", {s});
    g.call("EnterCriticalSection", {s});
    b_owner = field(s, cs::kOwningThread);
    b_recursion = field(s, cs::kRecursionCount);
    g.call("LeaveCriticalSection", {s});
  });
  // Once B counts as blocked, its try has already failed against the held section. Leaving earlier
  // could let that try succeed.
  await_blocked(1);
  main_.call("LeaveCriticalSection", {s});  // not the last: B stays blocked
  EXPECT_EQ(field(s, cs::kOwningThread), main_.tid());
  EXPECT_EQ(critical_section_waiters(), 1u);
  main_.call("LeaveCriticalSection", {s});
  // The join comes before the checks because B writes these locals through references; after it,
  // the values are final.
  b.join();
  EXPECT_EQ(b_try, 0u);
  EXPECT_EQ(b_owner, b_tid);
  // B's ownership starts a fresh count at 1 and inherits nothing from the two entries of the
  // previous owner.
  EXPECT_EQ(b_recursion, 1u);
  EXPECT_EQ(critical_section_waiters(), 0u);
  EXPECT_TRUE(g_host->waiters.empty());
}

TEST_F(K32CriticalSection, FinalLeaveWakesOnlyItsOwnSection) {
  u32 s1 = section(), s2 = section();
  main_.call("EnterCriticalSection", {s1});
  main_.call("EnterCriticalSection", {s2});
  auto blocked_on = [&](u32 s) {
    // The inner lambda copies s, since the parameter of blocked_on is gone by the time the new
    // thread uses it.
    return std::thread([=] {
      Guest g;
      g.call("EnterCriticalSection", {s});
      g.call("LeaveCriticalSection", {s});
    });
  };
  std::thread b = blocked_on(s1);
  // Waiting for B before starting C makes the counts mean something: 1 is B on s1, 2 is B and C.
  await_blocked(1);
  std::thread c = blocked_on(s2);
  await_blocked(2);
  main_.call("LeaveCriticalSection", {s1});
  b.join();
  // B has finished, so the one remaining waiter is C, still held back by s2.
  EXPECT_EQ(critical_section_waiters(), 1u);
  EXPECT_EQ(field(s2, cs::kOwningThread), main_.tid());
  main_.call("LeaveCriticalSection", {s2});
  c.join();
  EXPECT_EQ(critical_section_waiters(), 0u);
}

TEST_F(K32CriticalSection, ContendingThreadsLoseNoUpdateAndNoWakeUp) {
  constexpr u32 kThreads = 4, kRounds = 1500;
  u32 s = section();
  u32 counter = main_.word_at();
  recomp::st32(ctx(), counter, 0);
  std::vector<std::thread> threads;
  for (u32 i = 0; i < kThreads; i++)
    threads.emplace_back([=] {
      Guest g;
      for (u32 n = 0; n < kRounds; n++) {
        // Threads 0 and 2 block straight away; threads 1 and 3 try first and block only when the
        // try returns 0. Either way the section is held once from here on.
        if (i % 2 == 0 || g.call("TryEnterCriticalSection", {s}) == 0) g.call("EnterCriticalSection", {s});
        u32 v = recomp::ld32(g.thread().ctx, counter);  // a plain read-modify-write under the section
        // Yielding between the load and the store widens the gap in which a second thread inside
        // the section would overwrite an update.
        std::this_thread::yield();
        recomp::st32(g.thread().ctx, counter, v + 1);
        g.call("LeaveCriticalSection", {s});
      }
    });
  // A lost wake-up would leave a thread blocked and this join would not return. A lost update
  // shows below instead, as a total under 4 * 1500 = 6000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(recomp::ld32(ctx(), counter), kThreads * kRounds);
  EXPECT_EQ(field(s, cs::kOwningThread), 0u);
  EXPECT_EQ(critical_section_waiters(), 0u);
}

class K32RawStubs : public SyncTest {
 protected:
  Guest g;
};

TEST_F(K32RawStubs, BytesInRegistrationOrder) {
  const struct {
    const char* name;
    std::vector<u8> bytes;
  } rows[] = {
      {"InterlockedExchange", {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x44, 0x24, 0x08, 0x87, 0x01, 0xC2, 0x08, 0x00}},
      {"InterlockedExchangeAdd",
       {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x44, 0x24, 0x08, 0xF0, 0x0F, 0xC1, 0x01, 0xC2, 0x08, 0x00}},
      {"InterlockedIncrement",
       {0x8B, 0x4C, 0x24, 0x04, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xF0, 0x0F, 0xC1, 0x01, 0x40, 0xC2, 0x04, 0x00}},
      {"InterlockedDecrement",
       {0x8B, 0x4C, 0x24, 0x04, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x0F, 0xC1, 0x01, 0x48, 0xC2, 0x04, 0x00}},
      {"InterlockedCompareExchange", {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x54, 0x24, 0x08, 0x8B, 0x44, 0x24, 0x0C,
                                      0xF0, 0x0F, 0xB1, 0x11, 0xC2, 0x0C, 0x00}},
      {"TlsGetValue", {0x8B, 0x44, 0x24, 0x04, 0x64, 0x8B, 0x0D, 0x2C, 0x00, 0x00, 0x00, 0x8B, 0x04, 0x81,
                       0x64, 0xC7, 0x05, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x04, 0x00}},
      {"TlsSetValue", {0x8B, 0x44, 0x24, 0x04, 0x64, 0x8B, 0x0D, 0x2C, 0x00, 0x00, 0x00, 0x8B, 0x54,
                       0x24, 0x08, 0x89, 0x14, 0x81, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x08, 0x00}},
      {"GetLastError", {0x64, 0xA1, 0x34, 0x00, 0x00, 0x00, 0xC3}},
      {"SetLastError", {0x8B, 0x44, 0x24, 0x04, 0x64, 0xA3, 0x34, 0x00, 0x00, 0x00, 0xC2, 0x04, 0x00}},
      {"GetCurrentThreadId", {0x64, 0xA1, 0x24, 0x00, 0x00, 0x00, 0xC3}},
      {"GetCurrentProcessId", {0xB8, 0xE8, 0x03, 0x00, 0x00, 0xC3}},
      {"GetCurrentThread", {0xB8, 0xFE, 0xFF, 0xFF, 0xFF, 0xC3}},
      {"GetCurrentProcess", {0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3}},
  };
  // The stubs follow the critical-section functions, each in the next cells, and the thread functions
  // follow them.
  u32 expected = g_host->import_stub("kernel32.dll", "LeaveCriticalSection") + 16;
  for (const auto& row : rows) {
    u32 at = g_host->import_stub("kernel32.dll", row.name);
    EXPECT_EQ(at, expected) << row.name;
    EXPECT_EQ(std::vector<u8>(g_host->base + at, g_host->base + at + row.bytes.size()), row.bytes) << row.name;
    // Stubs start on 16-byte cells, so the length is rounded up: 13 bytes take 16, 17 bytes take
    // 32. Counting from the address found, not the one expected, keeps one misplaced stub from
    // failing the rows after it.
    expected = at + ((u32(row.bytes.size()) + 15) & ~15u);
  }
  // The first thread function must start right after the last stub, which shows that no further
  // stub sits between them.
  EXPECT_EQ(g_host->import_stub("kernel32.dll", "TlsAlloc"), expected);
}

TEST_F(K32RawStubs, InterlockedOperations) {
  u32 w = g.word_at();
  auto set = [&](u32 v) { recomp::st32(g.thread().ctx, w, v); };
  set(0x7FFFFFFF);
  // Increment and decrement return the new value and wrap without saturating: 0x7FFFFFFF becomes
  // 0x80000000, and 0 becomes 0xFFFFFFFF.
  EXPECT_EQ(g.call("InterlockedIncrement", {w}), 0x80000000u);
  EXPECT_EQ(g.word(), 0x80000000u);
  set(0);
  EXPECT_EQ(g.call("InterlockedDecrement", {w}), 0xFFFFFFFFu);
  // Exchange and add return the old value instead: storing 42 gives back 0xFFFFFFFF, then adding 8
  // gives back 42 and leaves 50.
  EXPECT_EQ(g.call("InterlockedExchange", {w, 42}), 0xFFFFFFFFu);
  EXPECT_EQ(g.call("InterlockedExchangeAdd", {w, 8}), 42u);
  EXPECT_EQ(g.word(), 50u);
  // The arguments are target, new value, comparand. The old value 50 comes back whether or not the
  // store happens, so the word has to be read to tell the two calls apart.
  EXPECT_EQ(g.call("InterlockedCompareExchange", {w, 7, 49}), 50u);  // comparand does not match
  EXPECT_EQ(g.word(), 50u);
  EXPECT_EQ(g.call("InterlockedCompareExchange", {w, 7, 50}), 50u);
  EXPECT_EQ(g.word(), 7u);
}

TEST_F(K32RawStubs, ThreadQueriesLastErrorAndTlsSlots) {
  qelt::cpu::Thread& t = g.thread();
  EXPECT_EQ(g.call("GetCurrentProcessId", {}), 1000u);
  EXPECT_EQ(g.call("GetCurrentThreadId", {}), recomp::ld32(t.ctx, t.teb + 0x24));
  EXPECT_EQ(g.call("GetCurrentThread", {}), 0xFFFFFFFEu);
  EXPECT_EQ(g.call("GetCurrentProcess", {}), 0xFFFFFFFFu);

  g.call("SetLastError", {0x57});
  EXPECT_EQ(g.call("GetLastError", {}), 0x57u);
  // The last error was 0x57 just before, so the 0 read next can only come from this call.
  EXPECT_EQ(g.call("TlsGetValue", {3}), 0u);  // an empty slot still clears the last error
  EXPECT_EQ(g.call("GetLastError", {}), 0u);
  EXPECT_EQ(g.call("TlsSetValue", {3, 0xC0FFEE}), 1u);
  // Slots are 32-bit words starting at teb + 0x4000, so slot 3 lies at teb + 0x400C.
  EXPECT_EQ(recomp::ld32(t.ctx, t.teb + 0x4000 + 3 * 4), 0xC0FFEEu);
  EXPECT_EQ(g.call("TlsGetValue", {3}), 0xC0FFEEu);

  // other_slot starts at 1 so that the expected 0 has to come from the other thread's own empty
  // slot.
  u32 other_id = 0, other_slot = 1;
  std::thread([&] {
    Guest other;
    other_id = other.call("GetCurrentThreadId", {});
    other_slot = other.call("TlsGetValue", {3});
  }).join();
  EXPECT_NE(other_id, g.tid());
  EXPECT_EQ(other_slot, 0u);
}

}  // namespace
}  // namespace k32_sync_test
