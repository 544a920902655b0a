#include "host/kernel32/k32_sync.h"

#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "cpu/thread.h"
#include "host/def.h"
#include "host/kernel32/k32_cs.h"
#include "host/kernel32/k32_thread.h"
#include "host/win_error.h"
#include "plat/precise_timer.h"
#include "plat/time.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

// Names of events, mutexes and semaphores; guarded by wait_mu. Entries are never removed.
std::map<std::string, std::weak_ptr<KObj>> g_named;

bool kobj_ready(const KObj& o, u32 tid) {
  switch (o.type) {
    case KObj::Type::Event:
    case KObj::Type::Thread:
      return o.signalled.load() & 1;
    case KObj::Type::Mutex: {
      u32 owner = o.owner.load();
      return owner == 0 || owner == tid;
    }
    case KObj::Type::Semaphore:
      return o.sem_count.load() > 0;
    default:
      return false;
  }
}

// One test of the wait condition under wait_mu: the index to return when the wait is satisfied.
std::optional<u32> try_take(const std::vector<std::shared_ptr<KObj>>& objs, bool wait_all, u32 tid) {
  if (wait_all) {
    for (auto& o : objs)
      if (!kobj_ready(*o, tid)) return std::nullopt;
    for (auto& o : objs) kobj_try_acquire(*o, tid);  // an object listed twice may be gone at its second turn
    return 0;
  }
  for (size_t i = 0; i < objs.size(); ++i)
    if (kobj_try_acquire(*objs[i], tid)) return u32(i);
  return std::nullopt;
}

const char* kind_text(KObj::Type type) {
  switch (type) {
    case KObj::Type::Event:
      return "ev";
    case KObj::Type::Mutex:
      return "mx";
    case KObj::Type::Semaphore:
      return "sem";
    default:
      return "?";
  }
}

void append_number(std::string& d, u32 v, int base) {
  char buf[10];
  d.append(buf, std::to_chars(buf, buf + sizeof buf, v, base).ptr);
}

// "ANY 104(ev) 108(mx)[owner=1004] timed": the kind of wait, each handle in hex with its kind (and a
// mutex's owner), and whether it has a time-out.
std::string describe_wait(const std::vector<u32>& handles, const std::vector<std::shared_ptr<KObj>>& objs,
                          bool wait_all, u32 timeout_ms) {
  std::string d = wait_all ? "ALL" : "ANY";
  for (size_t i = 0; i < objs.size(); ++i) {
    d += ' ';
    append_number(d, handles[i], 16);
    d += '(';
    d += kind_text(objs[i]->type);
    d += ')';
    if (objs[i]->type == KObj::Type::Mutex) {
      d += "[owner=";
      append_number(d, objs[i]->owner.load(), 10);
      d += ']';
    }
  }
  d += timeout_ms == kInfinite ? " inf" : " timed";
  return d;
}

// Registration of one waiting thread for the span of a wait: the wait description and one entry per
// listed object. The destructor undoes both, on every way out; the caller holds wait_mu throughout.
class Dec {
 public:
  Dec(Host& h, u32 tid, const std::vector<std::shared_ptr<KObj>>& objs, Host::Waiter& w)
      : h_(h), tid_(tid), objs_(objs), w_(w) {}
  ~Dec() {
    h_.wait_desc.erase(tid_);
    for (size_t i = 0; i < registered_; ++i) {
      h_.wait_del(objs_[i].get(), &w_);
      objs_[i]->waiter_count.fetch_sub(1);
    }
  }
  Dec(const Dec&) = delete;
  Dec& operator=(const Dec&) = delete;

  void describe(std::string text) { h_.wait_desc[tid_] = std::move(text); }
  void register_all() {
    for (auto& o : objs_) {
      h_.waiters[o.get()].push_back(&w_);
      ++registered_;
      o->waiter_count.fetch_add(1);
    }
  }

 private:
  Host& h_;
  u32 tid_;
  const std::vector<std::shared_ptr<KObj>>& objs_;
  Host::Waiter& w_;
  size_t registered_ = 0;
};

std::chrono::steady_clock::time_point steady_at(u64 ns) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

