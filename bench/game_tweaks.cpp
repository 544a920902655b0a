// One frame's tweak overrides (10 resolved pins and one name the game lacks) over a 2,000-entry tweak registry,
// against one plain walk of the same registry.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "host/core.h"
#include "host/game/tweaks.h"

namespace {

constexpr u32 kRegistryHead = 0x1136450;
constexpr u32 kRegistrySentinel = 0x113644C;
constexpr u32 kEntries = 0x1400000;
constexpr int kTweaks = 2000;

void put(u32 addr, u32 v) { std::memcpy(qelt::host::g_host->base + addr, &v, sizeof v); }
u32 word(u32 addr) {
  u32 v;
  std::memcpy(&v, qelt::host::g_host->base + addr, sizeof v);
  return v;
}

// A registry of kTweaks integer entries named "t0" ... in list order.
void make_registry(qelt::host::Host& host) {
  host.valloc(0x1100000, 0x100000, true, 0x10000);
  host.valloc(kEntries, kTweaks * 64, true, 0x10000);
  put(kRegistryHead, kRegistrySentinel);
  for (int i = kTweaks - 1; i >= 0; i--) {
    const u32 e = kEntries + 64 * u32(i);
    const std::string name = "t" + std::to_string(i);
    qelt::host::put_cstr(e + 40, 24, name);
    put(e + 4, word(kRegistryHead));
    put(e + 12, e + 40);
    put(e + 36, 0);
    put(kRegistryHead, e);
  }
}

void BM_ApplyTweakOverrides(benchmark::State& state) {
  qelt::host::Host host;
  qelt::host::g_host = &host;
  make_registry(host);
  for (int i = 0; i < 10; i++) qelt::host::g_overrides["t" + std::to_string(i * 150)].value = i;
  qelt::host::g_overrides["missing"].value = 1;
  qelt::host::apply_tweak_overrides();  // resolves the ten
  for (auto _ : state) qelt::host::apply_tweak_overrides();
  qelt::host::g_overrides.clear();
  qelt::host::g_host = nullptr;
}
BENCHMARK(BM_ApplyTweakOverrides);

void BM_PlainRegistryWalk(benchmark::State& state) {
  qelt::host::Host host;
  qelt::host::g_host = &host;
  make_registry(host);
  const std::string wanted = "missing";
  for (auto _ : state) {
    int found = 0;
    for (u32 e = word(kRegistryHead); e != 0 && e != kRegistrySentinel; e = word(e + 4))
      found += std::strcmp(reinterpret_cast<const char*>(host.base + word(e + 12)), wanted.c_str()) == 0;
    benchmark::DoNotOptimize(found);
  }
  qelt::host::g_host = nullptr;
}
BENCHMARK(BM_PlainRegistryWalk);

}  // namespace

BENCHMARK_MAIN();
