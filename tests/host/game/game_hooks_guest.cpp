#include "tests/host/game/game_hooks_guest.h"

#include "tests/guest/kit.h"

namespace recomp {

using namespace game_hooks_test;

namespace {

constexpr u32 kRvLogMessage = 0xD21870;
constexpr u32 kPlayBootLogos = 0xBC3210;

// The unhooked body of rvLogMessage (cdecl): counts its run, RET.
u32 h_d21870(Ctx* c) {
  kit::Regs r(c);
  r.st32(kLogRan, r.ld32(kLogRan) + 1);
  return kit::ret(r);
}

// PUSH the arguments, last first; CALL rvLogMessage; ADD ESP, 4n; RET
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  const u32 n = r.ld32(kArgCount);
  for (u32 i = n; i-- > 0;) r.push(r.ld32(kArgs + 4 * i));
  kit::call_hooked(r, kLogCaller + 0x20, kRvLogMessage, h_d21870);
  r.esp += 4 * n;
  return kit::ret(r);
}

// The unhooked body of play_boot_logos (thiscall): counts its run, MOV EAX, kBodyEax; RET
u32 h_bc3210(Ctx* c) {
  kit::Regs r(c);
  r.st32(kLogosRan, r.ld32(kLogosRan) + 1);
  r.eax = kBodyEax;
  return kit::ret(r);
}

// MOV ECX, kLogosObj; MOV EAX, kEaxMarker; CALL play_boot_logos; RET, recording ESP and EAX around the call.
u32 f_402000(Ctx* c) {
  kit::Regs r(c);
  r.ecx = kLogosObj;
  r.eax = kEaxMarker;
  r.st32(kEspBefore, r.esp);
  kit::call_hooked(r, kLogosCaller + 0x10, kPlayBootLogos, h_bc3210);
  r.st32(kEspAfter, r.esp);
  r.st32(kEaxAfter, r.eax);
  return kit::ret(r);
}

}  // namespace

extern const TableRow table[] = {{kLogCaller, f_401000}, {kLogosCaller, f_402000}};
extern const u32 table_size = sizeof table / sizeof table[0];
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
