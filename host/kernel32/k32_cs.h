// Critical sections over the guest's RTL_CRITICAL_SECTION records, and the raw x86 stubs of the interlocked,
// TLS-slot, last-error and current thread and process functions.
#pragma once
#include <cstdint>
#include <vector>

#include "recomp/types.h"

namespace qelt::cpu {
class Thread;
}

namespace qelt::host {

// RTL_CRITICAL_SECTION field offsets (24 bytes).
namespace cs {
constexpr u32 kDebugInfo = 0;
constexpr u32 kLockCount = 4;       // -1 after initialisation, never changed afterwards
constexpr u32 kRecursionCount = 8;  // changed only by the owner
constexpr u32 kOwningThread = 12;   // guest thread id of the owner, 0 when free
constexpr u32 kLockSemaphore = 16;
constexpr u32 kSpinCount = 20;
constexpr u32 kSize = 24;
}  // namespace cs

void enter_critical_section(cpu::Thread& t, u32 section);
// True when the section was free or already the caller's, and is now taken once more.
bool try_enter_critical_section(cpu::Thread& t, u32 section);
void leave_critical_section(cpu::Thread& t, u32 section);

// Threads now blocked in enter_critical_section, over all sections.
u32 critical_section_waiters();

// One raw stub: its export name and its x86 bytes.
struct RawStub {
  const char* name;
  std::vector<uint8_t> bytes;
};
// The 13 raw kernel32 stubs in registration order.
const std::vector<RawStub>& raw_stubs();

// Registrations of init_k32_sync, in its order: the eight critical-section functions, then the raw stubs.
void register_critical_sections();
void register_raw_stubs();

}  // namespace qelt::host