bool kobj_try_acquire(KObj& o, u32 tid) {
  if (!kobj_ready(o, tid)) return false;
  switch (o.type) {
    case KObj::Type::Event:
      if (!o.manual_reset) o.signalled.store(0);
      break;
    case KObj::Type::Mutex:
      o.owner.store(tid);
      ++o.recursion;
      break;
    case KObj::Type::Semaphore:
      o.sem_count.fetch_sub(1);
      break;
    default:
      break;
  }
  return true;
}

void Host::wait_del(const void* key, Waiter* w) {
  auto it = waiters.find(key);
  if (it == waiters.end()) return;
  std::erase(it->second, w);
  if (it->second.empty()) waiters.erase(it);
}

u32 wait_objects(cpu::Thread& t, const std::vector<u32>& handles, bool wait_all, u32 timeout_ms) {
  Host& h = *g_host;
  u32 tid = t.tid();
  std::vector<std::shared_ptr<KObj>> objs;  // held until the wait returns, so a CloseHandle cannot end it
  objs.reserve(handles.size());
  for (u32 v : handles) {
    auto o = h.get(v);
    if (!o) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return kWaitFailed;
    }
    objs.push_back(std::move(o));
  }
  bool infinite = timeout_ms == kInfinite;
  if (objs.empty() && !wait_all && infinite) {  // nothing could ever end this wait
    set_last_error(t, ERROR_INVALID_PARAMETER);
    return kWaitFailed;
  }
  u64 deadline = 0;
  if (!infinite) {
    auto us = u64(double(u64(timeout_ms) * 1000) / g_time_scale);
    deadline = plat::mono_ns() + us * 1000;
  }

  std::string description = describe_wait(handles, objs, wait_all, timeout_ms);  // formatted outside the lock

  std::unique_lock lk(h.wait_mu);
  Host::Waiter w;
  Dec reg(h, tid, objs, w);
  reg.describe(std::move(description));
  // Registering (a seq_cst increment of each waiter count) before testing the objects pairs with
  // do_signal's store of the new state before its load of the waiter count: a store followed by a load
  // of another location (Dekker's pattern), which even on x86 needs sequentially consistent operations
  // on both sides, not release/acquire. Either the signaller sees this waiter, or this test sees the state.
  reg.register_all();
  for (;;) {
    if (auto r = try_take(objs, wait_all, tid)) return *r;
    if (timeout_ms == 0) return kWaitTimeout;
    if (infinite) {
      w.cv.wait(lk);
      continue;
    }
    plat::PreciseTimer precise;
    bool notified = w.cv.wait_until(lk, steady_at(deadline)) == std::cv_status::no_timeout;
    if (notified || plat::mono_ns() < deadline) continue;
    if (auto r = try_take(objs, wait_all, tid)) return *r;
    return kWaitTimeout;
  }
}

void notify_waiters(const void* key) {
  auto it = g_host->waiters.find(key);
  if (it == g_host->waiters.end()) return;
  for (Host::Waiter* w : it->second) w->cv.notify_one();
}

bool do_signal(cpu::Thread& t, KObj& o, i32 n, i32* prev) {
  switch (o.type) {
    case KObj::Type::Semaphore: {
      i32 c = o.sem_count.load();
      for (;;) {
        if (prev) *prev = c;
        if (i64(c) + n > o.sem_max) {
          set_last_error(t, ERROR_TOO_MANY_POSTS);
          return false;
        }
        if (o.sem_count.compare_exchange_weak(c, i32(u32(c) + u32(n)))) break;
      }
      break;
    }
    case KObj::Type::Mutex:
      if (o.owner.load() != t.tid()) {
        set_last_error(t, ERROR_NOT_OWNER);
        return false;
      }
      if (--o.recursion > 0) return true;
      o.owner.store(0);
      break;
    case KObj::Type::Event:
      o.signalled.store(1);
      break;
    default:
      return false;
  }
  if (o.waiter_count.load() == 0) return true;  // see wait_objects on why this load cannot pass the store
  std::lock_guard lk(g_host->wait_mu);
  notify_waiters(&o);
  return true;
}

void signal_event(KObj& event) {
  std::lock_guard lk(g_host->wait_mu);
  event.signalled.store(1);
  notify_waiters(&event);
}

