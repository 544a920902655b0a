// The message queue functions through the user32 stubs: the match rule, message times, dispatch, and
// threads that wait in GetMessageA, also under ThreadSanitizer.
#include <future>
#include <thread>

#include "tests/host/ui/user32_fixture.h"

namespace user32_test {
namespace {

using user32_guest::take_seen;

class User32Messages : public User32Test {
 protected:
  static u32 peek(Guest& g, u32 hwnd, u32 min, u32 max, u32 remove) {
    return g.call("user32.dll", "PeekMessageA", {g.word_at(), hwnd, min, max, remove});
  }
  static u32 get(Guest& g, u32 hwnd = 0, u32 min = 0, u32 max = 0) {
    return g.call("user32.dll", "GetMessageA", {g.word_at(), hwnd, min, max});
  }
  // PostMessageA reports 1 for an unknown window too, so this check holds even in the case where
  // nothing is queued.
  static void post(Guest& g, u32 hwnd, u32 message, u32 wParam = 0) {
    EXPECT_EQ(g.call("user32.dll", "PostMessageA", {hwnd, message, wParam, 0}), 1u);
  }
  static size_t queued(u32 tid) {
    std::lock_guard lock(host::g_umu);
    return host::g_queues[tid].size();
  }
};

TEST_F(User32Messages, TheMatchRule) {
  Guest g;
  register_class(g, "Game");
  const u32 a = create(g, "Game", 0), b = create(g, "Game", 0);
  struct Step {
    u32 hwnd, min, max, remove;
    u32 found;
    u32 message = 0, window = 0;  // of the message found
  };
  struct Case {
    const char* name;
    std::vector<std::pair<u32, u32>> posted;  // window, message; window 0 is PostQuitMessage
    std::vector<Step> steps;
  };
  // The cases share one guest thread and its queue, so the steps of each must take out everything
  // it posted. In the window filter case, asking for window a yields its two messages and then the
  // quit message, while the message for b stays until the last step asks without a filter.
  const Case cases[] = {
      {"without PM_REMOVE the same message, with it the next",
       {{a, WM_USER}, {a, WM_USER + 1}},
       {{0, 0, 0, 0, 1, WM_USER, a},
        {0, 0, 0, 0, 1, WM_USER, a},
        {0, 0, 0, 1, 1, WM_USER, a},
        {0, 0, 0, 1, 1, WM_USER + 1, a},
        {0, 0, 0, 1, 0}}},
      {"a window filter passes the quit message behind other windows' messages",
       {{a, WM_USER}, {b, WM_USER}, {a, WM_USER + 1}, {0, WM_QUIT}},
       {{a, 0, 0, 1, 1, WM_USER, a},
        {a, 0, 0, 1, 1, WM_USER + 1, a},
        {a, 0, 0, 1, 1, WM_QUIT, 0},
        {a, 0, 0, 1, 0},
        {0, 0, 0, 1, 1, WM_USER, b}}},
      {"a range takes the key-down from behind the mouse message",
       {{a, WM_MOUSEMOVE}, {a, WM_KEYDOWN}},
       {{0, WM_KEYDOWN, WM_KEYDOWN, 1, 1, WM_KEYDOWN, a}, {0, 0, 0, 1, 1, WM_MOUSEMOVE, a}}},
      {"the range test applies to the quit message",
       {{0, WM_QUIT}},
       {{0, WM_KEYDOWN, WM_KEYDOWN, 1, 0}, {0, WM_QUIT, WM_QUIT, 1, 1, WM_QUIT, 0}}},
      {"no message has the handle 0xFFFFFFFF",
       {{a, WM_USER}, {0, WM_QUIT}},
       {{0xFFFFFFFF, 0, 0, 1, 1, WM_QUIT, 0}, {0xFFFFFFFF, 0, 0, 1, 0}, {0, 0, 0, 1, 1, WM_USER, a}}},
      {"posts to unknown windows queue nothing",
       {{0x999, WM_USER}, {0xFFFF, WM_USER}, {host::kDesktopHwnd, WM_USER}},
       {{0, 0, 0, 1, 0}}},
  };
  for (const Case& c : cases) {
    for (const auto& [window, message] : c.posted) {
      if (window == 0)
        g.call("user32.dll", "PostQuitMessage", {3});
      else
        post(g, window, message);
    }
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      // The extra bits show that bit 0 alone decides on removal: 0 becomes 0xFFFF0002 and leaves
      // the message queued, 1 becomes 0xFFFF0003 and takes it. A wrong answer ends the test, since
      // later steps depend on what is left.
      ASSERT_EQ(peek(g, s.hwnd, s.min, s.max, s.remove | 0xFFFF0002), s.found) << c.name << " step " << i;
      if (!s.found) continue;
      const host::Msg m = read_msg(g);
      EXPECT_EQ(m.message, s.message) << c.name << " step " << i;
      EXPECT_EQ(m.hwnd, s.window) << c.name << " step " << i;
    }
    EXPECT_EQ(queued(g.tid()), 0u) << c.name;
  }
}

TEST_F(User32Messages, TimesQuitMessagesAndDispatch) {
  Guest g;
  register_class(g, "Game");
  const u32 a = create(g, "Game", 0);
  // Drops what the procedure saw while the window was created, so that the check after
  // DispatchMessageA finds just the posted message.
  take_seen();
  // A message's time is the qpc_now count divided by 10000 and cut to 32 bits. The clock is read
  // before and after the post, and the time must lie between the two.
  const u32 before = u32(host::qpc_now() / 10000);
  post(g, a, WM_USER, 5);
  const u32 after = u32(host::qpc_now() / 10000);
  ASSERT_EQ(get(g), 1u);
  host::Msg m = read_msg(g);
  EXPECT_EQ(m.hwnd, a);
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_GE(m.time, before);
  EXPECT_LE(m.time, after);
  EXPECT_EQ(m.pt_x, 0u);
  EXPECT_EQ(m.pt_y, 0u);
  EXPECT_EQ(g.call("user32.dll", "TranslateMessage", {g.word_at()}), 0u);
  EXPECT_EQ(queued(g.tid()), 0u) << "TranslateMessage posts nothing";
  EXPECT_EQ(g.call("user32.dll", "DispatchMessageA", {g.word_at()}), 0u);
  EXPECT_EQ(sent(take_seen()), (std::vector<Sent>{{WM_USER, 5, 0}}));

  std::vector<std::string> lines;
  lines = stderr_lines([&] { EXPECT_EQ(g.call("user32.dll", "PostQuitMessage", {3}), 0u); });
  EXPECT_EQ(lines, std::vector<std::string>{"[user32] PostQuitMessage(3) tid=" + std::to_string(g.tid())});
  // GetMessageA returns 0 for the quit message but still fills in the MSG: the exit code is in
  // wParam, and window and time are 0.
  EXPECT_EQ(get(g), 0u);
  m = read_msg(g);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_EQ(m.hwnd, 0u);
  EXPECT_EQ(m.time, 0u);
  EXPECT_EQ(queued(g.tid()), 0u);

  // A message left for a destroyed window dispatches to nothing.
  post(g, a, WM_USER, 6);
  // Destroying the window leaves its posted message in the queue, so GetMessageA still returns it.
  // The record is cleared after the destruction, whose own messages would otherwise be counted.
  g.call("user32.dll", "DestroyWindow", {a});
  take_seen();
  ASSERT_EQ(get(g), 1u);
  EXPECT_EQ(g.call("user32.dll", "DispatchMessageA", {g.word_at()}), 0u);
  EXPECT_TRUE(take_seen().empty());
}

TEST_F(User32Messages, AQuitMessageStaysWithItsThread) {
  Guest g;
  // The thread is joined before the peek, so the quit message has been posted by then and an empty
  // answer is not a matter of timing.
  std::thread([] {
    Guest other;
    stderr_lines([&] { other.call("user32.dll", "PostQuitMessage", {1}); });
  }).join();
  EXPECT_EQ(peek(g, 0, 0, 0, 1), 0u);
}

// A guest thread that owns a window and waits in GetMessageA; run() blocks until it got one message.
class Waiter {
 public:
  // The constructor returns once the window exists, so hwnd() and tid() can be read from then on.
  // The thread may not have reached GetMessageA yet; a message posted in between must be found in
  // the queue. The class name carries the thread id because two waiters can live at once.
  Waiter()
      : thread_([this] {
          Guest g;
          register_class(g, "Waiter" + std::to_string(g.tid()));
          hwnd_ = create(g, "Waiter" + std::to_string(g.tid()), 0);
          tid_ = g.tid();
          ready_.set_value();
          result_ = g.call("user32.dll", "GetMessageA", {g.word_at(), 0, 0, 0});
          got_ = read_msg(g);
        }) {
    ready_.get_future().wait();
  }
  // Covers a test that leaves before join(). It still blocks until the thread has received a
  // message.
  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }
  u32 hwnd() const { return hwnd_; }
  u32 tid() const { return tid_; }
  host::Msg join() {
    thread_.join();
    EXPECT_EQ(result_, 1u);
    return got_;
  }

