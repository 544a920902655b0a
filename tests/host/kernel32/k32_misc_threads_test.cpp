// Module functions on several guest threads at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/core.h"
#include "host/kernel32/k32_misc.h"
#include "tests/host/kernel32/k32_misc_fixture.h"

namespace k32_misc_test {
namespace {

using qelt::host::g_host;
using qelt::host::kPseudoHandleBase;
using qelt::host::kPseudoHandleStep;

using K32ModuleThreads = ModulesTest;

// Four guest threads load the same DLLs in the same order, so they compete for each one. All must
// get the same base, the entry point must have counted one attach, and the module list must hold
// one entry.
TEST_F(K32ModuleThreads, ThreadsLoadingOneDllAtOnceGetOneImageAndOneEntryPointCall) {
  for (u32 i = 0; i < kTwiceCount; ++i) put(game(), "Twice" + std::to_string(i) + ".dll", counting_dll(twice_base(i)));
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::vector<std::vector<u32>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The guest and its strings are set up before the barrier, so that after it the threads do
      // nothing but load.
      Guest g;
      std::vector<u32> names;
      for (u32 i = 0; i < kTwiceCount; ++i) names.push_back(g.ansi("twice" + std::to_string(i)));
      // A start barrier: each thread spins until all four have counted themselves in, which makes
      // the loads overlap.
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread appends to its own inner vector, and the outer one was sized before the
      // threads started, so no lock is needed. The main thread reads them after the joins.
      for (u32 name : names) handles[t].push_back(g.call("LoadLibraryA", {name}));
    });
  for (auto& th : threads) th.join();
  for (u32 i = 0; i < kTwiceCount; ++i) {
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(handles[t][i], twice_base(i)) << "thread " << t << " dll " << i;
    EXPECT_EQ(attach_count(twice_base(i)), 1u) << "dll " << i;
    size_t images = 0;
    for (const auto& m : g_host->modules) images += m->name == "twice" + std::to_string(i) + ".dll";
    EXPECT_EQ(images, 1u) << "dll " << i;
  }
}

TEST_F(K32ModuleThreads, BuiltInHandlesWhileLoadsAndRegistrationsChangeTheBuiltInSet) {
  // Each DLL imports from a DLL that does not exist and a function kernel32 lacks: binding enters
  // placeholders, which change the set of built-in DLLs while the other threads read it. Interfaces built on
  // first use register host functions under new DLL names at run time too.
  constexpr u32 kBinders = 8;
  constexpr u32 kInterfaces = 2048;
  for (u32 i = 0; i < kBinders; ++i) {
    fixtures::PeLayout s = plain_dll(0x15000000 + i * 0x10000);
    s.imports = {{"Absent" + std::to_string(i) + ".dll", {"Gone"}},
                 {"KERNEL32.dll", {"NoSuchExport" + std::to_string(i)}}};
    put(game(), "Binder" + std::to_string(i) + ".dll", s);
  }
  std::atomic<bool> reading{false};
  // One for each writer. The reader stops when both have counted down, so its lookups span all the
  // changes.
  std::atomic<int> writing{2};
  std::atomic<u32> bad{0};
  std::thread reader([&] {
    Guest g;
    const u32 kernel32 = g.ansi("kernel32"), user32 = g.wide(u"USER32.DLL"), absent = g.ansi("absent0"),
              interface = g.ansi("com:IFace");  // beside the names registered meanwhile
    // The body runs once before the condition is tested, and `reading` is set after a full pass;
    // the two writers wait for it, so no change starts before the reader is active.
    do {
      if (g.call("GetModuleHandleA", {kernel32}) != kPseudoHandleBase) bad++;
      if (g.call("GetModuleHandleW", {user32}) != kPseudoHandleBase + kPseudoHandleStep) bad++;
      // "absent0" is imported by Binder0 but must stay unknown before and after the placeholder is
      // entered. "com:IFace" is a mere prefix of registered names and must not match them.
      if (g.call("GetModuleHandleA", {absent}) != 0) bad++;
      if (g.call("GetModuleHandleA", {interface}) != 0) bad++;
      reading = true;
    } while (writing.load() > 0);
  });
  std::thread loader([&] {
    Guest g;
    while (!reading.load()) std::this_thread::yield();
    for (u32 i = 0; i < kBinders; ++i)
      if (g.call("LoadLibraryA", {g.ansi("Binder" + std::to_string(i))}) != 0x15000000 + i * 0x10000) bad++;
    writing--;
  });
  std::thread registrar([&] {
    while (!reading.load()) std::this_thread::yield();
    for (u32 i = 0; i < kInterfaces; ++i)
      g_host->add_import("com:IFace" + std::to_string(i), "Method", 4, [](qelt::cpu::Thread&) { return 0u; });
    writing--;
  });
  loader.join();
  registrar.join();
  reader.join();
  EXPECT_EQ(bad.load(), 0u);
  for (u32 i = 0; i < kBinders; ++i) EXPECT_FALSE(g_host->is_builtin("absent" + std::to_string(i))) << i;
  EXPECT_TRUE(g_host->is_builtin("com:IFace0"));
}

}  // namespace
}  // namespace k32_misc_test
