#include "tests/host/game/hit_hook_guest.h"

#include "tests/guest/kit.h"

namespace recomp {

using namespace hit_hook_test;

namespace {

constexpr u32 kSendMessage = 0x535770;

// The unhooked body of the send (cdecl): counts its run, MOV EAX, kSendResult; RET
u32 h_535770(Ctx* c) {
  kit::Regs r(c);
  r.st32(kSendRan, r.ld32(kSendRan) + 1);
  r.eax = kSendResult;
  return kit::ret(r);
}

// PUSH the four arguments, last first; CALL send; ADD ESP, 16; MOV [kEaxAfter], EAX; RET
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  for (u32 i = 4; i-- > 0;) r.push(r.ld32(kArgs + 4 * i));
  kit::call_hooked(r, kSendCaller + 0x20, kSendMessage, h_535770);
  r.esp += 16;
  r.st32(kEaxAfter, r.eax);
  return kit::ret(r);
}

}  // namespace

extern const TableRow table[] = {{kSendCaller, f_401000}};
extern const u32 table_size = sizeof table / sizeof table[0];
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
