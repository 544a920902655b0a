#include "host/kernel32/k32_cs.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/kernel32/k32_sync.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

// Threads blocked in enter_critical_section over all sections; a final Leave takes wait_mu only while it
// is not 0.
std::atomic<u32> cs_waiters{0};

// The OwningThread field: read, taken and cleared only with sequentially consistent atomics. Windows keeps
// the record 4-byte aligned.
std::atomic_ref<u32> owner_of(cpu::Thread& t, u32 section) {
  return std::atomic_ref<u32>(*reinterpret_cast<u32*>(t.mem + u64(section) + cs::kOwningThread));
}

// The key blocked threads register under: the host address of the section's OwningThread field, which no
// kernel object (a host heap address) can have.
const void* waiter_key(cpu::Thread& t, u32 section) { return t.mem + u64(section) + cs::kOwningThread; }

// RecursionCount: written only by the owner, so plain updates suffice.
void add_recursion(cpu::Thread& t, u32 section, i32 delta) {
  u32 at = section + cs::kRecursionCount;
  recomp::st32(t.ctx, at, recomp::ld32(t.ctx, at) + u32(delta));
}

bool take(std::atomic_ref<u32> owner, u32 tid) {
  u32 o = owner.load();
  return o == tid || (o == 0 && owner.compare_exchange_strong(o, tid));
}

void initialize(cpu::Thread& t, u32 section) {
  std::memset(t.mem + u64(section), 0, cs::kSize);
  recomp::st32(t.ctx, section + cs::kLockCount, 0xFFFFFFFF);
}

}  // namespace

bool try_enter_critical_section(cpu::Thread& t, u32 section) {
  if (!take(owner_of(t, section), t.tid())) return false;
  add_recursion(t, section, 1);
  return true;
}

void enter_critical_section(cpu::Thread& t, u32 section) {
  if (try_enter_critical_section(t, section)) return;
  std::atomic_ref<u32> owner = owner_of(t, section);
  u32 tid = t.tid();
  const void* key = waiter_key(t, section);
  std::unique_lock lock(g_host->wait_mu);
  Host::Waiter w;
  g_host->waiters[key].push_back(&w);
  cs_waiters.fetch_add(1);
  // The count is raised before the owner is read again and wait_mu is held until the sleep releases it,
  // so a Leave either sees this waiter or is seen by it.
  while (!take(owner, tid)) w.cv.wait(lock);
  add_recursion(t, section, 1);
  cs_waiters.fetch_sub(1);
  g_host->wait_del(key, &w);
}

void leave_critical_section(cpu::Thread& t, u32 section) {
  u32 before = recomp::ld32(t.ctx, section + cs::kRecursionCount);
  recomp::st32(t.ctx, section + cs::kRecursionCount, before - 1);
  if (before != 1) return;
  owner_of(t, section).store(0);
  if (cs_waiters.load() == 0) return;
  std::lock_guard lock(g_host->wait_mu);
  notify_waiters(waiter_key(t, section));
}

u32 critical_section_waiters() { return cs_waiters.load(); }

