// The native application shell: the UI thread's event loop, the guest boot on "guest-main", work handed to
// the UI thread, the headless flag and the display scale.
#pragma once
#include <functional>

namespace qelt::host::ui {

// The last step of start-up, on the process's main thread. With headless false it starts the video system
// on this thread, which becomes the UI thread, performs the graphics set-up, starts the FPS overlay's tick,
// runs boot on the detached host thread "guest-main" and serves the UI thread until a quit (the window
// system's, Ctrl+Q, SIGINT, SIGTERM) or boot's end ends the process. Without a display, or when video cannot
// start, the run stays headless: the same without windows and tick. With headless true boot runs here.
// Whatever ends it ends the process through terminate_process (a quit with code 0).
[[noreturn]] void run_app(bool headless, std::function<int()> boot);

// Runs fn on the UI thread and returns when it has finished, rethrowing what fn threw. Inline on the UI
// thread and while headless. fn must not wait for a guest thread or a lock that a caller of run_on_main may
// hold.
void run_on_main(const std::function<void()>& fn);
// Queues fn for the UI thread behind every earlier post and returns at once; inline while headless.
void run_on_main_async(std::function<void()> fn);

// True until run_app runs, then whether it runs without a native application.
bool headless();
// Pixels per point of the display: 1.0, as windows are made without high-DPI backing.
double display_scale();

}  // namespace qelt::host::ui