 private:
  std::promise<void> ready_;
  u32 hwnd_ = 0, tid_ = 0, result_ = 0;
  host::Msg got_;
  // Must stay the last member. Members are initialised in the order of declaration, and the thread
  // uses all the others as soon as it starts.
  std::thread thread_;
};

TEST_F(User32Messages, AWaiterWakesOnPostsFromAnyThread) {
  {
    Waiter w;
    std::thread([&] {
      Guest poster;
      post(poster, w.hwnd(), WM_USER, 1);
    }).join();
    EXPECT_EQ(w.join().wParam, 1u) << "from a guest thread";
  }
  {
    Waiter w;
    // This thread has no Guest, so the post goes straight to the host function and not through a
    // stub.
    std::thread([&] { host::ui::post_to_window(w.hwnd(), WM_KEYDOWN, 2, 0); }).join();
    const host::Msg m = w.join();
    EXPECT_EQ(m.message, WM_KEYDOWN) << "from a host thread";
    EXPECT_EQ(m.wParam, 2u);
  }
  {
    Waiter w, other;
    // The message for the other waiter is posted first, so a queue shared by both could hand 3 to
    // the wrong thread.
    host::ui::post_to_window(other.hwnd(), WM_USER, 3, 0);
    host::ui::post_to_window(w.hwnd(), WM_USER, 4, 0);
    EXPECT_EQ(w.join().wParam, 4u) << "only its own";
    EXPECT_EQ(other.join().wParam, 3u);
  }
}

