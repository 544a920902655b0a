/*
 * Runs terminate_process in death-test children and checks their exit code and stderr. The
 * g_before_exit hook runs for code 0 but not for code 1, and ending the process again from inside
 * the hook does not repeat it. Buffered output is flushed, while atexit handlers are skipped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/core.h"

using qelt::host::g_before_exit;
using qelt::host::terminate_process;

namespace {

// Ends the process again from inside the hook: the hook must not run a second time.
void hook_that_exits_again() {
  std::fputs("before-exit\n", stderr);
  terminate_process(0);
}

void hook_that_reports() { std::fputs("before-exit\n", stderr); }

}  // namespace

class TerminateDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminateDeathTest, HookRunsOnceForExitZero) {
  EXPECT_EXIT(
      {
        g_before_exit = hook_that_exits_again;
        terminate_process(0);
      },
      testing::ExitedWithCode(0), "^before-exit\n$");
}

TEST_F(TerminateDeathTest, HookNeverRunsForOtherCodes) {
  EXPECT_EXIT(
      {
        g_before_exit = hook_that_reports;
        terminate_process(1);
      },
      testing::ExitedWithCode(1), "^$");
}

// Full buffering holds "pending" in memory, so it reaches the parent only through a flush in
// terminate_process.
TEST_F(TerminateDeathTest, FlushesAndSkipsExitHandlers) {
  EXPECT_EXIT(
      {
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::atexit([] { std::fputs("exit handler", stderr); });
        g_before_exit = nullptr;
        std::fputs("pending", stderr);
        terminate_process(3);
      },
      testing::ExitedWithCode(3), "^pending$");
}
