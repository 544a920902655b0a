// LOCK-prefixed read-modify-write instructions (and XCHG with memory, locked without a prefix) as
// compare-and-swap loops over recomp::cas: atomic on aligned operands, serialised on the lock byte of their
// width when misaligned.
#pragma once
#include "recomp/ops_int.h"

namespace recomp {

template <class T>
using cas_t = std::conditional_t<sizeof(T) == 8, unsigned long long, T>;

// Replaces the operand at `a` by op(cur) atomically and returns cur, the value it replaced. op may set flags:
// the call of the final, successful round is the one whose effects remain.
template <class T, class Op>
RECOMP_GUEST_ACCESS T lock_rmw(Ctx* c, u32 a, Op op) {
  using W = cas_t<T>;
  W cur = ld<W>(c, a);
  while (!cas<W>(c, a, cur, W(op(T(cur))))) cur = ld<W>(c, a);
  return T(cur);
}

// LOCK XADD: the operand becomes cur + src with ADD's flags, src becomes cur.
template <class T>
RECOMP_GUEST_ACCESS void lock_xadd(Ctx* c, Flags& f, u32 a, T& src) {
  T add_in = src;
  src = lock_rmw<T>(c, a, [&](T cur) { return add(f, cur, add_in); });
}

// XCHG with memory: the operand becomes reg, reg becomes cur.
template <class T>
RECOMP_GUEST_ACCESS void xchg_mem(Ctx* c, u32 a, T& reg) {
  T in = reg;
  reg = lock_rmw<T>(c, a, [in](T) { return in; });
}

// LOCK CMPXCHG: the operand is always written (src when acc equals cur, else cur itself); acc becomes cur;
// the flags are those of CMP acc, cur.
template <class T>
RECOMP_GUEST_ACCESS void lock_cmpxchg(Ctx* c, Flags& f, u32 a, T& acc, T src) {
  T expected = acc;
  T cur = lock_rmw<T>(c, a, [&](T v) { return v == expected ? src : v; });
  cmp(f, expected, cur);
  acc = cur;
}

// CMPXCHG8B: ECX:EBX replaces EDX:EAX's match, else EDX:EAX = the operand; ZF tells which, other flags stay.
RECOMP_GUEST_ACCESS void cmpxchg8b(Ctx* c, Flags& f, u32 a, u32& eax, u32& edx, u32 ebx, u32 ecx) {
  u64 expected = u64(edx) << 32 | eax, desired = u64(ecx) << 32 | ebx;
  u64 cur = lock_rmw<u64>(c, a, [&](u64 v) { return v == expected ? desired : v; });
  f.zf = cur == expected;
  eax = u32(cur);
  edx = u32(cur >> 32);
}

}  // namespace recomp
