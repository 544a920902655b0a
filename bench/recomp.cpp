// Cost of guest calls in translated code against a plain C++ call through a function pointer.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "recomp/rt.h"
#include "tests/guest/kit.h"

namespace recomp {

// Leaf functions stay out of line, so every iteration makes a host call.
// LEA EAX, [EAX+1]; RET, emitted as translated code writes it: only the changed registers go back.
[[gnu::noinline]] u32 f_401100(Ctx* c) {
  c->eax += 1;
  const u32 ra = ld32(c, c->esp);
  c->esp += 4;
  return ra;
}

// The same with the kit, which writes back every register and the flags.
[[gnu::noinline]] u32 f_401200(Ctx* c) {
  kit::Regs r(c);
  ++r.eax;
  return kit::ret(r);
}

u32 h_535770(Ctx* c) { return f_401100(c); }
u32 f_535770(Ctx* c) { return hook_call(c, 0x535770, h_535770); }

extern const TableRow table[] = {{0x401100, f_401100}, {0x401200, f_401200}, {0x535770, f_535770}};
extern const u32 table_size = sizeof table / sizeof table[0];
extern const ResumeRow resume_table[1] = {{0, nullptr}};
extern const u32 resume_size = 0;

namespace {

constexpr u32 ret_addr = 0x401005;

struct Guest {
  std::vector<u8> mem = std::vector<u8>(0x10000);
  Ctx ctx;
  Guest() {
    ctx.mem = mem.data();
    ctx.esp = 0xFF00;
  }
};

[[gnu::noinline]] u32 plain_leaf(Ctx* c) { return ++c->eax; }

void PlainCallThroughPointer(benchmark::State& state) {
  Guest g;
  u32 (*fp)(Ctx*) = plain_leaf;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fp);
    benchmark::DoNotOptimize(fp(&g.ctx));
  }
}

// A call site as translated code emits it: push the return address, write back ESP, call, check.
template <class Enter>
inline void call_site(Ctx* c, Enter enter) {
  c->esp -= 4;
  st32(c, c->esp, ret_addr);
  const u32 back = enter(c);
  if (back != ret_addr) bad_return(back, ret_addr);
}

void DirectCall(benchmark::State& state) {
  Guest g;
  for (auto _ : state) call_site(&g.ctx, f_401100);
}

void DirectCallWithTheKit(benchmark::State& state) {
  Guest g;
  kit::Regs r(&g.ctx);
  for (auto _ : state) kit::call(r, ret_addr, f_401200);
}

void IndirectCall(benchmark::State& state) {
  Guest g;
  u32 target = 0x401100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    call_site(&g.ctx, [=](Ctx* c) { return call_guest(c, target); });
  }
}

void HookedCall(benchmark::State& state) {
  Guest g;
  for (u32 guest : {0xAE3450u, 0xBC3210u, 0xCE9910u, 0xD21870u})  // the other hooks of the game
    hooks()[guest] = [](Ctx* c, Fn body) { return body(c); };
  if (state.range(0)) hooks()[0x535770] = [](Ctx* c, Fn body) { return body(c); };
  for (auto _ : state) call_site(&g.ctx, [](Ctx* c) { return hook_call(c, 0x535770, h_535770); });
  hooks().clear();
}

// Lookups of random translated functions in an index as large as the game's.
void LookupInGameSizedIndex(benchmark::State& state) {
  constexpr u32 rows = 55589;
  std::vector<TableRow> table_rows;
  std::mt19937 rng(1);
  for (u32 i = 0, a = 0x401000; i < rows; ++i, a += 0x10 + rng() % 0x400) table_rows.push_back({a, f_401100});
  const LookupIndex ix = build_lookup_index(table_rows.data(), rows);
  std::vector<u32> order(4096);
  for (u32& a : order) a = table_rows[rng() % rows].guest;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(probe(ix, order[i++ & 4095]));
  }
  delete[] ix.slots;
}

BENCHMARK(PlainCallThroughPointer);
BENCHMARK(DirectCall);
BENCHMARK(DirectCallWithTheKit);
BENCHMARK(IndirectCall);
BENCHMARK(HookedCall)->ArgName("handler")->Arg(0)->Arg(1);
BENCHMARK(LookupInGameSizedIndex);

}  // namespace
}  // namespace recomp

BENCHMARK_MAIN();
