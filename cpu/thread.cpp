/*
 * Sets up a guest thread's stack, TEB and registers, then runs translated code in a loop where
 * each function returns the next guest address, until the sentinel comes up. Addresses without
 * translated code go to the bridge, which calls host functions on a fast path and native twins or
 * constant-return stubs on a slow one. Thread exit and guest faults leave the loop as C++
 * exceptions and end in a Result; the machine's fault handler may repair a fault and resume.
 * Callbacks into the guest nest through call_n, which puts the caller's registers back after a
 * normal return.
 */
#include "cpu/thread.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "cpu/machine.h"
#include "recomp/guest_mem.h"

namespace qelt::cpu {

// The Thread now running on this host thread; rc_run saves and restores it around nested runs.
thread_local Thread* Thread::cur_ = nullptr;

namespace {

// Leaves translated code once the thread has been asked to exit.
struct ThreadExit {};

constexpr u32 kProcessId = 1000;

// Index 0 is the return address, so arguments count from 1.
u32 stack_arg(recomp::Ctx* c, u32 i) { return recomp::ld32(c, c->esp + 4 * i); }
u32 teb_field(recomp::Ctx* c, u32 off) { return recomp::ld32(c, c->fs_base + off); }

// Atomic read-modify-write of the u32 at a (misaligned operands included); returns the previous value.
template <class Op>
u32 rmw32(recomp::Ctx* c, u32 a, Op op) {
  // The operation can run several times under contention, so it must have no side effects.
  u32 old = recomp::ld32(c, a);
  while (!recomp::cas<u32>(c, a, old, op(old))) old = recomp::ld32(c, a);
  return old;
}

// Native twins of the raw kernel32 stubs; arguments at ESP + 4, + 8, + 12.
void interlocked_exchange(recomp::Ctx* c) {
  u32 v = stack_arg(c, 2);
  c->eax = rmw32(c, stack_arg(c, 1), [v](u32) { return v; });
}
void interlocked_exchange_add(recomp::Ctx* c) {
  u32 v = stack_arg(c, 2);
  c->eax = rmw32(c, stack_arg(c, 1), [v](u32 old) { return old + v; });
}
void interlocked_increment(recomp::Ctx* c) {
  // The helper returns the previous value while the guest expects the new one, hence the second +
  // 1.
  c->eax = rmw32(c, stack_arg(c, 1), [](u32 old) { return old + 1; }) + 1;
}
void interlocked_decrement(recomp::Ctx* c) {
  c->eax = rmw32(c, stack_arg(c, 1), [](u32 old) { return old - 1; }) - 1;
}
void interlocked_compare_exchange(recomp::Ctx* c) {
  u32 dst = stack_arg(c, 1), exchange = stack_arg(c, 2), comparand = stack_arg(c, 3);
  // A failed swap reads the word again, since eax must report either a value that differs from the
  // comparand or the one really replaced.
  for (;;) {
    u32 found = recomp::ld32(c, dst);
    if (found != comparand || recomp::cas<u32>(c, dst, comparand, exchange)) {
      c->eax = found;
      return;
    }
  }
}
void tls_get_value(recomp::Ctx* c) {
  c->ecx = teb_field(c, teb::kTlsPointer);
  c->eax = recomp::ld32(c, c->ecx + 4 * stack_arg(c, 1));
  // Clearing the last error lets the guest tell a stored 0 from a failure.
  recomp::st32(c, c->fs_base + teb::kLastError, 0);
}
void tls_set_value(recomp::Ctx* c) {
  c->ecx = teb_field(c, teb::kTlsPointer);
  c->edx = stack_arg(c, 2);
  recomp::st32(c, c->ecx + 4 * stack_arg(c, 1), c->edx);
  c->eax = 1;
}
void get_last_error(recomp::Ctx* c) { c->eax = teb_field(c, teb::kLastError); }
void set_last_error(recomp::Ctx* c) {
  c->eax = stack_arg(c, 1);
  recomp::st32(c, c->fs_base + teb::kLastError, c->eax);
}
void get_current_thread_id(recomp::Ctx* c) { c->eax = teb_field(c, teb::kThreadId); }

// Ties a stub label to its host code. The argument size counts 4 bytes per u32, so the three
// arguments of InterlockedCompareExchange make 12.
struct RawNative {
  const char* label;
  NativeFn fn;
  u16 argbytes;
};

const RawNative kRaw[] = {
    {"kernel32.dll!InterlockedExchange", interlocked_exchange, 8},
    {"kernel32.dll!InterlockedExchangeAdd", interlocked_exchange_add, 8},
    {"kernel32.dll!InterlockedIncrement", interlocked_increment, 4},
    {"kernel32.dll!InterlockedDecrement", interlocked_decrement, 4},
    {"kernel32.dll!InterlockedCompareExchange", interlocked_compare_exchange, 12},
    {"kernel32.dll!TlsGetValue", tls_get_value, 4},
    {"kernel32.dll!TlsSetValue", tls_set_value, 8},
    {"kernel32.dll!GetLastError", get_last_error, 0},
    {"kernel32.dll!SetLastError", set_last_error, 4},
    {"kernel32.dll!GetCurrentThreadId", get_current_thread_id, 0},
};

// Does not return: the recomp::Error it throws is caught in rc_run and becomes a Result of kind 5.
[[noreturn]] void no_code(recomp::Ctx* c, Machine& m, u32 target) {
  const Module* mod = m.module_at(target);
  if (target == 0 && c->eax != 0) {
    // A call through a null virtual-method slot: show the object and its vtable.
    std::string dump;
    char word[16];
    std::snprintf(word, sizeof word, "%08x:", c->eax);
    dump = "[recomp] obj " + std::string(word);
    for (u32 i = 0; i < 4; i++) {
      std::snprintf(word, sizeof word, " %08x", recomp::ld32(c, c->eax + 4 * i));
      dump += word;
    }
    u32 vtbl = recomp::ld32(c, c->eax);
    std::snprintf(word, sizeof word, "%08x:", vtbl);
    dump += "\n[recomp] vtbl " + std::string(word);
    for (u32 i = 0; i < 24; i++) {
      std::snprintf(word, sizeof word, " %08x", recomp::ld32(c, vtbl + 4 * i));
      dump += word;
    }
    dump += '\n';
    std::fputs(dump.c_str(), stderr);
  }
  char msg[400];
  std::snprintf(msg, sizeof msg,
                "recomp: no code for %08x (%s+%x), return address %08x [eax %08x ecx %08x edx %08x ebx %08x esp "
                "%08x ebp %08x esi %08x edi %08x]",
                target, mod ? mod->name.c_str() : "?", mod ? target - mod->base : 0, recomp::ld32(c, c->esp),
                c->eax, c->ecx, c->edx, c->ebx, c->esp, c->ebp, c->esi, c->edi);
  throw recomp::Error(msg);
}

// Targets in the stub area without a handler: the constant-return pattern, the raw natives, or an error.
u32 raw_stub(recomp::Ctx* c, Machine& m, u32 target) {
  const u8* code = c->mem + target;
  if (code[0] == 0xB8 && code[5] == 0xC3) {  // mov eax, imm32; ret
    std::memcpy(&c->eax, code + 1, 4);
    return stub_return(c, 0);
  }
  // Waits for the first raw stub to be reached, because the labels must already be in stubs.
  // Within a slot, argbytes is written before the release store, so a thread that sees the native
  // function also sees its argument size.
  std::call_once(m.natives_bound, [&m] {
    std::lock_guard lock(m.mu);
    for (const RawNative& raw : kRaw) {
      auto it = m.stubs.find(raw.label);
      if (it == m.stubs.end()) continue;
      StubSlot& slot = m.slots[(it->second - kStubBase) / 16];
      slot.argbytes = raw.argbytes;
      slot.native.store(raw.fn, std::memory_order_release);
    }
  });
  StubSlot& slot = m.slots[(target - kStubBase) / 16];
  if (NativeFn native = slot.native.load(std::memory_order_acquire)) {
    native(c);
    return stub_return(c, slot.argbytes);
  }
  std::string label = "?";
  {
    std::lock_guard lock(m.mu);
    for (const auto& [name, addr] : m.stubs)
      if (addr == target) label = name;
  }
  char msg[200];
  std::snprintf(msg, sizeof msg,
                "recomp: no native version of raw stub %s at %08x (%02x %02x %02x %02x %02x %02x %02x %02x)",
                label.c_str(), target, code[0], code[1], code[2], code[3], code[4], code[5], code[6], code[7]);
  throw recomp::Error(msg);
}

// The bridge for every target that is not a host-function stub.
[[gnu::noinline]] u32 bridge_slow(recomp::Ctx* c, u32 target) {
  Machine& m = *c->thread->machine;
  // A target below kStubBase wraps to a large value, so the single comparison rejects addresses on
  // both sides of the area.
  u32 d = target - kStubBase;
  if (d >= kStubSize) no_code(c, m, target);
  if (d % 16 == 0) {
    StubSlot& slot = m.slots[d / 16];
    // Once raw_stub has bound the natives, later calls to them finish here.
    if (NativeFn native = slot.native.load(std::memory_order_acquire)) {
      native(c);
      return stub_return(c, slot.argbytes);
    }
  }
  if (target == kStubBase) no_code(c, m, target);
  return raw_stub(c, m, target);
}

void report_orphan_jump(Thread& t, const recomp::Resume& j) {
  std::fprintf(stderr, "[recomp] tid=%u non-local jump to %08x (esp %08x) with no owning guest frame\n", t.tid(),
               j.eip, j.esp);
}

}  // namespace

// A host function returned to a thread that was asked to exit or whose guest frames were unwound.
void Thread::left_callback() const {
  // The exception unwinds the host frames up to rc_run, which then returns exit_code.
  if (exit_requested) throw ThreadExit{};
  throw recomp::Error("recomp: guest non-local jump out of a host callback (SEH unwind) is unsupported");
}

Thread::Thread(Machine& m, size_t stack_size) : machine(&m) {
  u32 serial = m.next_thread.fetch_add(1);
  stack_base = m.valloc(0, stack_size, false, 0x10000);
  teb = stack_base ? m.valloc(0, teb::kSize, false, 4096) : 0;
  if (!teb) {
    if (stack_base) m.vfree(stack_base);
    throw std::runtime_error("guest space exhausted (thread)");
  }
  u32 stack_size_rounded = 0;
  // The stack top comes from the region's real size, as valloc may round the request up.
  m.vregion(stack_base, nullptr, &stack_size_rounded);
  stack_top = stack_base + stack_size_rounded;
  mem = m.base;

  auto put32 = [this](u32 a, u32 v) { std::memcpy(mem + a, &v, 4); };
  // This value ends the chain of SEH handlers, so the thread starts with none.
  put32(teb + teb::kExceptionList, 0xFFFFFFFF);
  put32(teb + teb::kStackBase, stack_top);
  put32(teb + teb::kStackLimit, stack_base);
  put32(teb + teb::kSelf, teb);
  put32(teb + teb::kProcessId, kProcessId);
  // Ids go up in steps of 4: serial 2 gives 1008.
  put32(teb + teb::kThreadId, 1000 + 4 * serial);
  put32(teb + teb::kTlsPointer, teb + teb::kTlsSlots);
  put32(teb + teb::kPeb, m.peb);

  {
    std::lock_guard lock(m.mu);
    for (const auto& mod : m.modules) {
      if (!mod->has_tls) continue;
      // A template of 0x30 bytes with 0x10 of zero fill needs 0x40. Only the template is copied,
      // so the tail depends on valloc returning zeroed memory. An empty template still gets 4
      // bytes, which gives its slot a real address.
      u32 n = mod->tls_end - mod->tls_start + mod->tls_zero_fill;
      u32 block = m.valloc(0, n ? n : 4, false, 4096);
      if (!block) continue;  // the module's slot stays 0 on this thread
      std::memcpy(mem + block, mem + mod->tls_start, mod->tls_end - mod->tls_start);
      put32(teb + teb::kTlsSlots + 4 * mod->tls_index, block);
    }
  }

  // The destructor does not run when a constructor throws, so the stack and the TEB are released
  // by hand.
  try {
    rc_init();
  } catch (...) {
    m.vfree(teb);
    m.vfree(stack_base);
    throw;
  }
}

Thread::~Thread() {
  rc_destroy(ctx);
  machine->vfree(stack_base);
  machine->vfree(teb);
}

void Thread::rc_init() {
  // The run loop stops on this address, so the machine and the translated code must agree on it.
  if (sentinel() != recomp::stub_base) throw std::runtime_error("stub base mismatch between machine and rt");
  if (recomp::table_size == 0)
    throw std::runtime_error("this qelthost has no recompiled guest code (tools/recomp/build/gen)");
  ctx = new recomp::Ctx{};
  // The 16 bytes left above the first esp keep reads just above it inside the stack.
  ctx->esp = ctx->ebp = stack_top - 16;
  // Bit 1 of EFLAGS is always set on x86. The FPU tag word below marks all registers empty, and
  // both control words mask floating-point exceptions.
  ctx->eflags = 2;
  ctx->fs_base = teb;
  ctx->fcw = 0x27F;
  ctx->ftw = 0xFFFF;
  ctx->mxcsr = 0x1F80;
  ctx->mem = machine->base;
  ctx->bridge = rc_bridge;
  ctx->thread = this;
  mem = machine->base;
  slots = machine->slots.get();
  esp_ref = &ctx->esp;
}

void rc_destroy(recomp::Ctx* ctx) { delete ctx; }

u32& Thread::rc_reg(Reg r) {
  switch (r) {
    case EAX: return ctx->eax;
    case ECX: return ctx->ecx;
    case EDX: return ctx->edx;
    case EBX: return ctx->ebx;
    case ESP: return ctx->esp;
    case EBP: return ctx->ebp;
    case ESI: return ctx->esi;
    case EDI: return ctx->edi;
    case EIP: return eip;
    case EFLAGS: break;
  }
  return ctx->eflags;
}

u32 Thread::tid() const { return recomp::ld32(ctx, teb + teb::kThreadId); }

// Needs esp to point at a return address: that word is replaced by the sentinel, so the guest's
// next return ends rc_run, which then reports exit_code instead of eax.
void Thread::request_exit(u32 code) {
  exit_requested = 1;
  exit_code = code;
  recomp::st32(ctx, ctx->esp, sentinel());
}

u32 Thread::rc_bridge(recomp::Ctx* c, u32 target) {
  Thread& t = *c->thread;
  const u32 d = target - kStubBase;
  static_assert((kStubSize & (kStubSize - 1)) == 0);
  // One mask tests range and alignment together. If kStubSize were 0x10000, offset 0x30 would
  // pass, while 0x34 and 0x10020 would not. This holds only for a power of two, hence the
  // assertion.
  if ((d & ~(kStubSize - 16)) == 0) [[likely]] {  // inside the stub area, at the start of a cell
    StubSlot& slot = t.slots[d / 16];
    if (const HostCall* handler = slot.handler.load(std::memory_order_acquire)) [[likely]] {
      // Leaves eax as the stub's own first instruction would, since the stub bytes are not
      // executed on this path.
      c->eax = slot.index;
      t.note_call(slot.index);
      // A plain load and store avoid a locked increment; calls made at the same time can overwrite
      // each other's count, so the total is approximate.
      slot.calls.store(slot.calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return handler->fn(handler->ctx, t);  // a tail call: the host function returns to the guest itself
    }
  }
  return bridge_slow(c, target);
}

Result Thread::rc_run(u32 start) {
  // Restores cur_ and the depth on each way out, exceptions included.
  struct Binding {
    Thread* self;
    Thread* prev;
    explicit Binding(Thread* t) : self(t), prev(cur_) {
      cur_ = t;
      t->depth++;
    }
    ~Binding() {
      self->depth--;
      cur_ = prev;
    }
  } binding(this);

  u32 a = start;
  for (;;) {
    Result r;
    eip = a;
    try {
      while (a != sentinel()) {
        recomp::Fn fn = recomp::lookup(a);
        // The next address comes back to this loop, so a chain of guest jumps does not deepen the
        // host stack.
        a = fn ? fn(ctx) : rc_bridge(ctx, a);
      }
      r.value = exit_requested ? exit_code : ctx->eax;
    } catch (const ThreadExit&) {
      r.value = exit_code;
    } catch (const recomp::Error& e) {
      std::fprintf(stderr, "[recomp] tid=%u %s\n", tid(), e.what());
      r.kind = 5;
      r.eip = eip;
    } catch (const recomp::Fault& f) {
      // Translates Windows exception codes: access violation is 1, breakpoint 2, integer division
      // by zero 3 and anything else 5.
      r.kind = f.code == 0xC0000005 ? 1 : f.code == 0xC0000094 ? 3 : f.code == 0x80000003 ? 2 : 5;
      r.eip = f.eip;
      r.addr = f.addr;
      r.write = f.write != 0;
    } catch (const recomp::Resume& j) {
      // With an outer run on this thread the jump may belong to one of its frames, so it travels
      // on; the outermost run can only report it.
      if (depth > 1) throw;
      report_orphan_jump(*this, j);
      r.kind = 5;
      r.eip = j.eip;
    }
    if (r.kind == 0 || exit_requested || !machine->fault_handler) return r;
    bool handled;
    try {
      handled = machine->fault_handler(*this, r);
    } catch (const recomp::Resume& j) {
      if (depth > 1) throw;
      report_orphan_jump(*this, j);
      return r;
    }
    if (!handled) return r;
    // The handler discarded the guest frames this run belonged to, so there is nothing left to
    // resume.
    if (unwound) return Result{};
    if (exit_requested) {
      Result done;
      done.value = exit_code;
      return done;
    }
    // Execution continues at whatever address eip holds after the handler.
    a = eip;
  }
}

// Lays the arguments out below esp with args[0] lowest and the sentinel as return address. With
// esp 0x1000 and three arguments they sit at 0xFF4, 0xFF8 and 0xFFC, and the call starts with esp
// 0xFF0. The guest's result is in the returned Result, because eax is restored with the other
// registers.
Result Thread::call_n(u32 target, const u32* args, size_t n) {
  u32 saved[10];
  for (unsigned r = EAX; r <= EFLAGS; r++) saved[r] = reg(Reg(r));
  u32 s = ctx->esp;
  for (size_t i = 0; i < n; i++) recomp::st32(ctx, s - 4 * u32(n - i), args[i]);
  ctx->esp = s - 4 * u32(n) - 4;
  recomp::st32(ctx, ctx->esp, sentinel());
  Result r = run(target);
  // A normal return leaves esp at or below its old value, whoever pops the arguments. A higher esp
  // means the caller's own frames were unwound, so restoring the saved registers would bring back
  // a dead frame.
  if (r.kind == 0 && ctx->esp > s) unwound = 1;
  if (r.kind == 0 && !exit_requested && !unwound)
    for (unsigned i = EAX; i <= EFLAGS; i++) set_reg(Reg(i), saved[i]);
  return r;
}

}  // namespace qelt::cpu
