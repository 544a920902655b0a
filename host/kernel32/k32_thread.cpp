/*
 * Serves the kernel32.dll calls by which guest code makes threads, sleeps and ends the process;
 * each is registered by name as a small lambda. CreateThread starts a host thread in thread_body,
 * waits for the guest id that the body publishes through a promise, and only then files the record
 * and returns the handle. A thread made suspended blocks on a shared future whose promise stays in
 * start_gates until ResumeThread fulfils it. When the start routine ends, the body stores the exit
 * code and signals the kernel object under wait_mu, which is what waiters and GetExitCodeThread
 * then see.
 */
#include "host/kernel32/k32_thread.h"

#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cpu/thread.h"
#include "host/def.h"
#include "host/kernel32/k32_sync.h"
#include "host/win_error.h"
#include "plat/precise_timer.h"
#include "plat/time.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

constexpr u32 kTlsSlots = 1024;                 // TlsAlloc hands out indices below this
constexpr u32 kTlsOutOfIndexes = 0xFFFFFFFF;
constexpr u32 kAccessViolation = 0xC0000005;
constexpr u32 kAllProcessors = 0xFF;

// Start gates of threads made suspended, by handle value, until their first ResumeThread; guarded by wait_mu.
std::map<u32, std::promise<void>> start_gates;
// Serialises TlsAlloc.
std::mutex tlsmu;

// At most 4,294,967,295,000 µs (INFINITE milliseconds), which cannot overflow in nanoseconds.
void sleep_for_micros(u64 us) { plat::sleep_until_ns(plat::mono_ns() + us * 1000); }

// Sleep and SleepEx: a yield for 0 ms, else a sleep of us with precise wake-up timing.
void sleep_or_yield(u32 ms, u64 us) {
  // The test is on ms, not on us: a nonzero Sleep that scales down to 0 µs still takes the
  // sleeping path.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  plat::PreciseTimer precise;
  sleep_for_micros(us);
}

// The clock for SwitchBackoff, whose thresholds are in microseconds.
i64 mono_us() { return i64(plat::mono_ns() / 1000); }

// Guest stack size of a new thread: the request, but at least 64 KiB for a nonzero reservation and 1 MiB
// otherwise.
size_t thread_stack_size(u32 requested, u32 flags) {
  // A request of 0x8000 gives 0x10000 with the reservation flag and 0x100000 without it; 0x200000
  // is kept in both cases. For a request of 0 the flag has no effect.
  u32 floor = requested != 0 && (flags & kStackSizeIsReservation) ? 0x10000 : 0x100000;
  return std::max(requested, floor);
}

