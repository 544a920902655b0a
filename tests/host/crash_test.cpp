// The host crash handler in a child process: the banner, the backtrace and the thread dump, and no hang when
// a lock of the dump is held by another thread.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "host/core.h"
#include "host/crash.h"

namespace {

using namespace qelt::host;

void crash(bool hold_thread_list) {
  unsetenv("HOME");  // no crash log: the report goes to standard error
  g_host = new Host();
  if (hold_thread_list) {
    std::thread([] {
      g_host->threads_mu.lock();
      for (;;) pause();
    }).detach();
    while (g_host->threads_mu.try_lock()) g_host->threads_mu.unlock();
  }
  install_crash_handling();
  std::raise(SIGSEGV);
}

TEST(CrashHandlerDeathTest, ReportsAndEndsWithTheSignal) {
  EXPECT_EXIT(crash(false), testing::KilledBySignal(SIGSEGV), "\\[host\\] HOST CRASH signal 11 addr=");
}

TEST(CrashHandlerDeathTest, SkipsTheThreadDumpWhenALockItNeedsIsHeld) {
  EXPECT_EXIT(crash(true), testing::KilledBySignal(SIGSEGV),
              "HOST CRASH signal 11.*\n(.*\n)*\\[host\\] no thread dump: a lock it needs is held");
}

}  // namespace
