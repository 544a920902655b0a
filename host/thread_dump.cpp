// The thread dump: for every live guest thread, the candidate return addresses into the game, what it waits
// for, where its current run began and its latest host calls.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "cpu/thread.h"
#include "host/core.h"

namespace qelt::host {
namespace {

constexpr u32 kGameCodeStart = 0x1000;  // the game's code lies in (base + start, base + end)
constexpr u32 kGameCodeEnd = 0xA52000;
constexpr u32 kScanBytes = 0x4000;
constexpr int kBacktraceEntries = 14;
constexpr u32 kRecentShown = 8;

u32 peek32(const u8* mem, u32 a) {
  u32 v;
  std::memcpy(&v, mem + a, 4);
  return v;
}

// The newest `limit` host-function labels of t's ring, newest first, each after a space.
std::string recent_calls(Host& h, cpu::Thread& t, u32 limit) {
  const u32 count = t.recent_count.load(std::memory_order_relaxed);
  std::string out;
  std::lock_guard lock(h.mu);
  for (u32 i = 0; i < limit && i < count && i < cpu::Thread::kRecent; ++i) {
    const u32 index = t.recent[(count - 1 - i) % cpu::Thread::kRecent].load(std::memory_order_relaxed);
    out += " " + (index < h.imports.size() ? h.imports[index].label : std::string("?"));
  }
  return out;
}

}  // namespace

void Host::dump_threads() {
  std::lock_guard lock(threads_mu);
  const cpu::Module* game = find_module("qelt.exe");
  for (cpu::Thread* t : threads) {
    const u32 tid = t->tid();
    const u32 esp = std::atomic_ref<u32>(t->ctx->esp).load(std::memory_order_relaxed);
    std::string trace;
    int found = 0;
    for (u64 a = esp; game && a + 4 <= t->stack_top && a < u64(esp) + kScanBytes && found < kBacktraceEntries;
         a += 4) {
      const u32 v = peek32(base, u32(a));
      if (v > game->base + kGameCodeStart && v < game->base + kGameCodeEnd && base[v - 5] == 0xE8) {
        char entry[16];
        std::snprintf(entry, sizeof entry, " %x", v - game->base);
        trace += entry;
        ++found;
      }
    }
    logf("[thread tid=%u] backtrace(qelt.exe+):%s", tid, trace.c_str());
    {
      std::lock_guard wait_lock(wait_mu);
      if (auto it = wait_desc.find(tid); it != wait_desc.end())
        logf("[thread tid=%u] WAITING %s", tid, it->second.c_str());
    }
    const u32 eip = std::atomic_ref<u32>(t->eip).load(std::memory_order_relaxed);
    const cpu::Module* m = module_at(eip);
    logf("[thread tid=%u] eip=%08x (%s+%x) esp=%08x recent:%s", tid, eip, m ? m->name.c_str() : "?",
         m ? eip - m->base : 0, esp, recent_calls(*this, *t, kRecentShown).c_str());
  }
}

}  // namespace qelt::host
