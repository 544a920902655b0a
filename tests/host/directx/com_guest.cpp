// The translated functions of com_guest.h and their tables.
#include "tests/host/directx/com_guest.h"

#include <algorithm>

#include "tests/guest/kit.h"

using namespace com_test;

namespace recomp {

u32 f_401000(Ctx* c) {
  namespace b = call_block;
  kit::Regs r(c);
  const u32 block = r.ld32(r.esp + 4);
  const u32 self = r.ld32(block + b::kObject);
  // ESP is kept before the pushes. A method with two arguments must pop 12 bytes, `this` included,
  // for kEspAfter to equal this value.
  const u32 frame = r.esp;
  r.st32(block + b::kEspBefore, frame);
  for (u32 i = r.ld32(block + b::kPushed); i-- > 0;) r.push(r.ld32(block + b::kArgs + 4 * i));
  r.push(self);
  const u32 vtbl = r.ld32(self);
  kit::call_indirect(r, kMethodCaller + 0x30, r.ld32(vtbl + 4 * r.ld32(block + b::kSlot)));
  r.st32(block + b::kEspAfter, r.esp);
  r.st32(block + b::kEaxAfter, r.eax);
  r.esp = frame;  // the epilogue's MOV ESP, EBP: a method that popped too much or too little is survived
  return kit::ret(r, 4);
}

u32 f_401100(Ctx* c) {
  namespace d = callback_data;
  kit::Regs r(c);
  const u32 argc = r.ld32(kCallbackData + d::kArgc);
  const u32 call = r.ld32(kCallbackData + d::kCalls);
  r.st32(kCallbackData + d::kCalls, call + 1);
  // Call 65 and later ones are still counted and answered, but a record for them would run past
  // the data page's layout.
  if (call < d::kMaxCalls)
    for (u32 i = 0; i < std::min(argc, call_block::kMaxArgs); i++)
      r.st32(kCallbackData + d::kRecords + 4 * (call * call_block::kMaxArgs + i), r.ld32(r.esp + 4 + 4 * i));
  // From the sixteenth call on, the index stays at 15, a word that GuestCallback has filled with
  // the last answer.
  r.eax = r.ld32(kCallbackData + d::kAnswers + 4 * std::min(call, d::kMaxAnswers - 1));
  return kit::ret(r, 4 * argc);
}

// A const at namespace scope has internal linkage by default, so extern is what lets other sources
// link to these tables.
extern const TableRow table[] = {{kMethodCaller, f_401000}, {kCallback, f_401100}};
extern const u32 table_size = 2;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
