// Hand-written translated functions and their tables for the runtime tests. Guest data they use:
//   0x00500000  jmp_buf {EBP, ESP, continuation} of the non-local jumps
//   0x00500020  {target, ESP offset} of the Resume thrown by f_405000
//   0x00600000  an import slot
#include "tests/guest/kit.h"

namespace recomp {

u32 f_401100(Ctx* c);
u32 f_401300(Ctx* c);
u32 f_401400(Ctx* c);
u32 f_401610(Ctx* c);
u32 f_402100(Ctx* c);
u32 f_403100(Ctx* c);
u32 f_405000(Ctx* c);
u32 h_d21870(Ctx* c);

// Direct call: EBX goes to the callee through the Ctx, the callee's ESI and flags come back.
u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.ebx = 7;
  r.eax = 1;
  kit::call(r, 0x401005, f_401100);
  r.eax += r.esi;
  r.of = r.cf;
  return kit::ret(r);
}

u32 f_401100(Ctx* c) {
  kit::Regs r(c);
  r.esi = r.ebx * 3;
  r.eax = 100;
  r.cf = r.zf = true;
  return kit::ret(r);
}

// A callee that overwrote its return address.
u32 f_401200(Ctx* c) {
  kit::Regs r(c);
  kit::call(r, 0x401010, f_401300);
  return kit::ret(r);
}

u32 f_401300(Ctx* c) {
  kit::Regs r(c);
  r.st32(r.esp, 0x401234);
  return kit::ret(r);
}

// stdcall (a, b) -> a + b, RET 8.
u32 f_401400(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ld32(r.esp + 4) + r.ld32(r.esp + 8);
  return kit::ret(r, 8);
}

// Pushes two arguments and calls f_401400.
u32 f_401410(Ctx* c) {
  kit::Regs r(c);
  r.push(6);
  r.push(5);
  kit::call(r, 0x40141a, f_401400);
  r.eax *= 2;
  return kit::ret(r);
}

// JMP 0x401400.
u32 f_401500(Ctx* c) {
  kit::Regs r(c);
  return kit::tail(r, f_401400);
}

// Adjust-and-jump thunks: MOV ECX, imm32 / ADD ECX, imm32, then JMP 0x401610.
u32 f_401600(Ctx* c) {
  c->ecx = 0xc0ffee;
  return f_401610(c);
}

u32 f_401608(Ctx* c) {
  c->ecx += 0x10;
  return f_401610(c);
}

u32 f_401610(Ctx* c) {
  kit::Regs r(c);
  r.eax = r.ecx;
  return kit::ret(r);
}

// JMP EAX through a switch table of two labels.
u32 f_401700(Ctx* c) {
  kit::Regs r(c);
  const kit::Frame fr = kit::frame(r);
  switch (r.eax) {
    case 0x401710:
      goto l_401710;
    case 0x401720:
      goto l_401720;
  }
  return kit::jump(r, fr, r.eax);
l_401710:
  r.eax = 0x710;
  return kit::ret(r);
l_401720:
  r.eax = 0x720;
  return kit::ret(r);
}

// POP ECX; JMP ECX when EAX is 0, else JMP EAX: a jump after leaving the frame.
u32 f_401800(Ctx* c) {
  kit::Regs r(c);
  const kit::Frame fr = kit::frame(r);
  r.ecx = r.pop();
  return kit::jump(r, fr, r.eax == 0 ? r.ecx : r.eax);
}

// A function with a handler block at 0x402050: saves {EBP, ESP, 0x402050} and calls f_402100 with EAX.
u32 b_402000(Ctx* c, u32 resume_eip, u32) {
  kit::Regs r(c);
  switch (resume_eip) {
    case 0:
      break;
    case 0x402050:
      goto l_402050;
    default:
      resume_fail(resume_eip);
  }
  r.push(r.ebp);
  r.ebp = r.esp;
  r.esp -= 8;
  r.st32(0x500000, r.ebp);
  r.st32(0x500004, r.esp);
  r.st32(0x500008, 0x402050);
  kit::call(r, 0x402020, f_402100);
  r.eax = 1;
  goto l_402060;
l_402050:
  r.eax = r.ebx;
l_402060:
  r.esp = r.ebp;
  r.ebp = r.pop();
  return kit::ret(r);
}