const std::vector<RawStub>& raw_stubs() {
  static const std::vector<RawStub> stubs = {
      // mov ecx,[esp+4]; mov eax,[esp+8]; xchg [ecx],eax; ret 8
      {"InterlockedExchange", {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x44, 0x24, 0x08, 0x87, 0x01, 0xC2, 0x08, 0x00}},
      // mov ecx,[esp+4]; mov eax,[esp+8]; lock xadd [ecx],eax; ret 8
      {"InterlockedExchangeAdd",
       {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x44, 0x24, 0x08, 0xF0, 0x0F, 0xC1, 0x01, 0xC2, 0x08, 0x00}},
      // mov ecx,[esp+4]; mov eax,1; lock xadd [ecx],eax; inc eax; ret 4
      {"InterlockedIncrement",
       {0x8B, 0x4C, 0x24, 0x04, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xF0, 0x0F, 0xC1, 0x01, 0x40, 0xC2, 0x04, 0x00}},
      // mov ecx,[esp+4]; mov eax,-1; lock xadd [ecx],eax; dec eax; ret 4
      {"InterlockedDecrement",
       {0x8B, 0x4C, 0x24, 0x04, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0x0F, 0xC1, 0x01, 0x48, 0xC2, 0x04, 0x00}},
      // mov ecx,[esp+4]; mov edx,[esp+8]; mov eax,[esp+12]; lock cmpxchg [ecx],edx; ret 12
      {"InterlockedCompareExchange", {0x8B, 0x4C, 0x24, 0x04, 0x8B, 0x54, 0x24, 0x08, 0x8B, 0x44, 0x24, 0x0C, 0xF0,
                                      0x0F, 0xB1, 0x11, 0xC2, 0x0C, 0x00}},
      // mov eax,[esp+4]; mov ecx,fs:[0x2C]; mov eax,[ecx+eax*4]; mov dword fs:[0x34],0; ret 4
      {"TlsGetValue", {0x8B, 0x44, 0x24, 0x04, 0x64, 0x8B, 0x0D, 0x2C, 0x00, 0x00, 0x00, 0x8B, 0x04, 0x81,
                       0x64, 0xC7, 0x05, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x04, 0x00}},
      // mov eax,[esp+4]; mov ecx,fs:[0x2C]; mov edx,[esp+8]; mov [ecx+eax*4],edx; mov eax,1; ret 8
      {"TlsSetValue", {0x8B, 0x44, 0x24, 0x04, 0x64, 0x8B, 0x0D, 0x2C, 0x00, 0x00, 0x00, 0x8B, 0x54,
                       0x24, 0x08, 0x89, 0x14, 0x81, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x08, 0x00}},
      // mov eax,fs:[0x34]; ret
      {"GetLastError", {0x64, 0xA1, 0x34, 0x00, 0x00, 0x00, 0xC3}},
      // mov eax,[esp+4]; mov fs:[0x34],eax; ret 4
      {"SetLastError", {0x8B, 0x44, 0x24, 0x04, 0x64, 0xA3, 0x34, 0x00, 0x00, 0x00, 0xC2, 0x04, 0x00}},
      // mov eax,fs:[0x24]; ret
      {"GetCurrentThreadId", {0x64, 0xA1, 0x24, 0x00, 0x00, 0x00, 0xC3}},
      // mov eax,1000; ret
      {"GetCurrentProcessId", {0xB8, 0xE8, 0x03, 0x00, 0x00, 0xC3}},
      // mov eax,0xFFFFFFFE; ret (the current-thread pseudo handle)
      {"GetCurrentThread", {0xB8, 0xFE, 0xFF, 0xFF, 0xFF, 0xC3}},
      // mov eax,0xFFFFFFFF; ret (the current-process pseudo handle)
      {"GetCurrentProcess", {0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0xC3}},
  };
  return stubs;
}

void register_critical_sections() {
  const char* k32 = "kernel32.dll";
  using cpu::Thread;
  using uint = unsigned;
  def(k32, "InitializeCriticalSection", [](Thread& t, uint section) { initialize(t, section); });
  def(k32, "InitializeCriticalSectionAndSpinCount", [](Thread& t, uint section, uint) -> uint {
    initialize(t, section);
    return 1;
  });
  def(k32, "InitializeCriticalSectionEx", [](Thread& t, uint section, uint, uint) -> uint {
    initialize(t, section);
    return 1;
  });
  def(k32, "DeleteCriticalSection", [](Thread&, uint) {});
  def(k32, "SetCriticalSectionSpinCount", [](Thread&, uint, uint) -> uint { return 0; });
  def(k32, "EnterCriticalSection", [](Thread& t, uint section) { enter_critical_section(t, section); });
  def(k32, "TryEnterCriticalSection",
      [](Thread& t, uint section) -> uint { return try_enter_critical_section(t, section); });
  def(k32, "LeaveCriticalSection", [](Thread& t, uint section) { leave_critical_section(t, section); });
}

void register_raw_stubs() {
  for (const RawStub& stub : raw_stubs()) def_stub("kernel32.dll", stub.name, stub.bytes);
}

}  // namespace qelt::host
