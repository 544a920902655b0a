// The process-wide copies of the command line and the environment blocks: made once per Host, published once
// when threads race for the first one (also run under ThreadSanitizer), and made later when guest memory
// was short at first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/core.h"
#include "tests/host/kernel32/k32_misc_call_fixture.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace k32_misc_call_test {
namespace {

using qelt::host::g_host;

using K32CacheThreads = CallTest;
using K32Cache = CallTest;

TEST_F(K32CacheThreads, RacingFirstCallsAllGetOneCopyEach) {
  constexpr int kThreads = 8;
  host().config.command_line = "\"C:\\Games\\Qelt\\Qelt.exe\" -race";
  std::atomic<int> ready{0};
  std::vector<u32> a(kThreads), w(kThreads), env(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      k32_sync_test::Guest g;
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      // Half the threads ask for the ANSI copy first, half for the wide one.
      if (i % 2) {
        w[i] = g.call("GetCommandLineW", {});
        a[i] = g.call("GetCommandLineA", {});
      } else {
        a[i] = g.call("GetCommandLineA", {});
        w[i] = g.call("GetCommandLineW", {});
      }
      env[i] = g.call("GetEnvironmentStringsA", {});
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(a[0], 0u);
  ASSERT_NE(w[0], 0u);
  ASSERT_NE(env[0], 0u);
  EXPECT_NE(a[0], w[0]);
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(a[i], a[0]) << "thread " << i;
    EXPECT_EQ(w[i], w[0]) << "thread " << i;
    EXPECT_EQ(env[i], env[0]) << "thread " << i;
  }
  EXPECT_EQ(qelt::host::a2s(a[0]), "\"C:\\Games\\Qelt\\Qelt.exe\" -race");
  EXPECT_EQ(qelt::host::w2s(w[0]), u"\"C:\\Games\\Qelt\\Qelt.exe\" -race");
  EXPECT_EQ(call("GetCommandLineA"), a[0]);
  EXPECT_EQ(call("GetCommandLineW"), w[0]);
}

// Fills the guest address space; the ranges are never touched, so they cost no memory.
std::vector<u32> exhaust_address_space() {
  std::vector<u32> taken;
  for (size_t size = size_t(1) << 30; size >= 0x1000; size /= 2)
    while (u32 addr = g_host->valloc(0, size, false, 0x1000)) taken.push_back(addr);
  return taken;
}

TEST_F(K32Cache, ACopyThatCannotBeMadeIsMadeByALaterCall) {
  const std::vector<u32> taken = exhaust_address_space();
  ASSERT_FALSE(taken.empty());
  for (const char* name : {"GetCommandLineA", "GetCommandLineW", "GetEnvironmentStringsA", "GetEnvironmentStringsW"})
    EXPECT_EQ(call(name), 0u) << name;
  EXPECT_EQ(host().cmd_a.load(), 0u);
  EXPECT_EQ(host().envW.load(), 0u);
  for (u32 addr : taken) host().vfree(addr);
  const u32 a = call("GetCommandLineA"), w = call("GetCommandLineW"), env = call("GetEnvironmentStringsA"),
            env_w = call("GetEnvironmentStringsW");
  for (u32 addr : {a, w, env, env_w}) EXPECT_NE(addr, 0u);
  EXPECT_EQ(qelt::host::a2s(a), "\"C:\\Games\\Qelt\\Qelt.exe\"");
  EXPECT_EQ(call("GetCommandLineA"), a);
  EXPECT_EQ(call("GetCommandLineW"), w);
  EXPECT_EQ(call("GetEnvironmentStrings"), env);
  EXPECT_EQ(call("GetEnvironmentStringsW"), env_w);
}

}  // namespace
}  // namespace k32_misc_call_test