u32 f_402000(Ctx* c) { return kit::land(c, b_402000); }

// longjmp(jmp_buf at EAX), or a plain return for EAX 0: EBX = 0x77, then EBP, ESP and EIP from the buffer.
u32 b_402100(Ctx* c, u32 resume_eip, u32 esp_bound) {
  kit::Regs r(c);
  const kit::Frame fr = kit::frame(r, esp_bound);
  switch (resume_eip) {
    case 0:
      break;
    case 0x402120:
      goto l_402120;
    default:
      resume_fail(resume_eip);
  }
  if (r.eax == 0) return kit::ret(r);
  r.ebx = 0x77;
  r.ebp = r.ld32(r.eax);
  kit::load_esp(r, r.ld32(r.eax + 4), 0x402120, esp_bound);
l_402120:
  return kit::jump(r, fr, r.ld32(r.eax + 8));
}

u32 f_402100(Ctx* c) { return kit::forward(c, b_402100); }

// An outer frame with a handler block at 0x403050; its jmp_buf ESP is the bound of the inner landing
// wrapper f_403100 plus ECX.
u32 b_403000(Ctx* c, u32 resume_eip, u32) {
  kit::Regs r(c);
  switch (resume_eip) {
    case 0:
      break;
    case 0x403050:
      goto l_403050;
    default:
      resume_fail(resume_eip);
  }
  r.push(r.ebp);
  r.ebp = r.esp;
  r.st32(0x500000, r.ebp);
  r.st32(0x500004, r.esp - 4 + r.ecx);
  r.st32(0x500008, 0x403050);
  kit::call(r, 0x403010, f_403100);
  r.eax = 1;
  goto l_403060;
l_403050:
  r.eax = 0x3050;
l_403060:
  r.esp = r.ebp;
  r.ebp = r.pop();
  return kit::ret(r);
}

u32 f_403000(Ctx* c) { return kit::land(c, b_403000); }

// An inner landing wrapper whose body longjmps to the outer frame of f_403000.
u32 b_403100(Ctx* c, u32 resume_eip, u32) {
  kit::Regs r(c);
  if (resume_eip != 0) resume_fail(resume_eip);
  r.eax = 0x500000;
  kit::call(r, 0x403110, f_402100);
  r.eax = 0x3100;
  return kit::ret(r);
}

u32 f_403100(Ctx* c) { return kit::land(c, b_403100); }

// A catch continuation that is a function of its own: its resume point is its entry.
u32 b_404000(Ctx* c, u32 resume_eip, u32) {
  kit::Regs r(c);
  if (resume_eip != 0 && resume_eip != 0x404000) resume_fail(resume_eip);
  r.eax = 0x4000;
  r.esp = r.ebp;
  r.ebp = r.pop();
  return kit::ret(r);
}

u32 f_404000(Ctx* c) { return kit::forward(c, b_404000); }

// Continues at [0x500020] with ESP raised by [0x500024]: writes back its registers, then throws.
u32 f_405000(Ctx* c) {
  kit::Regs r(c);
  r.ebx = 0x5000;
  r.esp += r.ld32(0x500024);
  r.store();
  throw Resume{r.ld32(0x500020), r.esp};
}

// A landing frame around a call of f_405000; EBP is its frame pointer, 0x406050 its handler block.
u32 b_406000(Ctx* c, u32 resume_eip, u32) {
  kit::Regs r(c);
  switch (resume_eip) {
    case 0:
      break;
    case 0x406050:
      goto l_406050;
    default:
      resume_fail(resume_eip);
  }
  r.push(r.ebp);
  r.ebp = r.esp;
  kit::call(r, 0x406010, f_405000);
l_406050:
  r.eax = 0x6050;
  r.esp = r.ebp;
  r.ebp = r.pop();
  return kit::ret(r);
}

