// Guest memory accesses of translated code and the compare-and-swap of locked instructions.
// Aligned accesses are acquire loads and release stores; misaligned ones are plain accesses with a load
// barrier after a load and a full barrier before a store. A misaligned access never faults. A 128-bit
// operand is two 64-bit accesses.
#pragma once
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

#include "recomp/rt.h"
#include "recomp/vec.h"

namespace recomp {

template <class T>
inline T* host_ptr(Ctx* c, u32 a) {
  return reinterpret_cast<T*>(c->mem + u64(a));
}

template <class T>
inline T ld(Ctx* c, u32 a) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
  if (a % sizeof(T) == 0) return std::atomic_ref<T>(*host_ptr<T>(c, a)).load(std::memory_order_acquire);
  T v;
  std::memcpy(&v, c->mem + u64(a), sizeof v);
  std::atomic_thread_fence(std::memory_order_acquire);
  return v;
}

template <class T>
inline void st(Ctx* c, u32 a, T v) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) <= 8);
  if (a % sizeof(T) == 0) {
    std::atomic_ref<T>(*host_ptr<T>(c, a)).store(v, std::memory_order_release);
    return;
  }
  // The full barrier orders every earlier load and store before this store: a release fence (DMB ISH on
  // arm64, nothing but a compiler barrier under x86's ordering).
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(c->mem + u64(a), &v, sizeof v);
}

inline u8 ld8(Ctx* c, u32 a) { return ld<u8>(c, a); }
inline u16 ld16(Ctx* c, u32 a) { return ld<u16>(c, a); }
inline u32 ld32(Ctx* c, u32 a) { return ld<u32>(c, a); }
inline u64 ld64(Ctx* c, u32 a) { return ld<u64>(c, a); }
inline void st8(Ctx* c, u32 a, u8 v) { st<u8>(c, a, v); }
inline void st16(Ctx* c, u32 a, u16 v) { st<u16>(c, a, v); }
inline void st32(Ctx* c, u32 a, u32 v) { st<u32>(c, a, v); }
inline void st64(Ctx* c, u32 a, u64 v) { st<u64>(c, a, v); }

// Floating-point operands: the same accesses as the integers of their width.
inline float ldf32(Ctx* c, u32 a) { return std::bit_cast<float>(ld32(c, a)); }
inline double ldf64(Ctx* c, u32 a) { return std::bit_cast<double>(ld64(c, a)); }
inline void stf32(Ctx* c, u32 a, float v) { st32(c, a, std::bit_cast<u32>(v)); }
inline void stf64(Ctx* c, u32 a, double v) { st64(c, a, std::bit_cast<u64>(v)); }

// 128-bit operands: the low half at a, the high half at a + 8, each by the 64-bit rules; never faults on
// alignment.
template <class V = u64x2>
inline V ld128(Ctx* c, u32 a) {
  u64x2 v = {ld64(c, a), ld64(c, a + 8)};
  return as<V>(v);
}
template <class V>
inline void st128(Ctx* c, u32 a, V v) {
  u64x2 w = as<u64x2>(v);
  st64(c, a, w[0]);
  st64(c, a + 8, w[1]);
}

// PUSH and POP of a 32-bit value on the guest stack (ESP in the Ctx).
inline void push32(Ctx* c, u32 v) {
  c->esp -= 4;
  st32(c, c->esp, v);
}
inline u32 pop32(Ctx* c) {
  u32 v = ld32(c, c->esp);
  c->esp += 4;
  return v;
}

// Compare-and-swap on guest memory: true when the word held `expected` and now holds `desired`.
// Misaligned operands are guarded by one lock byte per instantiation, so they are atomic against each other
// (per width), never a host locked instruction across cache lines. 64-bit operands use unsigned long long.
template <class T>
inline bool cas(Ctx* c, u32 a, T expected, T desired) {
  static_assert(std::is_same_v<T, u8> || std::is_same_v<T, u16> || std::is_same_v<T, unsigned int> ||
                std::is_same_v<T, unsigned long long>);
  if (a % sizeof(T) == 0)
    return std::atomic_ref<T>(*host_ptr<T>(c, a))
        .compare_exchange_strong(expected, desired, std::memory_order_acq_rel, std::memory_order_acquire);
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
