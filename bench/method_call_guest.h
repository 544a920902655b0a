// The translated callers of the benchmarks that compare a COM method with a plain import: f_401000 calls the
// method at byte kSlotOffset of the vtable of the object whose address is at kObject; f_401020 calls the import
// at kIat with the same argument. The including file defines kSlotOffset before it includes this.
#pragma once
#include <benchmark/benchmark.h>

#include "cpu/thread.h"
#include "tests/guest/kit.h"

namespace recomp {

constexpr u32 kIat = 0x00600000;
constexpr u32 kObject = 0x00600004;
constexpr u32 kMethodCaller = 0x401000;
constexpr u32 kImportCaller = 0x401020;

// mov ecx, [kObject]; mov eax, [ecx]; push ecx; call [eax+kSlotOffset]; ret
inline u32 f_401000(Ctx* c) {
  kit::Regs r(c);
  r.ecx = r.ld32(kObject);
  r.eax = r.ld32(r.ecx);
  r.push(r.ecx);
  kit::call_indirect(r, 0x40100E, r.ld32(r.eax + kSlotOffset));
  return kit::ret(r);
}

// mov ecx, [kObject]; push ecx; call [kIat]; ret
inline u32 f_401020(Ctx* c) {
  kit::Regs r(c);
  r.ecx = r.ld32(kObject);
  r.push(r.ecx);
  kit::call_indirect(r, 0x40102D, r.ld32(kIat));
  return kit::ret(r);
}

// Calls `caller` once per iteration on thread t, with kIat naming the import stub and kObject holding the
// object; true when the calls left the stack as they found it.
inline bool run_method_calls(benchmark::State& state, Fn caller, qelt::cpu::Thread& t, u32 import_stub, u32 object) {
  Ctx* c = t.ctx;
  st32(c, kIat, import_stub);
  st32(c, kObject, object);
  const u32 esp = c->esp;
  for (auto _ : state) {
    push32(c, qelt::cpu::Thread::sentinel());
    u32 next = caller(c);
    benchmark::DoNotOptimize(next);
  }
  return c->esp == esp;
}

extern const TableRow table[] = {{kMethodCaller, f_401000}, {kImportCaller, f_401020}};
extern const u32 table_size = 2;
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

}  // namespace recomp