u32 f_406000(Ctx* c) { return kit::land(c, b_406000); }

// A body without resume points.
u32 b_407000(Ctx* c, u32 resume_eip, u32) {
  kit::Regs r(c);
  if (resume_eip != 0) resume_fail(resume_eip);
  return kit::ret(r);
}

// MOV EBP, ESP; MOV ESP, EAX (checked); MOV ECX, ESP; MOV ESP, EBP; RET
u32 b_408000(Ctx* c, u32 resume_eip, u32 esp_bound) {
  kit::Regs r(c);
  switch (resume_eip) {
    case 0:
      break;
    case 0x408004:
      goto l_408004;
    default:
      resume_fail(resume_eip);
  }
  r.ebp = r.esp;
  kit::load_esp(r, r.eax, 0x408004, esp_bound);
l_408004:
  r.ecx = r.esp;
  r.esp = r.ebp;
  return kit::ret(r);
}

u32 f_408000(Ctx* c) { return kit::forward(c, b_408000); }

// PUSH 21; CALL 0xD21870 (hookable); RET
u32 f_409000(Ctx* c) {
  kit::Regs r(c);
  r.push(21);
  kit::call_hooked(r, 0x409007, 0xd21870, h_d21870);
  return kit::ret(r);
}

// INT3 at 0x40a008.
u32 f_40a000(Ctx* c) {
  kit::Regs r(c);
  r.eax = 0xa000;
  r.store();
  swi(0x40a008, 3);
}

// PUSH 2; PUSH 1; MOV EBX, 0xB0; CALL [0x600000]; RET
u32 f_40b000(Ctx* c) {
  kit::Regs r(c);
  r.push(2);
  r.push(1);
  r.ebx = 0xb0;
  kit::call_indirect(r, 0x40b00c, r.ld32(0x600000));
  return kit::ret(r);
}

// The unhooked body of the hookable stdcall function at 0xD21870: (x) -> 2x, RET 4.
u32 h_d21870(Ctx* c) {
  kit::Regs r(c);
  r.eax = 2 * r.ld32(r.esp + 4);
  return kit::ret(r, 4);
}

u32 f_d21870(Ctx* c) { return hook_call(c, 0xd21870, h_d21870); }

// stdcall functions with 8 argument bytes inside the stub area and just past it.
u32 f_7ff00110(Ctx* c) {
  kit::Regs r(c);
  r.eax = 0x110;
  return kit::ret(r, 8);
}

u32 f_7ff80000(Ctx* c) {
  kit::Regs r(c);
  r.eax = 0x80000;
  return kit::ret(r, 8);
}

extern const TableRow table[] = {
    {0x401000, f_401000}, {0x401100, f_401100}, {0x401200, f_401200}, {0x401300, f_401300},
    {0x401400, f_401400}, {0x401410, f_401410}, {0x401500, f_401500}, {0x401600, f_401600},
    {0x401608, f_401608}, {0x401610, f_401610}, {0x401700, f_401700}, {0x401800, f_401800},
    {0x402000, f_402000}, {0x402100, f_402100}, {0x403000, f_403000}, {0x403100, f_403100},
    {0x404000, f_404000}, {0x405000, f_405000}, {0x406000, f_406000}, {0x408000, f_408000},
    {0x409000, f_409000}, {0x40a000, f_40a000}, {0x40b000, f_40b000}, {0xd21870, f_d21870},
    {0x7ff00110, f_7ff00110}, {0x7ff80000, f_7ff80000},
};
extern const u32 table_size = sizeof table / sizeof table[0];

extern const ResumeRow resume_table[] = {
    {0x402050, b_402000}, {0x402120, b_402100}, {0x403050, b_403000}, {0x404000, b_404000},
    {0x406050, b_406000}, {0x406060, b_406000}, {0x406070, nullptr},  {0x407010, b_407000},
    {0x408004, b_408000},
};
extern const u32 resume_size = sizeof resume_table / sizeof resume_table[0];

}  // namespace recomp
