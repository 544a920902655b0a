// The runtime of translated guest code: the guest CPU context, the function tables, the exceptions
// of translated code and the services it calls.
#pragma once
#include <stdexcept>

#include "recomp/types.h"

namespace qelt::cpu {
class Thread;
}

namespace recomp {

// Guest CPU context of one guest thread; every translated function receives it first.
struct Ctx {
  u32 eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;  // qelt::cpu::Reg order
  u32 eflags = 2;
  u32 fs_base = 0;                        // guest address of the thread's environment block
  alignas(16) u8 xmm[8][16] = {};         // XMM0-XMM7
  double st[8] = {};                      // x87 stack, slot i holds ST(i)
  u32 top = 0;                            // x87 TOP, 0-7
  u16 fcw = 0x27F;                        // x87 control word
  u16 fsw = 0;                            // x87 status word without the TOP bits
  u16 ftw = 0xFFFF;                       // x87 tag word
  u32 mxcsr = 0x1F80;
  u8* mem = nullptr;                      // host address of guest address 0
  u32 (*bridge)(Ctx*, u32 target) = nullptr;  // targets without translated code; may be null
  u64 mm[8] = {};                         // MM0-MM7, apart from st
  qelt::cpu::Thread* thread = nullptr;    // the owning thread
};

using Fn = u32 (*)(Ctx*);                 // f_ and h_ functions
using BodyFn = u32 (*)(Ctx*, u32 resume_eip, u32 esp_bound);  // b_ functions
using HookFn = u32 (*)(Ctx*, Fn body);    // hook handlers

// A broken invariant of translated code or the runtime.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~Error() override = default;
};

// A guest fault: Windows exception code, reported guest address, faulting guest address, nonzero for a write.
struct Fault {
  u32 code;
  u32 eip;
  u32 addr;
  u32 write;
};

// A non-local guest jump: where it continues and the guest ESP there.
struct Resume {
  u32 eip;
  u32 esp;
};

}  // namespace recomp
