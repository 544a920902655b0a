#include "host/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "host/core.h"
#include "host/data_dir.h"
#include "plat/thread_name.h"

namespace qelt::host {

char g_crash_log_path[1024] = "";

namespace {

constexpr int kBacktraceFrames = 48;
constexpr unsigned kWatchdogSeconds = 10;  // a crash report that takes longer is given up

alignas(16) char altstack[65536];
volatile sig_atomic_t g_crash_signal = 0;

// Not write_all: this runs in the crash signal handler and must stay async-signal-safe whatever that helper becomes.
void write_text(const char* s, size_t n) {
  while (n > 0) {
    ssize_t done = write(2, s, n);
    if (done <= 0) return;
    s += done;
    n -= size_t(done);
  }
}

// The report hung (on a lock or in stdio a crashed thread held): end with the crash signal now.
void on_watchdog(int) {
  static const char msg[] = "[host] crash report did not finish\n";
  write_text(msg, sizeof msg - 1);
  const int sig = g_crash_signal;
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

template <class Mutex>
bool lock_free(Mutex& mu) {
  if (!mu.try_lock()) return false;
  mu.unlock();
  return true;
}

// True when none of the locks the thread dump takes is held, so the dump will not wait on a crashed thread.
bool dump_locks_free() {
  return lock_free(g_host->threads_mu) && lock_free(g_host->wait_mu) && lock_free(g_host->mu) && lock_free(g_logmu);
}

void crash_handler(int sig, siginfo_t* info, void*) {
  std::signal(sig, SIG_DFL);
  g_crash_signal = sig;
  std::signal(SIGALRM, on_watchdog);
  alarm(kWatchdogSeconds);
  if (g_crash_log_path[0] && !isatty(2)) {
    const int fd = open(g_crash_log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
  }
  char banner[96];
  const int n = std::snprintf(banner, sizeof banner, "\n[host] HOST CRASH signal %d addr=%p\n", sig, info->si_addr);
  if (n > 0) write_text(banner, size_t(n));
  void* frames[kBacktraceFrames];
  backtrace_symbols_fd(frames, backtrace(frames, kBacktraceFrames), 2);
  if (g_host) {
    if (dump_locks_free()) {
      g_host->dump_threads();
    } else {
      static const char busy[] = "[host] no thread dump: a lock it needs is held\n";
      write_text(busy, sizeof busy - 1);
    }
  }
  std::fflush(stderr);
  raise(sig);  // delivered with the default action once the handler returns
}

// Serves SIGUSR1, blocked in every other thread, outside signal context: the dump may take locks.
void serve_thread_dumps() {
  plat::set_thread_name("thread-dump");
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0 && g_host) g_host->dump_threads();
  }
}

}  // namespace

void install_crash_handling() {
  if (const char* home = std::getenv("HOME")) {
    const std::string folder = log_dir(home);
    mkdirs(folder);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::snprintf(g_crash_log_path, sizeof g_crash_log_path, "%s/crash-%s-%d.log", folder.c_str(), stamp,
                  int(getpid()));
  }

  stack_t ss{};
  ss.ss_sp = altstack;
  ss.ss_size = sizeof altstack;
  sigaltstack(&ss, nullptr);
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now rather than inside the handler

  struct sigaction sa {};
  sa.sa_sigaction = crash_handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT}) sigaction(sig, &sa, nullptr);

  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  std::thread(serve_thread_dumps).detach();
}

}  // namespace qelt::host
