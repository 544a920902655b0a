// Guest memory accesses of translated code and the compare-and-swap of locked instructions.
// Aligned accesses are acquire loads and release stores; misaligned ones are plain accesses with a load
// barrier after a load and a full barrier before a store. A misaligned access never faults.
#pragma once
#include <atomic>
#include <cstring>
#include <type_traits>

#include "recomp/rt.h"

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
  std::atomic_thread_fence(std::memory_order_seq_cst);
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
// (per width), never a host locked instruction across cache lines.
template <class T>
inline bool cas(Ctx* c, u32 a, T expected, T desired) {
  static_assert(std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned long long>);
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
