#include "host/seh.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>

#include "cpu/machine.h"
#include "host/core.h"
#include "host/d3d9_services.h"
#include "host/def.h"
#include "recomp/fault_path.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

using cpu::Result;
using cpu::Thread;
namespace er = exception_record;
namespace cx = context;

constexpr u32 kChainEnd = 0xFFFFFFFF;
constexpr u32 kMaxHandlers = 256;

// Guest stack placement below C, the thread's ESP rounded down to 16, for a dispatch and for RtlUnwind.
constexpr u32 kDispatchRecord = 4240;
constexpr u32 kDispatchContext = 4960;
constexpr u32 kDispatchEsp = 5216;
constexpr u32 kDispatcherContext = 80;   // from the record
constexpr u32 kExceptionPointers = 96;   // from the record
constexpr u32 kDispatcherRecord = 104;   // from the record
constexpr u32 kUnwindRecord = 2844;
constexpr u32 kUnwindContext = 2764;
constexpr u32 kUnwindDispatcherContext = 2048;
constexpr u32 kUnwindEsp = 3020;

// The game executable's code range as the stack scans of the report and the dump see it.
constexpr u32 kExeCodeStart = 0x1000;
constexpr u32 kExeCodeEnd = 0xA52000;

// The handler and filter calls now running on this host thread, innermost first, each with the establisher
// frame it was called for (kFilterFrame for the filter). A fault or raise inside one of them is a nested
// dispatch. It walks the chain from the head like any other, since a catch block runs inside the handler call
// of the frame that catches and a rethrow from it must reach the frames above; but it skips the records whose
// handler call is running, as calling one again would recurse, and a fault inside the filter never calls
// the filter again.
struct ActiveCall {
  u32 frame;
  const ActiveCall* outer;
};
thread_local const ActiveCall* t_active_calls = nullptr;
constexpr u32 kFilterFrame = 0;  // no registration record lies at 0

bool call_active(u32 frame) {
  for (const ActiveCall* a = t_active_calls; a; a = a->outer)
    if (a->frame == frame) return true;
  return false;
}

// Handler of the dispatcher's own registration record; it stands for no guest code: a dispatch passes over
// such a record and RtlUnwind only unlinks it.
constexpr u32 kDispatcherHandler = Thread::sentinel();

u32 ld32(Thread& t, u32 a) { return recomp::ld32(t.ctx, a); }
void st32(Thread& t, u32 a, u32 v) { recomp::st32(t.ctx, a, v); }
u32 chain_head(Thread& t) { return ld32(t, t.teb + cpu::teb::kExceptionList); }
void set_chain_head(Thread& t, u32 r) { st32(t, t.teb + cpu::teb::kExceptionList, r); }

void zero_guest(Thread& t, u32 a, u32 n) { std::memset(t.ctx->mem + a, 0, n); }

[[gnu::format(printf, 2, 3)]] void appendf(std::string& s, const char* fmt, ...) {
  char piece[64];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(piece, sizeof piece, fmt, args);
  va_end(args);
  if (n > 0) s.append(piece, std::min(size_t(n), sizeof piece - 1));
}

// A handler left the dispatch: it unwound the guest stack past it or ended the thread.
bool left(const Thread& t) { return t.unwound || t.exit_requested; }

// Calls a guest handler for establisher frame `frame`, or the filter, as an active call of this thread.
Result call_handler(Thread& t, u32 frame, u32 fn, std::initializer_list<u32> args) {
  struct Active : ActiveCall {
    explicit Active(u32 f) : ActiveCall{f, t_active_calls} { t_active_calls = this; }
    ~Active() { t_active_calls = outer; }
  } active(frame);
  return t.call_n(fn, args.begin(), args.size());
}

// Writes a zeroed EXCEPTION_RECORD with code, flags and address.
void make_record(Thread& t, u32 record, u32 code, u32 flags, u32 address) {
  zero_guest(t, record, er::kSize);
  st32(t, record + er::kCode, code);
  st32(t, record + er::kFlags, flags);
  st32(t, record + er::kAddress, address);
}

// The end of an exception that nothing handled.
[[noreturn]] void unhandled(Thread& t, u32 record, u32 context) {
  crash_report(t, record, context);
  std::fflush(stderr);
  terminate_process(1);
}

