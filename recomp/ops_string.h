// String instructions: one element access per step at ESI/EDI, which move by the element size, backwards when
// DF is set. REP forms repeat while ECX is not 0; REPE/REPNE also stop on ZF. T is u8, u16 or u32.
#pragma once
#include "recomp/ops_int.h"

namespace recomp {

template <class T>
RECOMP_GUEST_ACCESS u32 string_step(const Flags& f) {
  return f.df ? u32(-sizeof(T)) : u32(sizeof(T));
}

template <class T>
RECOMP_GUEST_ACCESS void movs(Ctx* c, const Flags& f, u32& esi, u32& edi) {
  st<T>(c, edi, ld<T>(c, esi));
  esi += string_step<T>(f);
  edi += string_step<T>(f);
}

template <class T>
RECOMP_GUEST_ACCESS void stos(Ctx* c, const Flags& f, u32& edi, T v) {
  st<T>(c, edi, v);
  edi += string_step<T>(f);
}

template <class T>
RECOMP_GUEST_ACCESS T lods(Ctx* c, const Flags& f, u32& esi) {
  T v = ld<T>(c, esi);
  esi += string_step<T>(f);
  return v;
}

// CMPS: the flags of CMP [ESI], [EDI].
template <class T>
RECOMP_GUEST_ACCESS void cmps(Ctx* c, Flags& f, u32& esi, u32& edi) {
  T a = ld<T>(c, esi), b = ld<T>(c, edi);
  cmp(f, a, b);
  esi += string_step<T>(f);
  edi += string_step<T>(f);
}

// SCAS: the flags of CMP acc, [EDI].
template <class T>
RECOMP_GUEST_ACCESS void scas(Ctx* c, Flags& f, u32& edi, T acc) {
  cmp(f, acc, ld<T>(c, edi));
  edi += string_step<T>(f);
}

template <class T>
RECOMP_GUEST_ACCESS void rep_movs(Ctx* c, const Flags& f, u32& ecx, u32& esi, u32& edi) {
  for (; ecx; --ecx) movs<T>(c, f, esi, edi);
}

template <class T>
RECOMP_GUEST_ACCESS void rep_stos(Ctx* c, const Flags& f, u32& ecx, u32& edi, T v) {
  for (; ecx; --ecx) stos<T>(c, f, edi, v);
}

template <class T>
RECOMP_GUEST_ACCESS T rep_lods(Ctx* c, const Flags& f, u32& ecx, u32& esi, T acc) {
  for (; ecx; --ecx) acc = lods<T>(c, f, esi);
  return acc;
}

// REPE (while_equal) and REPNE (!while_equal) forms of CMPS and SCAS.
template <class T>
RECOMP_GUEST_ACCESS void rep_cmps(Ctx* c, Flags& f, bool while_equal, u32& ecx, u32& esi, u32& edi) {
  while (ecx) {
    cmps<T>(c, f, esi, edi);
    --ecx;
    if (f.zf != while_equal) return;
  }
}

template <class T>
RECOMP_GUEST_ACCESS void rep_scas(Ctx* c, Flags& f, bool while_equal, u32& ecx, u32& edi, T acc) {
  while (ecx) {
    scas<T>(c, f, edi, acc);
    --ecx;
    if (f.zf != while_equal) return;
  }
}

}  // namespace recomp
