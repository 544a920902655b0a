// The fault path on Linux x86_64. The signal handler leaves a frame below the interrupted stack's red zone
// with every general register at the fault and moves the thread into recomp_fault_tramp. The trampoline's
// unwind rules (a signal frame: the faulting pc is exact, not a return address) restore those registers, so
// the Fault thrown by recomp_fault_dispatch unwinds out of the faulting function as from the faulting
// instruction itself; -fnon-call-exceptions gives that instruction its place in the function's tables.
#include "recomp/fault_path.h"

#include <dlfcn.h>
#include <ucontext.h>

#include <cstddef>
#include <mutex>

#include "recomp/rt.h"

extern "C" void recomp_fault_tramp();

namespace recomp {

std::atomic<uintptr_t> fault_base{0};
struct sigaction fault_prev[2];

namespace {

// Slot i holds DWARF register i (0 RAX, 1 RDX, 2 RCX, 3 RBX, 4 RSI, 5 RDI, 6 RBP, 7 RSP, 8-15 R8-R15,
// 16 RIP); the trampoline's unwind rules and loads below use these offsets.
struct TrampFrame {
  u64 reg[17];
  u64 code;
  u64 addr;
  u64 write;
};
static_assert(sizeof(TrampFrame) == 160 && sizeof(TrampFrame) % 16 == 0);
static_assert(offsetof(TrampFrame, reg[7]) == 56 && offsetof(TrampFrame, reg[16]) == 128);
static_assert(offsetof(TrampFrame, code) == 136 && offsetof(TrampFrame, addr) == 144 &&
              offsetof(TrampFrame, write) == 152);

constexpr int kGregOfDwarf[17] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
constexpr u64 kRedZone = 128;
constexpr greg_t kPageFaultWrite = 2;  // bit of the page-fault error code

// Writes below the stack pointer, which the sanitizer may still hold poisoned from frames left by unwinding.
[[gnu::no_sanitize_address]] void enter_trampoline(greg_t* g, u32 addr, bool write) {
  const u64 sp = u64(g[REG_RSP]);
  auto* f = reinterpret_cast<TrampFrame*>((sp - kRedZone - sizeof(TrampFrame)) & ~u64(15));
  for (int i = 0; i < 17; i++) f->reg[i] = u64(g[kGregOfDwarf[i]]);
  f->code = status_access_violation;
  f->addr = addr;
  f->write = write;
  g[REG_RSP] = greg_t(reinterpret_cast<uintptr_t>(f));
  g[REG_RIP] = greg_t(reinterpret_cast<uintptr_t>(&recomp_fault_tramp));
}

bool is_lower_hex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }

}  // namespace

void install_fault_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_fault_signal;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &fault_prev[0]);
    sigaction(SIGBUS, &sa, &fault_prev[1]);
  });
}

void on_fault_signal(int sig, siginfo_t* info, void* ucontext) {
  const struct sigaction& prev = fault_prev[sig == SIGBUS ? 1 : 0];
  // A signal sent by kill or raise carries no fault address and does not come back by itself.
  if (info->si_code <= 0) {
    sigaction(sig, &prev, nullptr);
    raise(sig);
    return;
  }
  const uintptr_t base = fault_base.load(std::memory_order_relaxed);
  const uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
  if (base == 0 || a < base || a - base >= (uintptr_t(1) << 32)) {
    sigaction(sig, &prev, nullptr);  // the fault repeats under the previous action
    return;
  }
  greg_t* g = static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs;
  enter_trampoline(g, u32(a - base), (g[REG_ERR] & kPageFaultWrite) != 0);
}

u32 guest_eip_of_symbol(const char* s) {
  for (size_t i = 1; s[i - 1] && s[i] && s[i + 1]; i++) {
    if ((s[i] != 'f' && s[i] != 'b') || s[i + 1] != '_') continue;
    const char d = s[i - 1];
    u32 n = d >= '3' && d <= '9' ? u32(d - '0') : d == '0' && i >= 2 && s[i - 2] == '1' ? 10 : 0;
    if (n == 0) continue;
    u32 v = 0;
    u32 k = 0;
    for (; k < n - 2 && is_lower_hex(s[i + 2 + k]); k++) {
      const char h = s[i + 2 + k];
      v = v << 4 | u32(h <= '9' ? h - '0' : h - 'a' + 10);
    }
    if (k == n - 2) return v;
  }
  return 0;
}

u32 guest_eip_of(const void* pc) {
  Dl_info info{};
  if (dladdr(pc, &info) == 0 || info.dli_sname == nullptr) return 0;
  return guest_eip_of_symbol(info.dli_sname);
}

}  // namespace recomp

extern "C" [[noreturn]] void recomp_fault_dispatch(u32 code, u32 addr, u32 write, const void* pc) {
  recomp::fault(code, recomp::guest_eip_of(pc), addr, write);
}

// The CFA is the saved RSP; every other register is restored from its slot, RIP included.
asm(R"(
  .pushsection .text
  .p2align 4
  .globl recomp_fault_tramp
  .hidden recomp_fault_tramp
  .type recomp_fault_tramp, @function
recomp_fault_tramp:
  .cfi_startproc
  .cfi_signal_frame
  .cfi_escape 0x0f, 0x03, 0x77, 0x38, 0x06
  .cfi_escape 0x10, 0x00, 0x02, 0x77, 0x00
  .cfi_escape 0x10, 0x01, 0x02, 0x77, 0x08
  .cfi_escape 0x10, 0x02, 0x02, 0x77, 0x10
  .cfi_escape 0x10, 0x03, 0x02, 0x77, 0x18
  .cfi_escape 0x10, 0x04, 0x02, 0x77, 0x20
  .cfi_escape 0x10, 0x05, 0x02, 0x77, 0x28
  .cfi_escape 0x10, 0x06, 0x02, 0x77, 0x30
  .cfi_escape 0x10, 0x08, 0x03, 0x77, 0xc0, 0x00
  .cfi_escape 0x10, 0x09, 0x03, 0x77, 0xc8, 0x00
  .cfi_escape 0x10, 0x0a, 0x03, 0x77, 0xd0, 0x00
  .cfi_escape 0x10, 0x0b, 0x03, 0x77, 0xd8, 0x00
  .cfi_escape 0x10, 0x0c, 0x03, 0x77, 0xe0, 0x00
  .cfi_escape 0x10, 0x0d, 0x03, 0x77, 0xe8, 0x00
  .cfi_escape 0x10, 0x0e, 0x03, 0x77, 0xf0, 0x00
  .cfi_escape 0x10, 0x0f, 0x03, 0x77, 0xf8, 0x00
  .cfi_escape 0x10, 0x10, 0x03, 0x77, 0x80, 0x01
  movl 136(%rsp), %edi
  movl 144(%rsp), %esi
  movl 152(%rsp), %edx
  movq 128(%rsp), %rcx
  call recomp_fault_dispatch@PLT
  ud2
  .cfi_endproc
  .size recomp_fault_tramp, .-recomp_fault_tramp
  .popsection
)");
