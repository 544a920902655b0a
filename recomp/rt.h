// The runtime of translated guest code: the guest CPU context, the function tables, the exceptions
// of translated code and the services it calls.
#pragma once
#include <stdexcept>
#include <unordered_map>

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

// The host-stub area [stub_base, stub_end); stub_base itself is the return-to-host address.
inline constexpr u32 stub_base = 0x7FF00000;
inline constexpr u32 stub_end = 0x7FF80000;
inline constexpr bool in_stub_area(u32 a) { return a >> 19 == stub_base >> 19; }

// The tables produced with the translated code: one row per f_ function, sorted by guest address without
// duplicates or address 0; one row per resume point, sorted by resume address.
struct TableRow {
  u32 guest;
  Fn fn;
};
struct ResumeRow {
  u32 guest;
  BodyFn body;
};
extern const TableRow table[];
extern const u32 table_size;
extern const ResumeRow resume_table[];
extern const u32 resume_size;

// The hash index over `table`: open addressing, Fibonacci hashing, linear probing, at most half full.
struct LookupIndex {
  const TableRow* slots;
  u32 shift;
  u32 mask;
};
struct LookupIndexSize {
  u32 slots;
  u32 shift;
};
inline constexpr u32 lookup_hash_factor = 0x9E3779B1;

// The smallest power of two above 2 * rows, and the shift that takes a 32-bit hash to a slot.
constexpr LookupIndexSize lookup_index_size(u32 rows) {
  u32 v = (2 * rows) | 1;
  u32 bits = 32 - static_cast<u32>(__builtin_clz(v));
  return {u32(1) << bits, 32 - bits};
}

// Builds an index over `rows`; its slots are never freed. Throws std::bad_alloc.
LookupIndex build_lookup_index(const TableRow* rows, u32 n);

// The function of `guest` in `ix`, or null; address 0 is never a row.
inline Fn probe(const LookupIndex& ix, u32 guest) {
  if (guest == 0) return nullptr;
  for (u32 i = (guest * lookup_hash_factor) >> ix.shift;; i = (i + 1) & ix.mask) {
    const TableRow& row = ix.slots[i];
    if (row.guest == guest) return row.fn;
    if (row.guest == 0) return nullptr;
  }
}

// The index over `table`, built by the first caller.
inline const LookupIndex& lookup_index() {
  static const LookupIndex ix = build_lookup_index(table, table_size);
  return ix;
}

// The f_ function of a guest address, or null.
inline Fn lookup(u32 guest) { return probe(lookup_index(), guest); }

// The resume-table row of a resume address, or null.
const ResumeRow* find_resume(u32 guest);

// The hook map: guest address -> handler; filled at start-up before any guest thread runs.
using HookMap = std::unordered_map<u32, HookFn>;
HookMap& hooks();

// Indirect guest call: stub addresses go to the bridge, translated code is called, the rest is missing code.
u32 call_guest(Ctx* c, u32 target);
// Computed guest jump; `ret` is the function's return address read at entry, `bound` its frame bound.
u32 jump_guest(Ctx* c, u32 target, u32 ret, u32 bound);
// Calls the handler installed for `guest`, or `body` when there is none.
u32 hook_call(Ctx* c, u32 guest, Fn body);

[[noreturn]] void bad_return(u32 returned, u32 expected);
// In a landing wrapper's handler: rethrows a Resume that belongs to an outer frame, else picks the body.
void resume_at(const Resume& r, u32 bound, BodyFn& fn, u32& eip);
[[noreturn]] void resume_fail(u32 eip);
[[noreturn]] void swi(u32 eip, u32 vector);
[[noreturn]] void fault(u32 code, u32 eip, u32 addr, u32 write);

inline constexpr u32 status_breakpoint = 0x80000003;
inline constexpr u32 status_access_violation = 0xC0000005;
inline constexpr u32 status_integer_divide_by_zero = 0xC0000094;
inline constexpr u32 status_integer_overflow = 0xC0000095;

// 64-bit signed division and remainder of IDIV, operands read as signed, with the x86 faults.
template <class T>
T sdiv(T a, T b, u32 eip);
template <class T>
T srem(T a, T b, u32 eip);

inline void check_sdiv(i64 a, i64 b, u32 eip) {
  if (b == 0) fault(status_integer_divide_by_zero, eip, 0, 0);
  if (b == -1 && a == INT64_MIN) fault(status_integer_overflow, eip, 0, 0);
}
template <>
inline unsigned long long sdiv<unsigned long long>(unsigned long long a, unsigned long long b, u32 eip) {
  check_sdiv(i64(a), i64(b), eip);
  return static_cast<unsigned long long>(i64(a) / i64(b));
}
template <>
inline unsigned long long srem<unsigned long long>(unsigned long long a, unsigned long long b, u32 eip) {
  check_sdiv(i64(a), i64(b), eip);
  return static_cast<unsigned long long>(i64(a) % i64(b));
}

// 80-bit extended values in guest memory (64-bit significand, then the sign-and-exponent word).
double ld80(Ctx* c, u32 a);
void st80(Ctx* c, u32 a, double x);

}  // namespace recomp
