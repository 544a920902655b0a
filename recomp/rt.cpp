// The runtime services that need no tables: faults, errors, hooks, the index builder and 80-bit values.
#include "recomp/rt.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace recomp {

// Guest functions are hashed into an index for probe, calls pass through the hook map, failures
// become C++ exceptions, and doubles are converted to and from 80-bit guest values. A broken
// invariant throws Error with a message; a guest fault throws Fault. hook_call reads the shared
// map without a lock, so inserts must not overlap guest calls.
LookupIndex build_lookup_index(const TableRow* rows, u32 n) {
  const LookupIndexSize size = lookup_index_size(n);
  const u32 mask = size.slots - 1;
  // Value-initialised: guest 0 marks an empty slot, which ends the insert loop and a miss in
  // probe.
  auto* slots = new TableRow[size.slots]();
  for (u32 k = 0; k < n; ++k) {
    // Hash and step must match probe; 3 rows give 8 slots and shift 29.
    u32 i = (rows[k].guest * lookup_hash_factor) >> size.shift;
    while (slots[i].guest != 0) i = (i + 1) & mask;
    slots[i] = rows[k];
  }
  return {slots, size.shift, mask};
}

HookMap& hooks() {
  static HookMap map;
  return map;
}

u32 hook_call(Ctx* c, u32 guest, Fn body) {
  const HookMap& map = hooks();
  if (auto it = map.find(guest); it != map.end()) return it->second(c, body);
  return body(c);
}

void bad_return(u32 returned, u32 expected) {
  char msg[80];
  std::snprintf(msg, sizeof msg, "recomp: returned to %08x, expected %08x", returned, expected);
  throw Error(msg);
}

void resume_fail(u32 eip) {
  char msg[80];
  std::snprintf(msg, sizeof msg, "recomp: no resume point %08x", eip);
  throw Error(msg);
}

void swi(u32 eip, u32 vector) {
  fault(vector == 3 ? status_breakpoint : status_access_violation, eip, 0, 0);
}

void fault(u32 code, u32 eip, u32 addr, u32 write) { throw Fault{code, eip, addr, write}; }

double ld80(Ctx* c, u32 a) {
  std::atomic_thread_fence(std::memory_order_acquire);
  u64 m;
  u16 w;
  std::memcpy(&m, c->mem + u64(a), sizeof m);
  std::memcpy(&w, c->mem + u64(u32(a + 8)), sizeof w);
  const u32 e = w & 0x7FFF;
  double x;
  if (e == 0x7FFF) {
    // The shift drops the explicit integer bit, so the fraction alone separates infinity from NaN.
    x = (m << 1) == 0 ? HUGE_VAL : std::bit_cast<double>(u64(0x7FF8000000000000));
  } else if (e == 0 && m == 0) {
    x = 0.0;
  } else {
    // 16446 is the bias 16383 plus 63 fraction bits: 1.0 is 2^63 * 2^(16383 - 16446).
    x = std::ldexp(static_cast<double>(m), int(e) - 16446);
  }
  return w & 0x8000 ? std::bit_cast<double>(std::bit_cast<u64>(x) | (u64(1) << 63)) : x;
}

void st80(Ctx* c, u32 a, double x) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const u16 s = std::signbit(x) ? 0x8000 : 0;
  u64 m;
  u16 w;
  if (std::isnan(x)) {
    w = s | 0x7FFF;
    m = 0xC000000000000000;
  } else if (std::isinf(x)) {
    w = s | 0x7FFF;
    m = 0x8000000000000000;
  } else if (x == 0) {
    w = s;
    m = 0;
  } else {
    int k;
    const double f = std::frexp(std::fabs(x), &k);
    // f is in [0.5, 1), so m has bit 63 set and holds the double exactly; 1.0 gives k = 1,
    // exponent 16383.
    m = static_cast<u64>(std::ldexp(f, 64));
    w = static_cast<u16>(s | (k + 16382));
  }
  std::memcpy(c->mem + u64(a), &m, sizeof m);
  std::memcpy(c->mem + u64(u32(a + 8)), &w, sizeof w);
}

}  // namespace recomp
