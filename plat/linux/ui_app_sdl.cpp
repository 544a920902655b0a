/*
 * Runs the UI thread: one loop that takes SDL events, posted tasks, per-pass handlers and a timed
 * tick in turn, or tasks alone when video did not start. Other threads reach it through a
 * mutex-guarded FIFO, woken by a user event in SDL's queue or by the condition variable. SIGINT
 * and SIGTERM travel through a pipe and a reader thread into that same FIFO, so the quit runs as
 * an ordinary task. start_video has to come before run, on the same thread, since it records its
 * caller as the UI thread and decides which loop run enters.
 */
#include "plat/ui_app.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "plat/host_thread.h"
#include "plat/sdl_start.h"
#include "plat/thread_name.h"
#include "plat/time.h"

namespace plat::ui_app {

namespace {

using Task = std::function<void()>;
using Handler = std::function<void(const SDL_Event&)>;

std::atomic<bool> g_video{false};
// Holds no thread's id until start_video or run stores one, so on_ui_thread is false everywhere
// before that.
std::atomic<std::thread::id> g_ui_thread{};

// The tasks for the UI thread. With video, a wake-up event goes into SDL's queue when the FIFO turns
// non-empty; the loop drains the FIFO after every wait, so a wake-up SDL could not take delays the tasks by
// one tick at most and loses none.
struct TaskQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Task> tasks;
  Uint32 wake_event = 0;
};
TaskQueue g_tasks;

std::mutex g_handlers_mu;
std::vector<std::shared_ptr<const Handler>> g_handlers;
std::vector<std::shared_ptr<const Task>> g_pass_handlers;

// An exception ends only its own task: it is logged and the rest of the batch still runs.
void run_task(Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[ui] a task of the UI thread failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[ui] a task of the UI thread failed\n");
  }
}

void run_tasks() {
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> lock(g_tasks.mu);
    // Swapping empties the FIFO before any task runs, so tasks may post without deadlock, and what
    // they post waits for the next batch.
    batch.swap(g_tasks.tasks);
  }
  for (Task& task : batch) run_task(task);
}

bool is_ctrl_q(const SDL_Event& e) {
  return e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_q && (e.key.keysym.mod & KMOD_CTRL) != 0;
}

void dispatch(const SDL_Event& e, const Task& quit) {
  if (e.type == g_tasks.wake_event) return;
  if (e.type == SDL_QUIT || is_ctrl_q(e)) {
    quit();
    return;
  }
  std::vector<std::shared_ptr<const Handler>> handlers;
  {
    std::lock_guard<std::mutex> lock(g_handlers_mu);
    // Copied so that a handler can add another without locking g_handlers_mu twice; the new one
    // first sees the next event.
    handlers = g_handlers;
  }
  for (const auto& handler : handlers) (*handler)(e);
}

[[noreturn]] void run_tasks_only() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(g_tasks.mu);
      g_tasks.cv.wait(lock, [] { return !g_tasks.tasks.empty(); });
    }
    run_tasks();
  }
}

// The quit signals: the handler writes one byte into the pipe, the reader thread queues the quit.
constexpr int kQuitSignals[] = {SIGINT, SIGTERM};
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_caught[2] = {0, 0};

// Restoring the default actions on the first signal lets a second Ctrl+C end the process even
// while the queued quit is stuck. errno is put back because the interrupted code may be about to
// read it.
void on_quit_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int i = 0; i < 2; ++i)
    if (g_caught[i]) sigaction(kQuitSignals[i], &dfl, nullptr);
  errno = saved;
}

}  // namespace

bool start_video(std::string& error) {
  // Closing the last window must not raise SDL_QUIT by itself.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (!sdl_start(SDL_INIT_VIDEO, &error)) return false;
  const Uint32 wake = SDL_RegisterEvents(1);
  if (wake == Uint32(-1)) {
    error = "no user event left for the task queue";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_tasks.mu);
    g_tasks.wake_event = wake;
  }
  g_ui_thread.store(std::this_thread::get_id());
  g_video.store(true);
  return true;
}

bool video_running() { return g_video.load(); }

bool on_ui_thread() { return g_ui_thread.load() == std::this_thread::get_id(); }

void post(Task task) {
  bool wake = false;
  Uint32 wake_event = 0;
  {
    std::lock_guard<std::mutex> lock(g_tasks.mu);
    // Only the post that finds the FIFO empty wakes the loop: three posts before a drain push one
    // event.
    wake = g_tasks.tasks.empty();
    g_tasks.tasks.push_back(std::move(task));
    wake_event = g_tasks.wake_event;
  }
  if (!wake) return;
  if (wake_event != 0) {
    SDL_Event e{};
    e.type = wake_event;
    SDL_PushEvent(&e);
  } else {
    g_tasks.cv.notify_one();
  }
}

void post_and_wait(Task task) {
  // Waiting here would block the very thread that has to run the task.
  if (on_ui_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  post([&task, &done] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  // Rethrows in the caller what the task threw; run_task does not see it.
  finished.get();
}

void add_event_handler(Handler handler) {
  std::lock_guard<std::mutex> lock(g_handlers_mu);
  g_handlers.push_back(std::make_shared<const Handler>(std::move(handler)));
}

void add_pass_handler(Task handler) {
  std::lock_guard<std::mutex> lock(g_handlers_mu);
  g_pass_handlers.push_back(std::make_shared<const Task>(std::move(handler)));
}

void catch_quit_signals(Task quit) {
  if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    std::perror("[ui] cannot catch SIGINT and SIGTERM: pipe");
    return;
  }
  start_host_thread(kAltSignalStackSize, [quit = std::move(quit)] {
    set_thread_name("ui-signals");
    char byte;
    for (;;) {
      const ssize_t n = read(g_signal_pipe[0], &byte, 1);
      if (n == 1) post(quit);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  }).detach();
  for (int i = 0; i < 2; ++i) {
    struct sigaction old {};
    sigaction(kQuitSignals[i], nullptr, &old);
    // A signal the process was started to ignore, as under nohup, stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    g_caught[i] = 1;
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kQuitSignals) sigaddset(&sa.sa_mask, sig);
    sigaction(kQuitSignals[i], &sa, nullptr);
  }
}

void run(Task quit, double tick_seconds, Task tick) {
  if (!video_running()) {
    g_ui_thread.store(std::this_thread::get_id());
    run_tasks_only();
  }
  const auto interval = uint64_t(tick_seconds * 1e9);
  uint64_t next_tick = mono_ns() + interval;
  for (;;) {
    const uint64_t now = mono_ns();
    // Rounded up to whole milliseconds: with 1.2 ms left it waits 2, where 1 would wake early and
    // then spin on zero time-outs.
    const int timeout_ms = now >= next_tick ? 0 : int((next_tick - now + 999999) / 1000000);
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, timeout_ms)) {
      dispatch(e, quit);
      while (SDL_PollEvent(&e)) dispatch(e, quit);
    }
    run_tasks();
    std::vector<std::shared_ptr<const Task>> pass_handlers;
    {
      std::lock_guard<std::mutex> lock(g_handlers_mu);
      pass_handlers = g_pass_handlers;
    }
    for (const auto& handler : pass_handlers) (*handler)();
    const uint64_t after = mono_ns();
    if (after >= next_tick) {
      tick();
      next_tick += interval;
      // After a long stall the missed ticks are dropped: with a 10 ms interval, due at 100 and now
      // 125, the next is 135, not 110.
      if (next_tick <= after) next_tick = after + interval;
    }
  }
}

}  // namespace plat::ui_app
