// Guest memory accesses of translated code and the compare-and-swap of locked instructions.
// Aligned accesses are acquire loads and release stores; misaligned ones are plain accesses with a load
// barrier after a load and a full barrier before a store. A misaligned access never faults. A 128-bit
// operand is two 64-bit accesses.
// The atomic accesses are the builtins themselves, not the noexcept members of std::atomic_ref: a guest
// memory fault unwinds out of the access as recomp::Fault, which a noexcept frame would turn into
// std::terminate.
#pragma once
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

#include "recomp/rt.h"
#include "recomp/vec.h"

// Every guest memory access is expanded into the translated function that makes it, at any optimisation
// level: the fault path names the faulting guest function by the host symbol around the faulting instruction.
#define RECOMP_GUEST_ACCESS [[gnu::always_inline]] inline

namespace recomp {

template <class T>
RECOMP_GUEST_ACCESS T* host_ptr(Ctx* c, u32 a) {
  return reinterpret_cast<T*>(c->mem + u64(a));
}

// A load from the guest window at mem; host code that reads guest memory beside running guest threads calls it
// too.
template <class T>
RECOMP_GUEST_ACCESS T ld_at(const u8* mem, u32 a) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
  if (a % sizeof(T) == 0) return __atomic_load_n(reinterpret_cast<const T*>(mem + u64(a)), __ATOMIC_ACQUIRE);
  T v;
  std::memcpy(&v, mem + u64(a), sizeof v);
  std::atomic_thread_fence(std::memory_order_acquire);
  return v;
}

template <class T>
RECOMP_GUEST_ACCESS T ld(Ctx* c, u32 a) {
  return ld_at<T>(c->mem, a);
}

template <class T>
RECOMP_GUEST_ACCESS void st(Ctx* c, u32 a, T v) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
  if (a % sizeof(T) == 0) {
    __atomic_store_n(host_ptr<T>(c, a), v, __ATOMIC_RELEASE);
    return;
  }
  // The full barrier orders every earlier load and store before this store: a release fence (DMB ISH on
  // arm64, nothing but a compiler barrier under x86's ordering).
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(c->mem + u64(a), &v, sizeof v);
}

RECOMP_GUEST_ACCESS u8 ld8(Ctx* c, u32 a) { return ld<u8>(c, a); }
RECOMP_GUEST_ACCESS u16 ld16(Ctx* c, u32 a) { return ld<u16>(c, a); }
RECOMP_GUEST_ACCESS u32 ld32(Ctx* c, u32 a) { return ld<u32>(c, a); }
RECOMP_GUEST_ACCESS u64 ld64(Ctx* c, u32 a) { return ld<u64>(c, a); }
RECOMP_GUEST_ACCESS void st8(Ctx* c, u32 a, u8 v) { st<u8>(c, a, v); }
RECOMP_GUEST_ACCESS void st16(Ctx* c, u32 a, u16 v) { st<u16>(c, a, v); }
RECOMP_GUEST_ACCESS void st32(Ctx* c, u32 a, u32 v) { st<u32>(c, a, v); }
RECOMP_GUEST_ACCESS void st64(Ctx* c, u32 a, u64 v) { st<u64>(c, a, v); }

// Floating-point operands: the same accesses as the integers of their width.
RECOMP_GUEST_ACCESS float ldf32(Ctx* c, u32 a) { return std::bit_cast<float>(ld32(c, a)); }
RECOMP_GUEST_ACCESS double ldf64(Ctx* c, u32 a) { return std::bit_cast<double>(ld64(c, a)); }
RECOMP_GUEST_ACCESS void stf32(Ctx* c, u32 a, float v) { st32(c, a, std::bit_cast<u32>(v)); }
RECOMP_GUEST_ACCESS void stf64(Ctx* c, u32 a, double v) { st64(c, a, std::bit_cast<u64>(v)); }

// 128-bit operands: the low half at a, the high half at a + 8, each by the 64-bit rules; never faults on
// alignment.
template <class V = u64x2>
RECOMP_GUEST_ACCESS V ld128(Ctx* c, u32 a) {
  u64x2 v = {ld64(c, a), ld64(c, a + 8)};
  return as<V>(v);
}
template <class V>
RECOMP_GUEST_ACCESS void st128(Ctx* c, u32 a, V v) {
  u64x2 w = as<u64x2>(v);
  st64(c, a, w[0]);
  st64(c, a + 8, w[1]);
}

// PUSH and POP of a 32-bit value on the guest stack (ESP in the Ctx).
RECOMP_GUEST_ACCESS void push32(Ctx* c, u32 v) {
  c->esp -= 4;
  st32(c, c->esp, v);
}
RECOMP_GUEST_ACCESS u32 pop32(Ctx* c) {
  u32 v = ld32(c, c->esp);
  c->esp += 4;
  return v;
}

// Compare-and-swap on guest memory: true when the word held `expected` and now holds `desired`.
// Misaligned operands are guarded by one lock byte per instantiation, so they are atomic against each other
// (per width), never a host locked instruction across cache lines. 64-bit operands use unsigned long long.
template <class T>
RECOMP_GUEST_ACCESS bool cas(Ctx* c, u32 a, T expected, T desired) {
  static_assert(std::is_same_v<T, u8> || std::is_same_v<T, u16> || std::is_same_v<T, unsigned int> ||
                std::is_same_v<T, unsigned long long>);
  if (a % sizeof(T) == 0)
    return __atomic_compare_exchange_n(host_ptr<T>(c, a), &expected, desired, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
  static std::atomic<u8> g{0};
  while (g.exchange(1, std::memory_order_acquire) == 1) {
  }
  T cur;
  std::memcpy(&cur, c->mem + u64(a), sizeof cur);
  bool ok = cur == expected;
  if (ok) std::memcpy(c->mem + u64(a), &desired, sizeof desired);
  g.store(0, std::memory_order_release);
  return ok;
}

}  // namespace recomp
