/*
 * Checks that a started host thread gets at least the requested stack and an alternate signal
 * stack, and that a fault handler can run on the latter once the former has overflowed.
 */
#include "plat/host_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "tests/fixtures/stack_overflow.h"

namespace {

TEST(HostThread, RunsWithTheRequestedStackAndItsOwnAlternateSignalStack) {
  size_t stack = 0;
  stack_t alt{};
  plat::HostThread t = plat::start_host_thread(size_t(64) << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void* addr;
    pthread_attr_getstack(&attr, &addr, &stack);
    pthread_attr_destroy(&attr);
    sigaltstack(nullptr, &alt);
  });
  // The thread fills stack and alt by reference, so they may be read only after the join.
  t.join();
  EXPECT_GE(stack, size_t(64) << 20);
  EXPECT_EQ(alt.ss_flags & SS_DISABLE, 0);
  EXPECT_EQ(alt.ss_size, plat::kAltSignalStackSize);
}

void on_overflow(int, siginfo_t*, void*) {
  // A signal handler may call only async-signal-safe functions, hence write and _exit instead of
  // stdio and exit.
  static const char msg[] = "stack overflow reached the handler\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  _exit(3);
}

TEST(HostThreadDeathTest, StackOverflowReachesAnOnStackFaultHandler) {
  EXPECT_EXIT(
      {
        struct sigaction sa {};
        sa.sa_sigaction = on_overflow;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, nullptr);
        plat::start_host_thread(size_t(1) << 20, [] { fixtures::overflow_stack(); }).join();
      },
      testing::ExitedWithCode(3), "stack overflow reached the handler");
}

}  // namespace
