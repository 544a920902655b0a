// The kernel32 face of the objects: names, handles, pseudo handles and the error values.
#include <atomic>
#include <thread>
#include <vector>

#include "host/win_error.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace k32_sync_test {
namespace {

using qelt::host::ERROR_ALREADY_EXISTS;
using qelt::host::ERROR_FILE_NOT_FOUND;
using qelt::host::ERROR_INVALID_HANDLE;
using qelt::host::ERROR_INVALID_PARAMETER;
using qelt::host::ERROR_NOT_OWNER;

// Pseudo handles with the Win32 values -2 (calling thread) and -1 (calling process). The tests
// below expect them to be refused by waits and by CloseHandle, yet accepted as arguments of
// DuplicateHandle.
constexpr u32 kCurrentThread = 0xFFFFFFFE;
constexpr u32 kCurrentProcess = 0xFFFFFFFF;

using K32SyncApi = SyncTest;

// The name is looked up across guest threads: the second create gets a new handle to the first
// one's object. Both Guests use one guest address space, so the string that `first` wrote can be
// passed by `second` as it is.
TEST_F(K32SyncApi, SameNamedMutexFromTwoThreadsIsOneObject) {
  Guest first;
  u32 name = first.ansi("K32SyncApi.mutex");
  u32 a = first.call("CreateMutexA", {0, 1, name});
  EXPECT_EQ(first.last_error(), 0u);
  u32 b = 0;
  // Joined in the same statement, so b is written before it is read below and `first` still owns
  // the mutex while `second` runs.
  std::thread([&] {
    Guest second;
    b = second.call("CreateMutexA", {0, 1, name});
    EXPECT_EQ(second.last_error(), ERROR_ALREADY_EXISTS);
    // The second create asked for initial ownership too. The time-out shows that this request is
    // ignored when the object already exists, as do the unchanged owner and the recursion of 1
    // checked below.
    EXPECT_EQ(second.call("WaitForSingleObject", {b, 0}), kWaitTimeout);
  }).join();
  EXPECT_NE(a, b);
  EXPECT_EQ(&obj(a), &obj(b));
  EXPECT_EQ(obj(a).owner.load(), first.tid());
  EXPECT_EQ(obj(a).recursion, 1);
}

// Lookup and creation of a name must be one step. If two threads could both miss the name and both
// create it, `created` would exceed 1 and the handles would lead to different objects.
TEST_F(K32SyncApi, ThreadsCreatingOneNewNameAtOnceGetOneObject) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> created{0};
  u32 handles[kThreads] = {};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i)
    ts.emplace_back([&, i] {
      Guest g;
      u32 name = g.ansi("K32SyncApi.race");
      // Start line: each thread has its Guest and string built before it reports ready, and none
      // calls CreateEventA until all eight have, so the calls overlap as closely as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      handles[i] = g.call("CreateEventA", {0, 0, 0, name});
      // The last error alone tells the creator from the openers: 0 for one thread,
      // ERROR_ALREADY_EXISTS for the seven others.
      if (g.last_error() == 0) ++created;
      else EXPECT_EQ(g.last_error(), ERROR_ALREADY_EXISTS);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(created.load(), 1);
  for (u32 h : handles) EXPECT_EQ(&obj(h), &obj(handles[0]));
}

TEST_F(K32SyncApi, NamesAreSharedByAnsiAndWideAndBoundToTheirKind) {
  Guest g;
  // Created through the wide function and opened through the ANSI one, so both spellings have to
  // end in the same key. Each successful open adds a handle of its own.
  u32 ev = g.call("CreateEventW", {0, 1, 1, g.wide(u"K32SyncApi.event")});
  u32 opened = g.call("OpenEventA", {0, 0, g.ansi("K32SyncApi.event")});
  ASSERT_NE(opened, 0u);
  EXPECT_NE(opened, ev);
  EXPECT_EQ(&obj(opened), &obj(ev));
  EXPECT_EQ(g.call("OpenEventA", {0, 0, g.ansi("k32syncapi.event")}), 0u) << "names are case-sensitive";
  EXPECT_EQ(g.last_error(), ERROR_FILE_NOT_FOUND);

  // A name held by an event is no mutex; a mutex created under it takes the name over.
  u32 as_mutex = g.ansi("K32SyncApi.event");
  // The failed open above left ERROR_FILE_NOT_FOUND behind. Without this reset the next check of
  // that error would pass even if OpenMutexA set nothing.
  g.set_last_error(0);
  EXPECT_EQ(g.call("OpenMutexA", {0, 0, as_mutex}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_FILE_NOT_FOUND);
  u32 mx = g.call("CreateMutexA", {0, 0, as_mutex});
  EXPECT_EQ(g.last_error(), 0u);
  EXPECT_NE(g.call("OpenMutexA", {0, 0, as_mutex}), 0u);
  // The name now leads to the mutex, so the event can't be opened by it any more, although the
  // handles ev and opened are still open.
  EXPECT_EQ(g.call("OpenEventA", {0, 0, as_mutex}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(obj(mx).type, KObj::Type::Mutex);

  // An existing semaphore keeps its values; a destroyed one frees its name.
  u32 sem_name = g.wide(u"K32SyncApi.sem");
  u32 sem = g.call("CreateSemaphoreW", {0, 2, 4, sem_name});
  // The counts given here, 0 of 1, are dropped because the name exists; the object keeps its 2 of
  // 4.
  u32 again = g.call("CreateSemaphoreA", {0, 0, 1, g.ansi("K32SyncApi.sem")});
  EXPECT_EQ(g.last_error(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(obj(again).sem_count.load(), 2);
  EXPECT_EQ(obj(again).sem_max, 4);
  // Both handles have to be closed before the object goes. The create that follows then reports no
  // existing object, and its own maximum of 1 applies.
  EXPECT_EQ(g.call("CloseHandle", {sem}), 1u);
  EXPECT_EQ(g.call("CloseHandle", {again}), 1u);
  u32 fresh = g.call("CreateSemaphoreW", {0, 0, 1, sem_name});
  EXPECT_EQ(g.last_error(), 0u);
  EXPECT_EQ(obj(fresh).sem_max, 1);
}

TEST_F(K32SyncApi, InvalidHandlesAndWrongKinds) {
  Guest g;
  u32 ev = g.call("CreateEventA", {0, 0, 0, 0});
  u32 mx = g.call("CreateMutexA", {0, 0, 0});
  // One call with its expected return value and the last error expected after it; an error of 77
  // means that the call left it alone.
  struct Case {
    const char* fn;
    std::vector<u32> args;
    u32 result, error;
  };
  // Three sorts of bad handle are covered: a number that names no object, a live object of the
  // wrong kind and a pseudo handle. The row for ReleaseMutex on mx has the right kind but fails on
  // ownership, as mx was created without an owner.
  const Case cases[] = {
      {"SetEvent", {mx}, 0, ERROR_INVALID_HANDLE},
      {"SetEvent", {0x12345}, 0, ERROR_INVALID_HANDLE},
      {"ResetEvent", {0x12345}, 0, ERROR_INVALID_HANDLE},
      {"ReleaseMutex", {ev}, 0, ERROR_INVALID_HANDLE},
      {"ReleaseSemaphore", {ev, 1, 0}, 0, ERROR_INVALID_HANDLE},
      {"ReleaseMutex", {mx}, 0, ERROR_NOT_OWNER},
      {"WaitForSingleObject", {0x12345, 0}, kWaitFailed, ERROR_INVALID_HANDLE},
      {"WaitForSingleObject", {kCurrentThread, 0}, kWaitFailed, ERROR_INVALID_HANDLE},
      {"WaitForSingleObjectEx", {kCurrentProcess, 0, 1}, kWaitFailed, ERROR_INVALID_HANDLE},
      {"CloseHandle", {kCurrentThread}, 0, ERROR_INVALID_HANDLE},
      {"CloseHandle", {0}, 0, ERROR_INVALID_HANDLE},
      {"DuplicateHandle", {kCurrentProcess, 0x12345, kCurrentProcess, 0, 0, 0, 0}, 0, ERROR_INVALID_HANDLE},
      {"PulseEvent", {0x12345}, 0, 77},  // last error untouched
  };
  for (const Case& c : cases) {
    // A preset value that none of the expected error codes uses, so an untouched last error can be
    // told from one that was set. It must be set again for each row, since the row before may have
    // changed it.
    g.set_last_error(77);
    // Takes the same way as Guest::call, through the import stub, but compares only the value and
    // the last error.
    u32 stub = g_host->import_stub("kernel32.dll", c.fn);
    qelt::cpu::Result r = g.thread().call_n(stub, c.args.data(), c.args.size());
    EXPECT_EQ(r.value, c.result) << c.fn << " " << std::hex << c.args[0];
    EXPECT_EQ(g.last_error(), c.error) << c.fn << " " << std::hex << c.args[0];
  }
}

TEST_F(K32SyncApi, ThreadObjectsStaySignalledAndOtherKindsAreNeverReady) {
  Guest g;
  // Puts an object straight into the handle table, so a test can choose kind and signal state
  // freely, even a thread object with no thread behind it.
  auto make = [](KObj::Type type, u8 signalled) {
    auto o = std::make_shared<KObj>();
    o->type = type;
    o->signalled.store(signalled);
    return g_host->new_handle(std::move(o));
  };
  u32 ended = make(KObj::Type::Thread, 1);
  // Waited on twice because the first wait must not use up the signal, as it would with an
  // auto-reset event.
  EXPECT_EQ(g.call("WaitForSingleObject", {ended, 0}), 0u);
  EXPECT_EQ(g.call("WaitForSingleObject", {ended, 0}), 0u);
  EXPECT_EQ(g.call("WaitForSingleObject", {make(KObj::Type::Thread, 0), 0}), kWaitTimeout);
  // The signalled flag is 1 here, yet the wait times out: the kind decides whether an object can
  // become ready, not the flag alone.
  u32 file = make(KObj::Type::File, 1);
  EXPECT_EQ(g.call("WaitForSingleObject", {file, 0}), kWaitTimeout);
  EXPECT_EQ(g.call("SetEvent", {file}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);
  g.set_last_error(77);
  EXPECT_EQ(g.call("PulseEvent", {file}), 1u);  // no signal for this kind, and no error of its own
  EXPECT_EQ(g.last_error(), 77u);
}

TEST_F(K32SyncApi, PulseEventLeavesTheEventReset) {
  Guest g;
  // Runs for auto-reset (0) and manual-reset (1). With nobody waiting, the pulse must leave
  // nothing behind that a later wait could take.
  for (u32 manual : {0u, 1u}) {
    u32 ev = g.call("CreateEventA", {0, manual, 0, 0});
    EXPECT_EQ(g.call("PulseEvent", {ev}), 1u);
    EXPECT_EQ(obj(ev).signalled.load(), 0);
    EXPECT_EQ(g.call("WaitForSingleObject", {ev, 0}), kWaitTimeout);
  }
}

TEST_F(K32SyncApi, DuplicateHandleAndHandleInformation) {
  Guest g;
  u32 out = g.word_at();
  // The pseudo handle is handed out as the same number instead of a new table entry, so the copy
  // can't be closed either.
  EXPECT_EQ(g.call("DuplicateHandle", {kCurrentProcess, kCurrentThread, kCurrentProcess, out, 0, 0, 2}), 1u);
  EXPECT_EQ(g.word(), kCurrentThread);
  EXPECT_EQ(g.call("CloseHandle", {g.word()}), 0u);
  EXPECT_EQ(g.last_error(), ERROR_INVALID_HANDLE);

  u32 ev = g.call("CreateEventA", {0, 1, 0, 0});
  EXPECT_EQ(g.call("DuplicateHandle", {kCurrentProcess, ev, kCurrentProcess, out, 0, 0, 2}), 1u);
  u32 dup = g.word();
  EXPECT_NE(dup, ev);
  EXPECT_EQ(g.call("CloseHandle", {ev}), 1u);  // DUPLICATE_CLOSE_SOURCE (2) closed nothing before
  // The object outlives the handle it was created with: dup still signals it and waits on it after
  // ev has been closed.
  EXPECT_EQ(g.call("SetEvent", {dup}), 1u);
  EXPECT_EQ(g.call("WaitForSingleObject", {dup, 0}), 0u);
  EXPECT_EQ(g.call("CloseHandle", {ev}), 0u);

  // Preset to a value other than 0, so that the 0 read below proves that the call wrote the word.
  recomp::st32(g.thread().ctx, out, 0xFFFF);
  // Both information calls succeed even for a number that names no object.
  EXPECT_EQ(g.call("GetHandleInformation", {0x12345, out}), 1u);
  EXPECT_EQ(g.word(), 0u);
  EXPECT_EQ(g.call("SetHandleInformation", {0x12345, 1, 1}), 1u);
}

TEST_F(K32SyncApi, WaitForMultipleObjectsCounts) {
  Guest g;
  // Manual-reset and signalled: waits don't use it up, so one event can fill all 80 entries and
  // satisfy a wait-all at once.
  u32 ev = g.call("CreateEventA", {0, 1, 1, 0});
  u32 list = g.word_at();
  // The list takes 320 bytes from the scratch word on and so runs over the area where Guest puts
  // its strings. That works here because this test makes none.
  for (u32 i = 0; i < 80; ++i) recomp::st32(g.thread().ctx, list + 4 * i, ev);
  struct Case {
    u32 count, at, wait_all, ms;
    u32 result, error;
  };
  // The last two rows test the range check. Two handles at 0xFFFFFFFC need 8 bytes and end 4 bytes
  // past 4 GiB. 0x40000000 handles need exactly 2^32 bytes, which is 0 in 32-bit arithmetic, so
  // the length has to be worked out in a wider type. The rows with kInfinite must return without
  // blocking.
  const Case cases[] = {
      {80, list, 1, 0, 0, 77},                 // above 64 is taken as given
      {0, list, 1, kInfinite, 0, 77},          // wait-all on nothing is satisfied
      {0, list, 0, 5, kWaitTimeout, 77},       // wait-any on nothing times out
      {0, list, 0, kInfinite, kWaitFailed, ERROR_INVALID_PARAMETER},  // ...and could never end without one
      {2, 0xFFFFFFFC, 0, 0, kWaitFailed, ERROR_INVALID_PARAMETER},  // the array runs past the guest space
      {0x40000000, 4, 0, 0, kWaitFailed, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    g.set_last_error(77);
    EXPECT_EQ(g.call("WaitForMultipleObjectsEx", {c.count, c.at, c.wait_all, c.ms, 0}), c.result) << c.count;
    EXPECT_EQ(g.last_error(), c.error) << c.count;
  }
}

}  // namespace
}  // namespace k32_sync_test
