// Kernel objects and the wait engine: readiness and taking of objects, waits on handles, signalling,
// named objects; and the kernel32 synchronisation functions registered by init_k32_sync.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "host/core.h"

namespace qelt::host {

constexpr u32 kWaitTimeout = 258;        // WAIT_TIMEOUT
constexpr u32 kWaitFailed = 0xFFFFFFFF;  // WAIT_FAILED
constexpr u32 kInfinite = 0xFFFFFFFF;    // INFINITE

// When `obj` is ready for guest thread `tid`, takes it and returns true; otherwise changes nothing.
// The caller holds wait_mu.
bool kobj_try_acquire(KObj& obj, u32 tid);

// Waits on the objects of `handles` (all of them, or the first ready one) for up to `timeout_ms`.
// Returns the index of the object taken (0 for wait-all), kWaitTimeout, or kWaitFailed with the
// thread's last error set.
u32 wait_objects(cpu::Thread& t, const std::vector<u32>& handles, bool wait_all, u32 timeout_ms);

// Sets an event, releases a mutex once or adds `n` to a semaphore (the count found goes to *prev),
// then wakes the object's waiters. False with the last error set on failure, false without for other kinds.
bool do_signal(cpu::Thread& t, KObj& obj, i32 n, i32* prev);

// SetEvent from a host thread outside any guest call: under wait_mu, sets the event and wakes its waiters.
// The caller may hold its own lock (taken before wait_mu), never wait_mu.
void signal_event(KObj& event);

// Notifies every waiter registered under `key`, in registration order. The caller holds wait_mu.
void notify_waiters(const void* key);

// The live object registered under `name` when it is of kind `type`, else empty. Names are registered by
// the creators of events, mutexes and semaphores.
std::shared_ptr<KObj> find_named(const std::string& name, KObj::Type type);

// Registers the kernel32 synchronisation functions.
void init_k32_sync();

}  // namespace qelt::host
