// The application on the UI thread: SDL's video system, the event loop with its periodic tick, the FIFO of
// tasks that other threads hand that thread, and the quit requests (window system, Ctrl+Q, SIGINT, SIGTERM).
#pragma once
#include <functional>
#include <string>

union SDL_Event;

namespace plat::ui_app {

// Starts SDL's video system on the calling thread, which becomes the UI thread, with closing the last window
// left to the program. False with SDL's error text in error.
bool start_video(std::string& error);
// Whether start_video succeeded.
bool video_running();
// Whether the caller is the UI thread (the one that started video, or else the one in run).
bool on_ui_thread();

// Queues task behind every earlier one; the UI thread runs it, also when the UI thread posts it. What it
// throws is logged there.
void post(std::function<void()> task);
// Runs task on the UI thread and returns once it has finished, rethrowing what it threw; on the UI thread
// it runs at once.
void post_and_wait(std::function<void()> task);

// Adds a handler that the loop calls on the UI thread with every event it does not take itself.
void add_event_handler(std::function<void(const SDL_Event&)> handler);
// Adds a handler that the loop calls on the UI thread after each pass (the events it took and the tasks it
// ran); a pass ends at least every tick.
void add_pass_handler(std::function<void()> handler);

// From now on SIGINT and SIGTERM queue quit for the UI thread, unless the signal was inherited as ignored;
// after the first of them both have their default action again. Once.
void catch_quit_signals(std::function<void()> quit);

// The UI thread's loop; never returns. With video it waits for events until the next tick, runs quit for
// SDL_QUIT and Ctrl+Q (which no handler sees), hands other events to the handlers, runs the queued tasks and
// calls tick every tick_seconds. Without video it only runs the queued tasks.
[[noreturn]] void run(std::function<void()> quit, double tick_seconds, std::function<void()> tick);

}  // namespace plat::ui_app
