// Arithmetic flags of translated code: host booleans inside a function, packed into the Ctx word at its
// exits; condition codes; the flags images of PUSHFD and POPFD.
#pragma once
#include <bit>
#include <type_traits>

#include "recomp/guest_mem.h"

namespace recomp {

inline constexpr u32 kTrackedFlags = 0x8C5;    // CF PF ZF SF OF
inline constexpr u32 kTrackedFlagsAF = 0x8D5;  // with AF, for functions with FP compares or POPFD
inline constexpr u32 kFlagDF = 0x400;

// The flags a translated function holds in host values. AF and DF are only meaningful where the function
// loads them; every other bit of EFLAGS stays in the Ctx word.
struct Flags {
  bool cf = false, pf = false, af = false, zf = false, sf = false, df = false, of = false;
};

inline Flags load_flags(u32 eflags) {
  return {bool(eflags & 0x1), bool(eflags & 0x4), bool(eflags & 0x10), bool(eflags & 0x40),
          bool(eflags & 0x80), bool(eflags & 0x400), bool(eflags & 0x800)};
}

inline u32 pack_flags(const Flags& f) {
  return u32(f.cf) | u32(f.pf) << 2 | u32(f.af) << 4 | u32(f.zf) << 6 | u32(f.sf) << 7 | u32(f.df) << 10 |
         u32(f.of) << 11;
}

// Write-back at an exit: the bits of `mask` come from the host values, all others stay.
inline void store_flags(Ctx* c, const Flags& f, u32 mask = kTrackedFlags) {
  c->eflags = (c->eflags & ~mask) | (pack_flags(f) & mask);
}

template <class T>
inline constexpr T kTopBit = T(T(1) << (8 * sizeof(T) - 1));

template <class T>
inline bool msb(T v) {
  return v & kTopBit<T>;
}

// PF: the low byte holds an even number of 1 bits.
inline bool parity(u32 v) { return !(std::popcount(u8(v)) & 1); }

// SF, ZF and PF of a result.
template <class T>
inline void set_szp(Flags& f, T r) {
  static_assert(std::is_unsigned_v<T>);
  f.sf = msb(r);
  f.zf = r == 0;
  f.pf = parity(r);
}

// x86 condition codes in their encoding order (the low nibble of Jcc, SETcc and CMOVcc).
enum class Cond : u8 { O, NO, B, AE, E, NE, BE, A, S, NS, P, NP, L, GE, LE, G };

inline bool cond(const Flags& f, Cond cc) {
  switch (cc) {
    case Cond::O: return f.of;
    case Cond::NO: return !f.of;
    case Cond::B: return f.cf;
    case Cond::AE: return !f.cf;
    case Cond::E: return f.zf;
    case Cond::NE: return !f.zf;
    case Cond::BE: return f.cf || f.zf;
    case Cond::A: return !f.cf && !f.zf;
    case Cond::S: return f.sf;
    case Cond::NS: return !f.sf;
    case Cond::P: return f.pf;
    case Cond::NP: return !f.pf;
    case Cond::L: return f.sf != f.of;
    case Cond::GE: return f.sf == f.of;
    case Cond::LE: return f.zf || f.sf != f.of;
    case Cond::G: return !f.zf && f.sf == f.of;
  }
  return false;
}

// The value PUSHFD pushes: TF, IF, NT, AC, VIF, VIP and ID from the Ctx word, the tracked flags, AF and DF
// from the host values, and the reserved bit 1.
inline u32 pushfd_value(u32 eflags, const Flags& f) {
  return (eflags & 0x3C4300) | (pack_flags(f) & 0xCD5) | 0x2;
}

RECOMP_GUEST_ACCESS void pushfd(Ctx* c, const Flags& f) { push32(c, pushfd_value(c->eflags, f)); }

// POPFD: CF, PF, AF, ZF, SF, TF, IF, DF, OF, NT, AC and ID from the popped value; VIF and VIP become 0;
// every other bit keeps its value. The host values follow the new word.
RECOMP_GUEST_ACCESS void popfd(Ctx* c, Flags& f) {
  u32 v = pop32(c);
  c->eflags = (c->eflags & ~0x3C4FD5u) | (v & 0x244FD5);
  f = load_flags(c->eflags);
}

}  // namespace recomp