u32 code_of_kind(u32 kind) {
  switch (kind) {
    case 1: return recomp::status_access_violation;
    case 2: return recomp::status_breakpoint;
    case 3: return recomp::status_integer_divide_by_zero;
    case 4: return kStatusIllegalInstruction;
    default: return 0;
  }
}

// The machine's fault handler: a fault of guest code becomes an exception on the guest stack.
bool on_guest_fault(Thread& t, const Result& r) {
  const u32 code = code_of_kind(r.kind);
  if (code == 0) return false;
  recomp::Ctx* c = t.ctx;
  if (g_host->config.verbosity > 0)
    logf("[seh] fault kind=%d eip=%08x addr=%08x write=%d esp=%08x eax=%08x code=%02x %02x %02x %02x", int(r.kind),
         r.eip, r.addr, int(r.write), c->esp, c->eax, recomp::ld8(c, r.eip), recomp::ld8(c, r.eip + 1),
         recomp::ld8(c, r.eip + 2), recomp::ld8(c, r.eip + 3));
  const u32 top = c->esp & ~15u;
  const u32 record = top - kDispatchRecord;
  const u32 ctx = top - kDispatchContext;
  make_record(t, record, code, 0, r.eip);
  if (code == recomp::status_access_violation) {
    st32(t, record + er::kNumberParameters, 2);
    st32(t, record + er::kInformation, r.write ? 1 : 0);
    st32(t, record + er::kInformation + 4, r.addr);
  }
  ctx_from_regs(t, ctx, r.eip, c->esp);
  c->esp = top - kDispatchEsp;
  const bool nested = t_active_calls != nullptr;
  const bool handled = dispatch_exception(t, record, ctx);
  if (left(t)) return true;
  if (!handled) {
    if (nested) return false;  // the running call ends with the fault; its caller reports it
    unhandled(t, record, ctx);
  }
  c->edi = ld32(t, ctx + cx::kEdi);
  c->esi = ld32(t, ctx + cx::kEsi);
  c->ebx = ld32(t, ctx + cx::kEbx);
  c->edx = ld32(t, ctx + cx::kEdx);
  c->ecx = ld32(t, ctx + cx::kEcx);
  c->eax = ld32(t, ctx + cx::kEax);
  c->ebp = ld32(t, ctx + cx::kEbp);
  t.eip = ld32(t, ctx + cx::kEip);
  c->eflags = ld32(t, ctx + cx::kEFlags);
  c->esp = ld32(t, ctx + cx::kEsp);
  return true;
}

u32 raise_exception(Thread& t, u32 code, u32 flags, u32 count, u32 arguments) {
  if (code == kSetThreadNameException) return 0;
  recomp::Ctx* c = t.ctx;
  const u32 esp = c->esp;
  const u32 top = esp & ~15u;
  const u32 record = top - kDispatchRecord;
  const u32 ctx = top - kDispatchContext;
  const u32 ret = ld32(t, esp);
  make_record(t, record, code, flags, ret);
  const u32 n = std::min(count, er::kMaxParameters);
  st32(t, record + er::kNumberParameters, n);
  for (u32 i = 0; i < n; i++) st32(t, record + er::kInformation + 4 * i, ld32(t, arguments + 4 * i));
  ctx_from_regs(t, ctx, ret, esp + 4 + 16);  // the caller's ESP after the stdcall return
  c->esp = top - kDispatchEsp;
  const bool handled = dispatch_exception(t, record, ctx);
  if (left(t)) return 0;
  c->esp = esp;
  if (!handled) unhandled(t, record, ctx);
  return 0;
}

u32 rtl_unwind(Thread& t, u32 target_frame, u32 target_ip, u32 record, u32 return_value) {
  recomp::Ctx* c = t.ctx;
  const u32 esp = c->esp;
  const u32 top = esp & ~15u;
  if (record == 0) {
    record = top - kUnwindRecord;
    make_record(t, record, kStatusUnwind, 0, 0);
  }
  st32(t, record + er::kFlags, ld32(t, record + er::kFlags) | kExceptionUnwinding);
  const u32 ctx = top - kUnwindContext;
  ctx_from_regs(t, ctx, 0, esp);
  c->esp = top - kUnwindEsp;
  for (u32 n = 0; n < kMaxHandlers; n++) {
    const u32 r = chain_head(t);
    if (r == target_frame || r == 0 || r == kChainEnd) break;
    const u32 handler = ld32(t, r + 4);
    if (handler != kDispatcherHandler) {
      call_handler(t, r, handler, {record, r, ctx, top - kUnwindDispatcherContext});
      if (left(t)) return 0;
    }
    set_chain_head(t, ld32(t, r));
  }
  c->esp = esp;
  st32(t, record + er::kFlags, ld32(t, record + er::kFlags) & ~kExceptionUnwinding);
  if (target_ip == 0) return 0;
  st32(t, esp, target_ip);
  return return_value;
}