// Hands the handle back and leaves no record when the guest thread could not be started.
u32 fail_create(cpu::Thread& t, u32 handle) {
  {
    // Erasing does nothing for a thread that was not made suspended. For a suspended one no waiter
    // is left behind: the host thread either never started or returned before reaching its gate.
    std::lock_guard lock(g_host->wait_mu);
    start_gates.erase(handle);
  }
  g_host->close(handle);
  set_last_error(t, ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

// The record lives on the heap because the host thread keeps a raw pointer to it. Moving the
// unique_ptr into host_threads at the end leaves that address unchanged.
u32 create_thread(cpu::Thread& t, u32 requested_stack, u32 start, u32 param, u32 flags, u32 tid_at) {
  auto rec = std::make_unique<HostThread>();
  auto obj = std::make_shared<KObj>();
  obj->type = KObj::Type::Thread;
  rec->obj = obj;
  rec->start = start;
  rec->param = param;
  rec->suspended = flags & kCreateSuspended;
  u32 handle = g_host->new_handle(obj);

  // The promise lives in this frame and the body gets only its address, so the body must publish
  // an id on every path and leave the promise alone afterwards.
  std::promise<u32> tid_promise;
  std::future<u32> tid_ready = tid_promise.get_future();
  std::promise<void> gate;
  // Copyable, so the lambda keeps its own copy, and still tied to the promise after that moves
  // into start_gates. An unsuspended thread never waits on it, so its promise may die with this
  // frame.
  std::shared_future<void> gate_open = gate.get_future().share();
  size_t stack = thread_stack_size(requested_stack, flags);
  if (rec->suspended) {
    std::lock_guard lock(g_host->wait_mu);
    start_gates.emplace(handle, std::move(gate));
  }
  try {
    rec->host_thread = std::make_unique<plat::HostThread>(plat::start_host_thread(
        cpu::kGuestHostStackSize,
        [r = rec.get(), stack, p = &tid_promise, gate_open] { thread_body(*r, stack, p, gate_open); }));
  } catch (const std::system_error&) {
    return fail_create(t, handle);
  }
  // Returns for suspended threads too, because the body publishes its id before it waits at the
  // gate. In the reverse order the creator would block here and could never hand out the handle
  // that ResumeThread needs.
  u32 tid = tid_ready.get();
  if (tid == 0) {
    // Returning destroys rec, to which the host thread holds a reference, so that thread has to be
    // finished first.
    rec->host_thread->join();  // the body has already returned
    return fail_create(t, handle);
  }
  if (tid_at) recomp::st32(t.ctx, tid_at, tid);
  std::lock_guard lock(g_host->wait_mu);
  // A short thread may have ended by now. Nothing is lost, as its exit code and signal are in obj,
  // which the handle refers to as well.
  g_host->host_threads.push_back(std::move(rec));
  return handle;
}

// Returns the previous suspend count: 1 for the call that opens the gate, 0 for any later call or
// a handle without a gate. Erasing the entry also keeps set_value from running twice on one
// promise, which would throw.
u32 resume_thread(u32 handle) {
  std::lock_guard lock(g_host->wait_mu);
  auto it = start_gates.find(handle);
  if (it == start_gates.end()) return 0;
  it->second.set_value();
  start_gates.erase(it);
  return 1;
}

// Locks are taken in the order tlsmu, then g_host->mu; other code that needs both must keep it.
u32 tls_alloc(cpu::Thread& t) {
  std::lock_guard lock(tlsmu);
  u32 index;
  {
    std::lock_guard machine(g_host->mu);  // the loader takes the indices of implicit TLS under it
    index = g_host->next_tls_index++;
  }
  // 1023 is the last index handed out; from 1024 on the call fails.
  if (index < kTlsSlots) return index;
  set_last_error(t, ERROR_NOT_ENOUGH_MEMORY);
  return kTlsOutOfIndexes;
}

u32 thread_times(cpu::Thread& t, u32 creation, u32 exit, u32 kernel, u32 user) {
  // A FILETIME is 8 bytes, so one 64-bit store clears each. Both GetThreadTimes and
  // GetProcessTimes end here and report zero for all four.
  for (u32 at : {creation, exit, kernel, user}) recomp::st64(t.ctx, at, 0);
  return 1;
}

}  // namespace

// Widening before the multiplication matters, as ms * 1000 can exceed 32 bits. At a rate of 2.0,
// 10 ms gives 5,000 µs; at 3.0, 1 ms gives 333 µs, the fraction being dropped.
u64 sleep_micros(u32 ms, double time_scale) { return u64(double(u64(ms) * 1000) / time_scale); }

void thread_body(HostThread& rec, size_t stack_size, std::promise<u32>* tid, std::shared_future<void> gate) {
  // Optional, so that the thread can be built inside the try block, outlive it, and be destroyed
  // at a chosen point at the end.
  std::optional<cpu::Thread> t;
  try {
    t.emplace(*g_host, stack_size);
  } catch (const std::runtime_error&) {  // no guest space for its stack or environment block
    tid->set_value(0);
    return;
  }
  cpu::Thread::cur_ = &*t;
  {
    std::lock_guard lock(g_host->threads_mu);
    g_host->threads.push_back(&*t);
  }
  rec.thread.store(&*t);
  // Written before set_value, which orders it ahead of whatever the creator does after its get().
  rec.tid = t->tid();
  tid->set_value(rec.tid);  // the creator may return from here on

  // A ResumeThread that came first is not missed: the future stays ready once set, and the wait
  // returns at once.
  if (rec.suspended) gate.wait();
  u32 arg = rec.param;
  cpu::Result r = t->call_n(rec.start, &arg, 1);
  if (r.kind != 0)
    logf("[host] guest thread %u died: kind=%d eip=%08x addr=%08x", rec.tid, int(r.kind), r.eip, r.addr);
  {
    // The exit code is stored before the signal, both under wait_mu, so a woken waiter finds the
    // final code. The store is atomic because GetExitCodeThread reads the code without this lock.
    std::lock_guard lock(g_host->wait_mu);
    std::atomic_ref<u32>(rec.obj->exit_code).store(r.kind != 0 ? kAccessViolation : r.value);
    rec.obj->signalled.store(1);
    notify_waiters(rec.obj.get());
  }
  {
    // The pointer leaves the list, and rec.thread becomes null, before t.reset() destroys the
    // object; otherwise a reader of either could follow a dangling pointer.
    std::lock_guard lock(g_host->threads_mu);
    auto& list = g_host->threads;
    list.erase(std::find(list.begin(), list.end(), &*t));
  }
  rec.thread.store(nullptr);
  t.reset();
}

void register_thread_functions() {
  const char* k32 = "kernel32.dll";
  using cpu::Thread;
  using uint = unsigned;
  def(k32, "TlsAlloc", [](Thread& t) { return tls_alloc(t); });
  def(k32, "TlsFree", [](Thread&, uint) -> uint { return 1; });
  def(k32, "Sleep", [](Thread&, uint ms) { sleep_or_yield(ms, sleep_micros(ms, g_time_scale)); });
  // The game-time rate is not applied here: 10 ms is 10,000 µs at any rate, whereas Sleep at rate
  // 2.0 would sleep 5,000.
  def(k32, "SleepEx", [](Thread&, uint ms, uint) -> uint {
    sleep_or_yield(ms, u64(ms) * 1000);
    return 0;
  });
  def(k32, "SwitchToThread", [](Thread&) -> uint {
    // One per host thread, so threads do not add to each other's streak. In a rapid run the first
    // nine calls have streaks 0 to 8 and yield; the tenth reaches 9 and sleeps min(100, 180) = 100
    // µs.
    static thread_local SwitchBackoff backoff;
    backoff.step(mono_us, [](u32 us) {
      if (us)
        sleep_for_micros(us);
      else
        std::this_thread::yield();
    });
    return 1;
  });
  def(k32, "CreateThread", [](Thread& t, uint, uint stack, uint start, uint param, uint flags, uint tid_at) {
    return create_thread(t, stack, start, param, flags, tid_at);
  });
  def(k32, "ResumeThread", [](Thread&, uint handle) { return resume_thread(handle); });
  def(k32, "SuspendThread", [](Thread&, uint) -> uint { return 0; });
  def(k32, "ExitThread", [](Thread& t, uint code) { t.request_exit(code); });
  def(k32, "TerminateThread", [](Thread&, uint, uint) -> uint { return 1; });
  // An unknown handle returns 0 and leaves code_at unwritten.
  def(k32, "GetExitCodeThread", [](Thread& t, uint handle, uint code_at) -> uint {
    std::shared_ptr<KObj> obj = g_host->get(handle);
    if (!obj) return 0;
    recomp::st32(t.ctx, code_at, std::atomic_ref<u32>(obj->exit_code).load());
    return 1;
  });
  def(k32, "SetThreadPriority", [](Thread&, uint, uint) -> uint { return 1; });
  def(k32, "GetThreadPriority", [](Thread&, uint) -> uint { return 0; });
  // The result is the previous mask, where 0 would mean failure. It matches the eight processors
  // that GetProcessAffinityMask reports.
  def(k32, "SetThreadAffinityMask", [](Thread&, uint, uint) -> uint { return kAllProcessors; });
  def(k32, "SetThreadIdealProcessor", [](Thread&, uint, uint) -> uint { return 0; });
  def(k32, "SetProcessAffinityMask", [](Thread&, uint, uint) -> uint { return 1; });
  def(k32, "GetProcessAffinityMask", [](Thread& t, uint, uint process_at, uint system_at) -> uint {
    recomp::st32(t.ctx, process_at, kAllProcessors);
    recomp::st32(t.ctx, system_at, kAllProcessors);
    return 1;
  });
  def(k32, "DisableThreadLibraryCalls", [](Thread&, uint) -> uint { return 1; });
  def(k32, "SetProcessWorkingSetSize", [](Thread&, uint, uint, uint) -> uint { return 1; });
  def(k32, "GetThreadTimes", [](Thread& t, uint, uint creation, uint exit, uint kernel, uint user) {
    return thread_times(t, creation, exit, kernel, user);
  });
  def(k32, "GetProcessTimes", [](Thread& t, uint, uint creation, uint exit, uint kernel, uint user) {
    return thread_times(t, creation, exit, kernel, user);
  });
  def(k32, "ExitProcess", [](Thread&, uint code) {
    logf("[host] ExitProcess(%u)", code);
    terminate_process(int(code));
  });
  def(k32, "TerminateProcess", [](Thread&, uint, uint code) {
    logf("[host] TerminateProcess(%u)", code);
    terminate_process(int(code));
  });
  def(k32, "GetExitCodeProcess", [](Thread& t, uint, uint code_at) -> uint {
    recomp::st32(t.ctx, code_at, kStillActive);
    return 1;
  });
  // One lambda serves both the A and W names, since it reads none of the strings.
  auto create_process = [](Thread& t, uint, uint, uint, uint, uint, uint, uint, uint, uint, uint) -> uint {
    set_last_error(t, ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  };
  def(k32, "CreateProcessA", create_process);
  def(k32, "CreateProcessW", create_process);
}

}  // namespace qelt::host
