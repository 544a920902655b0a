// The reference for the semantics tests: the host CPU itself, through inline assembly with 32-bit operand
// forms. Guest memory for the tests is a small zeroed buffer standing at guest address 0.
#pragma once
#include <cstring>
#include <vector>

#include "recomp/ops.h"

namespace semantics_test {

using namespace recomp;

// Inline assembly that pushes must step over the red zone below RSP first; LEA keeps the flags. Memory
// operands inside must therefore be addressed through registers, never "m" (which may be RSP-relative).
#define ORACLE_ENTER "lea -128(%%rsp), %%rsp\n\t"
#define ORACLE_LEAVE "lea 128(%%rsp), %%rsp\n\t"
// Loads EFLAGS from the 64-bit operand `fl`, runs the instruction, stores EFLAGS back into `fl`.
#define ORACLE_FLAGS(insn) ORACLE_ENTER "pushq %q[fl]\n\tpopfq\n\t" insn "\n\tpushfq\n\tpopq %q[fl]\n\t" ORACLE_LEAVE

// The arithmetic flags (CF PF AF ZF SF OF) the oracle feeds in; DF and TF are never set in host code.
inline constexpr u32 kArithFlags = 0x8D5;

// A Ctx over a zeroed buffer of guest memory at guest address 0.
struct GuestBuffer {
  explicit GuestBuffer(std::size_t size = 1 << 16) : bytes(size) { ctx.mem = bytes.data(); }
  std::vector<u8> bytes;
  Ctx ctx;
};

// The x87 control word the oracle runs with: every exception masked, double precision, round to nearest.
inline constexpr u16 kDoubleCw = 0x27F;

template <class T>
inline u64 bits_of(T v) {
  u64 r = 0;
  std::memcpy(&r, &v, sizeof v);
  return r;
}

}  // namespace semantics_test