// " (module+offset)" text parts of a guest address.
struct Place {
  const char* name;
  u32 offset;
};
Place place_of(u32 addr) {
  const cpu::Module* m = g_host->module_at(addr);
  return m ? Place{m->name.c_str(), addr - m->base} : Place{"?", 0};
}

// The labels of the thread's newest host calls, newest first, each after a space.
std::string recent_calls(const Thread& t, u32 max) {
  const u32 count = t.recent_count.load(std::memory_order_relaxed);
  const u32 n = std::min({count, max, Thread::kRecent});
  std::string out;
  std::lock_guard lock(g_host->mu);
  for (u32 i = 0; i < n; i++) {
    const u32 index = t.recent[(count - 1 - i) % Thread::kRecent].load(std::memory_order_relaxed);
    out += ' ';
    out += index < g_host->imports.size() ? g_host->imports[index].label : std::string("?");
  }
  return out;
}

bool in_exe_code(const cpu::Module* exe, u32 v) {
  return exe && v > exe->base + kExeCodeStart && v < exe->base + kExeCodeEnd;
}

}  // namespace

void ctx_from_regs(Thread& t, u32 ctx, u32 eip, u32 esp) {
  recomp::Ctx* c = t.ctx;
  zero_guest(t, ctx, cx::kSize);
  const std::pair<u32, u32> fields[] = {
      {cx::kFlags, cx::kFlagsValue}, {cx::kSegGs, 0},      {cx::kSegFs, 0x3B},    {cx::kSegEs, 0x23},
      {cx::kSegDs, 0x23},            {cx::kEdi, c->edi},   {cx::kEsi, c->esi},    {cx::kEbx, c->ebx},
      {cx::kEdx, c->edx},            {cx::kEcx, c->ecx},   {cx::kEax, c->eax},    {cx::kEbp, c->ebp},
      {cx::kEip, eip},               {cx::kSegCs, 0x1B},   {cx::kEFlags, c->eflags}, {cx::kEsp, esp},
      {cx::kSegSs, 0x23},
  };
  for (auto [offset, value] : fields) st32(t, ctx + offset, value);
}

bool dispatch_exception(Thread& t, u32 record, u32 ctx) {
  auto on_stack = [&](u32 r) { return r != 0 && r != kChainEnd && r >= t.stack_base && r < t.stack_top; };
  // While a handler runs, the chain head is a record of the dispatcher's own: the C++ runtime, catching,
  // links the head it finds to the frame it unwound to, and the frame's own record would then point at itself.
  const u32 own = record + kDispatcherRecord;
  // A skipped record counts toward the bound too, so that a chain looping through skipped records ends.
  u32 r = chain_head(t);
  for (u32 n = 0; on_stack(r) && n < kMaxHandlers; n++, r = ld32(t, r)) {
    const u32 handler = ld32(t, r + 4);
    if (handler == kDispatcherHandler || call_active(r)) continue;
    st32(t, own, chain_head(t));
    st32(t, own + 4, kDispatcherHandler);
    set_chain_head(t, own);
    const Result res = call_handler(t, r, handler, {record, r, ctx, record + kDispatcherContext});
    if (left(t)) return true;
    if (chain_head(t) == own) set_chain_head(t, ld32(t, own));
    if (res.kind != 0) {
      logf("[host] exception handler %08x itself faulted (kind=%d eip=%08x)", handler, int(res.kind), res.eip);
      return false;
    }
    if (res.value == kExceptionContinueExecution) return true;
  }
  const u32 filter = g_host->unhandled_filter;
  if (filter == 0 || call_active(kFilterFrame)) return false;
  const u32 pointers = record + kExceptionPointers;
  st32(t, pointers, record);
  st32(t, pointers + 4, ctx);
  const Result res = call_handler(t, kFilterFrame, filter, {pointers});
  return left(t) || (res.kind == 0 && res.value == kFilterContinueExecution);
}