TEST_F(User32Messages, PingPongKeepsTheOrder) {
  constexpr u32 kRounds = 50000;  // 100,000 messages
  {
    Guest g;
    register_class(g, "Ping");
  }
  std::promise<u32> ping_hwnd, pong_hwnd;
  // Each thread publishes its own window before it waits for the other's. With the order reversed
  // in both, they would wait for each other forever.
  std::shared_future<u32> ping = ping_hwnd.get_future().share(), pong = pong_hwnd.get_future().share();
  u32 ping_errors = 0, pong_errors = 0;
  std::thread a([&] {
    Guest g;
    ping_hwnd.set_value(create(g, "Ping", 0));
    const u32 to = pong.get();
    // Ping sends the even number 2i and waits for the odd 2i + 1: 0 is answered by 1, 2 by 3. One
    // message is under way at a time, so both threads sleep and wake again and again, and a lost
    // wake-up would hang the test.
    for (u32 i = 0; i < kRounds; i++) {
      post(g, to, WM_USER, 2 * i);
      if (get(g) != 1 || read_msg(g).wParam != 2 * i + 1) ping_errors++;
    }
  });
  std::thread b([&] {
    Guest g;
    pong_hwnd.set_value(create(g, "Ping", 0));
    const u32 to = ping.get();
    for (u32 i = 0; i < kRounds; i++) {
      if (get(g) != 1 || read_msg(g).wParam != 2 * i) pong_errors++;
      post(g, to, WM_USER, 2 * i + 1);
    }
  });
  a.join();
  b.join();
  // Each counter is written by one thread and read here after the joins, so neither needs to be
  // atomic.
  EXPECT_EQ(ping_errors, 0u);
  EXPECT_EQ(pong_errors, 0u);
}

}  // namespace
}  // namespace user32_test
