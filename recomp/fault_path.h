// The fault path: a host memory fault inside the guest window leaves the faulting translated function as
// recomp::Fault, as if that function had thrown it at the faulting instruction.
#pragma once
#include <signal.h>

#include <atomic>
#include <cstdint>

#include "recomp/types.h"

namespace recomp {

// Host address of guest address 0 while faults are converted; 0 converts none.
extern std::atomic<uintptr_t> fault_base;
// The SIGSEGV and SIGBUS actions that were in place before install_fault_signals.
extern struct sigaction fault_prev[2];

// Installs on_fault_signal for SIGSEGV and SIGBUS, on the alternate signal stack when the thread has one;
// only the first call in a process does anything.
void install_fault_signals();

// A fault inside [fault_base, fault_base + 4 GB) makes the thread continue in the fault trampoline, which
// throws the Fault; any other fault is handed back to the previous action, which then gets it again, and a
// signal sent by a process is raised again for the previous action.
void on_fault_signal(int sig, siginfo_t* info, void* ucontext);

// Guest entry address of the translated function (f_ or b_) containing host code address pc, 0 if unknown.
u32 guest_eip_of(const void* pc);
// The same from a mangled symbol name: a length n (3 to 10) followed by "f_" or "b_" and n - 2 hex digits.
u32 guest_eip_of_symbol(const char* mangled);

}  // namespace recomp