void crash_report(Thread& t, u32 record, u32 ctx) {
  const double seconds = double(qpc_now()) / 1e7 - g_host->start_time;
  logf("[host] crash in guest thread tid=%u after %.1fs (presents=%llu)", t.tid(), seconds,
       static_cast<unsigned long long>(d3d9_frame_count()));
  const u32 address = ld32(t, record + er::kAddress);
  const Place at = place_of(address);
  logf("[host] UNHANDLED EXCEPTION code=%08x at %08x (%s+%x) params: %08x %08x", ld32(t, record + er::kCode),
       address, at.name, at.offset, ld32(t, record + er::kInformation), ld32(t, record + er::kInformation + 4));
  const u32 esp = ld32(t, ctx + cx::kEsp);
  logf("  eax=%08x ecx=%08x edx=%08x ebx=%08x esp=%08x ebp=%08x esi=%08x edi=%08x", ld32(t, ctx + cx::kEax),
       ld32(t, ctx + cx::kEcx), ld32(t, ctx + cx::kEdx), ld32(t, ctx + cx::kEbx), esp, ld32(t, ctx + cx::kEbp),
       ld32(t, ctx + cx::kEsi), ld32(t, ctx + cx::kEdi));
  std::string words;
  for (u32 i = 0; i < 12; i++) appendf(words, " %08x", ld32(t, esp + 4 * i));
  logf("  stack:%s", words.c_str());
  std::string bytes;
  for (u32 i = 0; i < 16; i++) appendf(bytes, " %02x", recomp::ld8(t.ctx, address + i));
  logf("  code @eip:%s", bytes.c_str());
  std::string chain;
  u32 r = chain_head(t);
  for (u32 i = 0; i < 8 && r != kChainEnd; i++, r = ld32(t, r)) appendf(chain, " %08x", r);
  logf("  seh chain:%s", chain.c_str());
  logf("  recent imports (newest first):%s", recent_calls(t, 12).c_str());
  const cpu::Module* exe = g_host->find_module("qelt.exe");
  u32 lines = 0;
  for (u64 a = esp; exe && a < t.stack_top && a < u64(esp) + 8192 && lines < 12; a += 4) {
    const u32 v = ld32(t, u32(a));
    if (!in_exe_code(exe, v)) continue;
    logf("  ret? %08x qelt.exe+%x", v, v - exe->base);
    lines++;
  }
}

void Host::dump_threads() {
  std::lock_guard lock(threads_mu);
  const cpu::Module* exe = find_module("qelt.exe");
  for (Thread* t : threads) {
    const u32 tid = t->tid();
    const u32 esp = std::atomic_ref<u32>(t->ctx->esp).load(std::memory_order_relaxed);
    std::string trace;
    u32 found = 0;
    for (u64 a = esp; a < t->stack_top && a < u64(esp) + 0x4000 && found < 14; a += 4) {
      const u32 v = ld32(*t, u32(a));
      if (!in_exe_code(exe, v) || recomp::ld8(t->ctx, v - 5) != 0xE8) continue;
      appendf(trace, " %x", v - exe->base);
      found++;
    }
    logf("[thread tid=%u] backtrace(qelt.exe+):%s", tid, trace.c_str());
    std::string waiting;
    bool waits = false;
    {
      std::lock_guard wait_lock(wait_mu);
      if (auto it = wait_desc.find(tid); it != wait_desc.end()) {
        waiting = it->second;
        waits = true;
      }
    }
    if (waits) logf("[thread tid=%u] WAITING %s", tid, waiting.c_str());
    const u32 eip = std::atomic_ref<u32>(t->eip).load(std::memory_order_relaxed);
    const Place at = place_of(eip);
    logf("[thread tid=%u] eip=%08x (%s+%x) esp=%08x recent:%s", tid, eip, at.name, at.offset, esp,
         recent_calls(*t, 8).c_str());
  }
}

void init_seh() {
  g_host->fault_handler = on_guest_fault;
  def("kernel32.dll", "SetUnhandledExceptionFilter", [](Thread&, unsigned filter) {
    const u32 previous = g_host->unhandled_filter;
    g_host->unhandled_filter = filter;
    return previous;
  });
  def("kernel32.dll", "UnhandledExceptionFilter", [](Thread&, unsigned) { return 0u; });
  def("kernel32.dll", "RaiseException", raise_exception);
  def("kernel32.dll", "RtlUnwind", rtl_unwind);
  recomp::fault_base.store(reinterpret_cast<uintptr_t>(g_host->base));
  recomp::install_fault_signals();
}

}  // namespace qelt::host
