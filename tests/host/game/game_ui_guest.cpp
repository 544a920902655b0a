#include "tests/host/game/game_ui_guest.h"

#include <cstring>
#include <string>

#include "tests/guest/kit.h"
#include "tests/host/game/fake_lua.h"

namespace recomp {

using namespace game_ui_test;

namespace {

constexpr u32 kRacerStates = 0x12260D4;
constexpr u32 kSharedEmptyText = 0xE84AC8;

void record_call(kit::Regs& r, u32 which, u32 a, u32 b) {
  const u32 n = r.ld32(kCalls);
  const u32 at = kCalls + 4 + 16 * n;
  r.st32(at, which);
  r.st32(at + 4, r.ecx);
  r.st32(at + 8, a);
  r.st32(at + 12, b);
  r.st32(kCalls, n + 1);
}

u32 arg(kit::Regs& r, u32 n) { return r.ld32(r.esp + 4 * n); }

// The element's kind: MOV EAX, 36; RET
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.eax = 36;
  return kit::ret(r);
}

// MOV EAX, 7; RET
u32 f_401020(Ctx* c) {
  kit::Regs r(c);
  r.eax = 7;
  return kit::ret(r);
}

// The race object's elimination method (racer, state): RET 8
u32 f_401040(Ctx* c) {
  kit::Regs r(c);
  record_call(r, 1, arg(r, 1), arg(r, 2));
  r.st32(kRacerStates + 212 * arg(r, 1), arg(r, 2));
  return kit::ret(r, 8);
}

// The elimination (argument): RET 4
u32 f_450fd0(Ctx* c) {
  kit::Regs r(c);
  record_call(r, 3, arg(r, 1), 0);
  return kit::ret(r, 4);
}

// The string table's text of an id: RET 4
u32 f_73f8e0(Ctx* c) {
  kit::Regs r(c);
  const u32 id = arg(r, 1);
  r.eax = id == kKnownId ? kStringText : id == kEmptyId ? kSharedEmptyText : 0;
  return kit::ret(r, 4);
}

// The string table's id of a key: RET 4
u32 f_73f9b0(Ctx* c) {
  kit::Regs r(c);
  const std::string key(reinterpret_cast<const char*>(c->mem + arg(r, 1)));
  r.eax = key == "known" ? kKnownId : key == "empty" ? kEmptyId : 0;
  return kit::ret(r, 4);
}

// The user-interface manager's element of an id: RET 4
u32 f_748b90(Ctx* c) {
  kit::Regs r(c);
  r.st32(kFindEcx, r.ecx);
  r.eax = 0;
  for (u32 at = kElements; r.ld32(at) != 0; at += 8)
    if (r.ld32(at) == arg(r, 1)) r.eax = r.ld32(at + 4);
  return kit::ret(r, 4);
}

// The text box's text (UTF-16 text): RET 4
u32 f_7845f0(Ctx* c) {
  kit::Regs r(c);
  const u32 text = arg(r, 1);
  r.st32(kReceivedAt, text);
  u32 i = 0;
  for (u16 unit; (unit = recomp::ld16(c, text + 2 * i)) != 0; i++) recomp::st16(c, kReceived + 2 * i, unit);
  recomp::st16(c, kReceived + 2 * i, 0);
  return kit::ret(r, 4);
}

// The racer object of an index: RET 4
u32 f_b915d0(Ctx* c) {
  kit::Regs r(c);
  record_call(r, 2, arg(r, 1), 0);
  r.eax = r.ecx == kP ? kRacerObj : 0;
  return kit::ret(r, 4);
}

}  // namespace

extern const TableRow table[] = {
    {kKind36, f_401000}, {kKind7, f_401020},      {kRaceEliminate, f_401040}, {0x450FD0, f_450fd0},
    {0x73F8E0, f_73f8e0}, {0x73F9B0, f_73f9b0},   {0x748B90, f_748b90},       {0x7845F0, f_7845f0},
    FAKE_LUA_TABLE_ROWS,  {0xB915D0, f_b915d0},
};
extern const u32 table_size = sizeof table / sizeof table[0];
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
