// Guest threads: guest stack, thread environment block and implicit TLS, the register file, the run loop
// of translated code and the host bridge through which guest calls reach host functions.
#pragma once
#include <atomic>
#include <cstddef>

#include "recomp/guest_mem.h"
#include "recomp/rt.h"

namespace qelt::cpu {

class Machine;
struct StubSlot;

// Guest registers: 0-7 are the first eight fields of recomp::Ctx, EFLAGS the ninth; EIP lives in the Thread.
enum Reg : unsigned { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, EIP, EFLAGS };

// Outcome of a run.
struct Result {
  u32 kind = 0;  // 0 finished, 1 access violation, 2 breakpoint, 3 integer divide by zero, 4 illegal
                 // instruction, 5 other error
  u32 value = 0;  // guest EAX at the return to the host, or the exit code
  u32 eip = 0;    // fault: the address the fault carries; error: where the run began or was last resumed
  u32 addr = 0;   // faulting guest address (access violation)
  bool write = false;
};

// Fields of the thread environment block (FS:[n]) that the host reads and writes.
namespace teb {
constexpr u32 kExceptionList = 0x00;
constexpr u32 kStackBase = 0x04;   // stack top
constexpr u32 kStackLimit = 0x08;  // lowest stack byte
constexpr u32 kSelf = 0x18;
constexpr u32 kProcessId = 0x20;
constexpr u32 kThreadId = 0x24;
constexpr u32 kTlsPointer = 0x2C;  // guest address of the TLS slot array
constexpr u32 kPeb = 0x30;
constexpr u32 kLastError = 0x34;
constexpr u32 kTlsSlots = 0x4000;  // 2048 u32 slots
constexpr u32 kSize = 0x6000;
}  // namespace teb

// Host stack of a host thread that runs guest code. Translated code makes one host frame per guest call,
// several times the size of the guest frame, so the host stack is 64 times the game's 4 MiB main guest stack:
// a runaway guest recursion exhausts its guest stack (a guest fault) long before the host stack. The pages
// are only committed when touched.
constexpr size_t kGuestHostStackSize = size_t(256) << 20;

// The return of a host function or native: pops the return address and the stdcall argument bytes, and
// returns the return address.
inline u32 stub_return(recomp::Ctx* c, u16 argbytes) {
  const u32 esp = c->esp;
  const u32 next = recomp::ld32(c, esp);
  c->esp = esp + 4 + argbytes;
  return next;
}

class Thread {
 public:
  // Guest stack of stack_size bytes, TEB, implicit-TLS blocks, register file; throws std::runtime_error.
  Thread(Machine& m, size_t stack_size);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  static Thread* current() { return cur_; }
  static constexpr u32 sentinel() { return 0x7FF00000; }  // return-to-host address

  u32 reg(Reg r) { return rc_reg(r); }
  void set_reg(Reg r, u32 v) { rc_reg(r) = v; }

  // Ends the thread with code once the host function now running returns.
  void request_exit(u32 code);
  // The guest's side of a host function's return, in the bridge's order: the thread leaves when it was asked
  // to exit or its guest frames were unwound meanwhile; else EAX = result and the return address and
  // argbytes are popped. Returns where the guest goes on.
  [[gnu::always_inline]] u32 host_return(u32 result, u16 argbytes) {
    if (exit_requested | unwound) [[unlikely]] left_callback();
    ctx->eax = result;
    return stub_return(ctx, argbytes);
  }
  // Runs guest code from eip until it returns to the sentinel or fails.
  Result run(u32 eip) { return rc_run(eip); }
  // Calls a guest function with n stacked arguments (args[0] lowest) and restores the registers.
  Result call_n(u32 eip, const u32* args, size_t n);

  void rc_init();
  Result rc_run(u32 eip);
  static u32 rc_bridge(recomp::Ctx* ctx, u32 target);
  u32& rc_reg(Reg r);

  // Guest thread id (TEB +0x24).
  u32 tid() const;

  static constexpr u32 kRecent = 32;  // length of the ring of recent host calls

  recomp::Ctx* ctx = nullptr;
  u8* mem = nullptr;
  u32* esp_ref = nullptr;  // the Ctx's ESP, through which host functions read their arguments
  u32 eip = 0;             // where the current run began or was last resumed
  u32 depth = 0;           // nested runs now active
  Machine* machine = nullptr;
  u32 teb = 0;
  u32 stack_top = 0;   // one past the highest stack byte
  u32 stack_base = 0;  // lowest stack byte
  u8 exit_requested = 0;
  u8 unwound = 0;  // a guest function called from the host returned above its starting stack
  // Table indices of the latest host calls; other threads read them for thread dumps and crash reports.
  std::atomic<u32> recent[kRecent] = {};
  std::atomic<u32> recent_count{0};  // the next call goes to recent[recent_count % kRecent]
  u32 exit_code = 0;
  StubSlot* slots = nullptr;  // the machine's stub slots, read by the bridge

  static thread_local Thread* cur_;  // the Thread the calling host thread is running

 private:
  // Throws ThreadExit, or the error of a guest unwind past a host call.
  [[noreturn, gnu::cold, gnu::noinline]] void left_callback() const;
  // Records a call of host function `index` in the ring; one writer, readers on other threads.
  void note_call(u32 index) {
    u32 n = recent_count.load(std::memory_order_relaxed);
    recent[n % kRecent].store(index, std::memory_order_relaxed);
    recent_count.store(n + 1, std::memory_order_relaxed);
  }
};

void rc_destroy(recomp::Ctx* ctx);

}  // namespace qelt::cpu
