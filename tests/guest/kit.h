// Hand-written translated code: the registers a translated function holds in host locals and the control
// flow it emits (calls with return checks, returns, tail calls, computed jumps, landing wrappers, checked
// ESP loads). A function written with these keeps the translated-code contract:
//
//   u32 f_401000(Ctx* c) {
//     kit::Regs r(c);
//     r.push(5);
//     kit::call(r, 0x401007, f_401400);  // CALL 0x401400, returning to 0x401007
//     return kit::ret(r, 4);             // RET 4
//   }
//
// A guest program defines its own recomp::table, table_size, resume_table and resume_size (sorted by
// guest address), links qelt_guest_kit, and passes its target to qelt_translated_code(); kit::Guest
// (tests/guest/guest.h) runs it.
#pragma once
#include "recomp/guest_mem.h"
#include "recomp/rt.h"

namespace recomp::kit {

// The general registers and the tracked flags, loaded from the Ctx at entry and after each call, written
// back before each call, tail call and return.
struct Regs {
  Ctx* c;
  u32 eax, ecx, edx, ebx, esp, ebp, esi, edi;
  bool cf, pf, zf, sf, of;

  explicit Regs(Ctx* ctx) : c(ctx) { load(); }

  void load() {
    eax = c->eax, ecx = c->ecx, edx = c->edx, ebx = c->ebx;
    esp = c->esp, ebp = c->ebp, esi = c->esi, edi = c->edi;
    const u32 f = c->eflags;
    cf = f & 0x1, pf = f & 0x4, zf = f & 0x40, sf = f & 0x80, of = f & 0x800;
  }
  void store() const {
    c->eax = eax, c->ecx = ecx, c->edx = edx, c->ebx = ebx;
    c->esp = esp, c->ebp = ebp, c->esi = esi, c->edi = edi;
    c->eflags = (c->eflags & ~0x8C5u) | u32(cf) | u32(pf) << 2 | u32(zf) << 6 | u32(sf) << 7 | u32(of) << 11;
  }

  RECOMP_GUEST_ACCESS u32 ld32(u32 a) const { return recomp::ld32(c, a); }
  RECOMP_GUEST_ACCESS void st32(u32 a, u32 v) const { recomp::st32(c, a, v); }
  RECOMP_GUEST_ACCESS void push(u32 v) {
    esp -= 4;
    st32(esp, v);
  }
  RECOMP_GUEST_ACCESS u32 pop() {
    const u32 v = ld32(esp);
    esp += 4;
    return v;
  }
};

// A call whose callee `enter` returns the next guest address; `ret` is the address after the CALL.
template <class Enter>
inline void call_with(Regs& r, u32 ret, Enter enter) {
  r.push(ret);
  r.store();
  const u32 back = enter(r.c);
  if (back != ret) bad_return(back, ret);
  r.load();
}

// CALL rel32 to a translated function.
inline void call(Regs& r, u32 ret, Fn callee) { call_with(r, ret, callee); }
// CALL rel32 to a hookable function, through its hook.
inline void call_hooked(Regs& r, u32 ret, u32 guest, Fn body) {
  call_with(r, ret, [=](Ctx* c) { return hook_call(c, guest, body); });
}
// CALL reg / CALL m32, the target already read.
inline void call_indirect(Regs& r, u32 ret, u32 target) {
  call_with(r, ret, [=](Ctx* c) { return call_guest(c, target); });
}

// RET n.
inline u32 ret(Regs& r, u32 n = 0) {
  const u32 next = r.pop();
  r.esp += n;
  r.store();
  return next;
}

// JMP to another translated function.
inline u32 tail(const Regs& r, Fn target) {
  r.store();
  return target(r.c);
}

// Frame bound and the caller's return address, read at entry by functions with computed jumps.
struct Frame {
  u32 bound;
  u32 ra;
};
inline Frame frame(const Regs& r) { return {r.esp, r.ld32(r.esp)}; }
inline Frame frame(const Regs& r, u32 esp_bound) { return {esp_bound, r.ld32(esp_bound)}; }

// JMP reg / JMP m32 to a target that is no label of the function.
inline u32 jump(const Regs& r, const Frame& f, u32 target) {
  r.store();
  return jump_guest(r.c, target, f.ra, f.bound);
}

// MOV ESP, m32 / XCHG r32, ESP inside a body: a value above the bound leaves the frame and continues at
// `next`, the following instruction, in the frame that owns the value.
inline void load_esp(Regs& r, u32 value, u32 next, u32 esp_bound) {
  r.esp = value;
  if (value > esp_bound) {
    r.store();
    throw Resume{next, value};
  }
}

// The f_ of a function whose frame takes non-local jumps.
inline u32 land(Ctx* c, BodyFn body) {
  const u32 bound = c->esp;
  BodyFn fn = body;
  u32 eip = 0;
  for (;;) {
    try {
      return fn(c, eip, bound);
    } catch (const Resume& r) {
      resume_at(r, bound, fn, eip);
    }
  }
}

// The f_ of a function that owns resume points but takes no non-local jumps.
inline u32 forward(Ctx* c, BodyFn body) { return body(c, 0, c->esp); }

}  // namespace recomp::kit
