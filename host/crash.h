// The host crash handler, the crash-log path and the thread dump on SIGUSR1.
#pragma once

namespace qelt::host {

// The crash-log path; empty without HOME.
extern char g_crash_log_path[1024];

// When HOME is set, creates the log folder and fixes the crash-log path; installs the alternate signal stack
// of the calling thread and the crash handler for SIGSEGV, SIGBUS and SIGABRT; blocks SIGUSR1 and starts the
// thread that answers it with a thread dump. Call on the main thread before any other thread starts, so that
// every thread inherits the blocked SIGUSR1.
void install_crash_handling();

}  // namespace qelt::host