namespace {

std::shared_ptr<KObj> find_named_locked(const std::string& name, KObj::Type type) {
  auto it = g_named.find(name);
  if (it == g_named.end()) return {};
  auto obj = it->second.lock();
  if (!obj || obj->type != type) return {};
  return obj;
}

}  // namespace

std::shared_ptr<KObj> find_named(const std::string& name, KObj::Type type) {
  if (name.empty()) return {};
  std::lock_guard lk(g_host->wait_mu);
  return find_named_locked(name, type);
}

namespace {

// The creators' common part: the existing object of that name and kind (last error 183), else a new one
// made by `init` and registered under the name, replacing an entry of another kind (last error 0). The
// look-up and the registration are one hold of wait_mu, so two threads creating the same new name get the
// same object.
template <class Init>
u32 create_object(cpu::Thread& t, KObj::Type type, const std::string& name, Init init) {
  std::shared_ptr<KObj> obj;
  bool existed = false;
  {
    std::unique_lock<std::mutex> lk;
    if (!name.empty()) {
      lk = std::unique_lock(g_host->wait_mu);
      obj = find_named_locked(name, type);
      existed = obj != nullptr;
    }
    if (!obj) {
      obj = std::make_shared<KObj>();
      obj->type = type;
      init(*obj);
      if (!name.empty()) g_named[name] = obj;
    }
  }
  set_last_error(t, existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return g_host->new_handle(std::move(obj));
}

std::string wide_name(u32 p) { return u16_to_utf8(w2s(p)); }

u32 create_event(cpu::Thread& t, u32 manual, u32 initial, const std::string& name) {
  return create_object(t, KObj::Type::Event, name, [&](KObj& o) {
    o.manual_reset = manual != 0;
    o.signalled.store(initial != 0);
  });
}

u32 create_mutex(cpu::Thread& t, u32 initial_owner, const std::string& name) {
  u32 tid = t.tid();
  return create_object(t, KObj::Type::Mutex, name, [&](KObj& o) {
    if (!initial_owner) return;
    o.owner.store(tid);
    o.recursion = 1;
  });
}

u32 create_semaphore(cpu::Thread& t, u32 initial, u32 maximum, const std::string& name) {
  return create_object(t, KObj::Type::Semaphore, name, [&](KObj& o) {
    o.sem_count.store(i32(initial));
    o.sem_max = i32(maximum);
  });
}

u32 open_named(cpu::Thread& t, KObj::Type type, u32 name) {
  auto obj = find_named(a2s(name), type);
  if (!obj) {
    set_last_error(t, ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return g_host->new_handle(std::move(obj));
}

// SetEvent, ReleaseMutex and ReleaseSemaphore: `do_signal` on an object of the one kind they accept.
u32 signal_kind(cpu::Thread& t, u32 handle, KObj::Type type, i32 n, i32* prev) {
  auto obj = g_host->get(handle);
  if (!obj || obj->type != type) {
    set_last_error(t, ERROR_INVALID_HANDLE);
    return 0;
  }
  return do_signal(t, *obj, n, prev);
}

u32 wait_multiple(cpu::Thread& t, u32 count, u32 handles_at, u32 wait_all, u32 timeout_ms) {
  if (u64(handles_at) + 4 * u64(count) > (u64(1) << 32)) {  // the array would run past the guest space
    set_last_error(t, ERROR_INVALID_PARAMETER);
    return kWaitFailed;
  }
  std::vector<u32> handles(count);
  for (u32 i = 0; i < count; ++i) handles[i] = recomp::ld32(t.ctx, handles_at + 4 * i);
  return wait_objects(t, handles, wait_all != 0, timeout_ms);
}

}  // namespace

void init_k32_sync() {
  const char* k32 = "kernel32.dll";
  using cpu::Thread;
  using uint = unsigned;
  def(k32, "CreateEventA", [](Thread& t, uint, uint manual, uint initial, uint name) {
    return create_event(t, manual, initial, a2s(name));
  });
  def(k32, "CreateEventW", [](Thread& t, uint, uint manual, uint initial, uint name) {
    return create_event(t, manual, initial, wide_name(name));
  });
  def(k32, "OpenEventA",
      [](Thread& t, uint, uint, uint name) { return open_named(t, KObj::Type::Event, name); });
  def(k32, "SetEvent",
      [](Thread& t, uint h) { return signal_kind(t, h, KObj::Type::Event, 1, nullptr); });
  def(k32, "ResetEvent", [](Thread& t, uint h) -> uint {
    auto obj = g_host->get(h);
    if (!obj) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0;
    }
    obj->signalled.store(0);
    return 1;
  });
  def(k32, "PulseEvent", [](Thread& t, uint h) -> uint {
    auto obj = g_host->get(h);
    if (!obj) return 0;
    do_signal(t, *obj, 1, nullptr);
    obj->signalled.store(0);
    return 1;
  });
  def(k32, "CreateMutexA", [](Thread& t, uint, uint owned, uint name) {
    return create_mutex(t, owned, a2s(name));
  });
  def(k32, "CreateMutexW", [](Thread& t, uint, uint owned, uint name) {
    return create_mutex(t, owned, wide_name(name));
  });
  def(k32, "OpenMutexA",
      [](Thread& t, uint, uint, uint name) { return open_named(t, KObj::Type::Mutex, name); });
  def(k32, "ReleaseMutex",
      [](Thread& t, uint h) { return signal_kind(t, h, KObj::Type::Mutex, 1, nullptr); });
  def(k32, "CreateSemaphoreA", [](Thread& t, uint, uint initial, uint maximum, uint name) {
    return create_semaphore(t, initial, maximum, a2s(name));
  });
  def(k32, "CreateSemaphoreW", [](Thread& t, uint, uint initial, uint maximum, uint name) {
    return create_semaphore(t, initial, maximum, wide_name(name));
  });
  def(k32, "ReleaseSemaphore", [](Thread& t, uint h, uint n, uint prev_at) -> uint {
    auto obj = g_host->get(h);
    if (!obj || obj->type != KObj::Type::Semaphore) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0;
    }
    i32 prev = 0;
    bool ok = do_signal(t, *obj, i32(n), &prev);
    if (prev_at) recomp::st32(t.ctx, prev_at, u32(prev));
    return ok;
  });
  def(k32, "WaitForSingleObject", [](Thread& t, uint h, uint ms) { return wait_objects(t, {h}, false, ms); });
  def(k32, "WaitForSingleObjectEx",
      [](Thread& t, uint h, uint ms, uint) { return wait_objects(t, {h}, false, ms); });
  def(k32, "WaitForMultipleObjects", [](Thread& t, uint n, uint at, uint all, uint ms) {
    return wait_multiple(t, n, at, all, ms);
  });
  def(k32, "WaitForMultipleObjectsEx", [](Thread& t, uint n, uint at, uint all, uint ms, uint) {
    return wait_multiple(t, n, at, all, ms);
  });
  def(k32, "SignalObjectAndWait", [](Thread& t, uint to_signal, uint to_wait, uint ms, uint) {
    auto obj = g_host->get(to_signal);
    if (!obj) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return kWaitFailed;
    }
    do_signal(t, *obj, 1, nullptr);
    return wait_objects(t, {to_wait}, false, ms);
  });
  def(k32, "CloseHandle", [](Thread& t, uint h) -> uint {
    if (g_host->close(h)) return 1;
    set_last_error(t, ERROR_INVALID_HANDLE);
    return 0;
  });
  def(k32, "DuplicateHandle", [](Thread& t, uint, uint src, uint, uint target_at, uint, uint, uint) -> uint {
    u32 dup;
    if (auto obj = g_host->get(src)) {
      if (!target_at) return 1;
      dup = g_host->new_handle(std::move(obj));
    } else if (src == 0xFFFFFFFE || src == 0xFFFFFFFF) {  // current thread / process pseudo handles
      dup = src;
    } else {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0;
    }
    if (target_at) recomp::st32(t.ctx, target_at, dup);
    return 1;
  });
  def(k32, "SetHandleInformation", [](Thread&, uint, uint, uint) -> uint { return 1; });
  def(k32, "GetHandleInformation", [](Thread& t, uint, uint flags_at) -> uint {
    if (flags_at) recomp::st32(t.ctx, flags_at, 0);
    return 1;
  });
  register_critical_sections();
  register_raw_stubs();
  register_thread_functions();
}

}  // namespace qelt::host
