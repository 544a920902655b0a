// user32's classes and records without a native application: the class functions through their stubs, posts
// to windows, the layer resolver, and the native operations' headless answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "host/core.h"
#include "host/ui/cocoa.h"
#include "host/ui/cocoa_window.h"
#include "host/ui/user32.h"
#include "recomp/guest_mem.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace host = qelt::host;
namespace ui = qelt::host::ui;
using k32_sync_test::Guest;

namespace {

// Checks user32's records directly, with no native window behind them. The fixture installs a
// fresh Host as g_host and then runs init_user32, keeping what that prints. Tests either call the
// class stubs through a Guest or enter window records by hand under invented thread ids, post to
// them, and inspect the per-thread queues. Windows, classes and queues are shared state under
// g_umu, so the helpers and tests take that lock around each direct access.
class User32 : public testing::Test {
 protected:
  User32() : host_(std::make_unique<host::Host>()) {
    host::g_host = host_.get();
    init_lines_ = stderr_lines([] { host::init_user32(); });
  }
  // Clears the global before host_ is released, since members are destroyed after this body has
  // run; g_host therefore does not point at a dead Host.
  ~User32() override { host::g_host = nullptr; }

  // Enters a window record as creation does; its handle.
  static u32 enter_window(u32 tid, std::shared_ptr<ui::NativeWin> native = nullptr) {
    // One lock covers both taking the handle and storing the record, so two callers cannot get the
    // same handle.
    std::lock_guard lock(host::g_umu);
    const u32 hwnd = host::g_next_hwnd;
    host::g_next_hwnd += host::kHwndStep;
    auto w = std::make_unique<host::Win>();
    w->hwnd = hwnd;
    w->tid = tid;
    w->native = std::move(native);
    host::g_windows[hwnd] = std::move(w);
    return hwnd;
  }
  // Returns a copy, so the caller can examine it without the lock. Indexing creates an empty queue
  // for a thread id that has none.
  static std::deque<host::Msg> queue(u32 tid) {
    std::lock_guard lock(host::g_umu);
    return host::g_queues[tid];
  }

  // A WNDCLASSA (offset 0) or WNDCLASSEXA (offset 4) in guest memory, fields 1..8 from first on.
  u32 wndclass(Guest& g, u32 fields_at, u32 first, const std::string& name) {
    // The struct is at the same address on each call, so one must be registered before the next is
    // built. With first = 0x100 the style is 0x100, the procedure 0x101 and the brush 0x107. The
    // word at fields_at + 32, the menu name, is not written.
    const u32 at = g.word_at() + 0x1000;
    for (u32 i = 0; i < 8; i++) recomp::st32(g.thread().ctx, at + fields_at + 4 * i, first + i);
    recomp::st32(g.thread().ctx, at + fields_at + 36, g.ansi(name));
    return at;
  }

  std::vector<std::string> init_lines_;

 private:
  std::unique_ptr<host::Host> host_;
};

TEST(ClassAtom, CaseBlindHashOfTheName) {
  struct Case {
    const char* name;
    u16 atom;
  };
  const Case cases[] = {{"", 0xD505}, {"abc", 0xDC8B}, {"ABC", 0xDC8B}};
  for (const Case& c : cases) EXPECT_EQ(host::class_atom(c.name), c.atom) << c.name;
  EXPECT_EQ(host::class_atom("Game"), host::class_atom("game"));
  // The names differ in the last letter alone, so a hash that dropped the end of the name would
  // fail here.
  EXPECT_NE(host::class_atom("Game"), host::class_atom("Gamf"));
}

TEST_F(User32, RegistrationPrintsNoSignatureMismatch) {
  for (const std::string& line : init_lines_) EXPECT_EQ(line.find("signature mismatch"), std::string::npos) << line;
}

TEST_F(User32, ClassesByExactNameThroughTheStubs) {
  Guest g;
  const u32 game = g.call("user32.dll", "RegisterClassA", {wndclass(g, 0, 0x100, "Game")});
  const u32 lower = g.call("user32.dll", "RegisterClassExA", {wndclass(g, 4, 0x200, "game")});
  EXPECT_EQ(game, host::class_atom("Game"));
  // The atom ignores case but the class table does not, so one atom can stand for two classes.
  EXPECT_EQ(lower, game) << "one atom";
  {
    std::lock_guard lock(host::g_umu);
    // Asserted before the indexing below, because operator[] would insert an empty class for a
    // missing name.
    ASSERT_TRUE(host::g_classes.count("Game") && host::g_classes.count("game")) << "two classes";
    const host::WndClass& c = host::g_classes["Game"];
    EXPECT_EQ(c.name, "Game");
    EXPECT_EQ(c.style, 0x100u);
    EXPECT_EQ(c.wndproc, 0x101u);
    EXPECT_EQ(c.cls_extra, 0x102);
    EXPECT_EQ(c.wnd_extra, 0x103);
    EXPECT_EQ(c.instance, 0x104u);
    EXPECT_EQ(c.icon, 0x105u);
    EXPECT_EQ(c.cursor, 0x106u);
    EXPECT_EQ(c.brush, 0x107u);
    // 0x201 shows that the extended struct is read 4 bytes further on; read like a WNDCLASSA it
    // would give 0x200.
    EXPECT_EQ(host::g_classes["game"].wndproc, 0x201u);
  }
  EXPECT_EQ(g.call("user32.dll", "RegisterClassA", {wndclass(g, 0, 0x300, "Game")}), game);
  {
    std::lock_guard lock(host::g_umu);
    EXPECT_EQ(host::g_classes["Game"].wndproc, 0x301u) << "registering again replaces";
  }
  // Removal goes by exact name as well: the second call finds nothing, while "game" is still there
  // for the last one.
  EXPECT_EQ(g.call("user32.dll", "UnregisterClassA", {g.ansi("Game"), 0}), 1u);
  EXPECT_EQ(g.call("user32.dll", "UnregisterClassA", {g.ansi("Game"), 0}), 0u);
  EXPECT_EQ(g.call("user32.dll", "UnregisterClassA", {g.ansi("never registered"), 0}), 0u);
  EXPECT_EQ(g.call("user32.dll", "UnregisterClassA", {g.ansi("game"), 0}), 1u);
}

TEST_F(User32, PostsGoToTheCreatorsQueueAndUnknownHandlesAreDropped) {
  const u32 a = enter_window(7001), b = enter_window(7002);
  EXPECT_EQ(b, a + host::kHwndStep);
  // Both bounds use the same division as they are compared with, so rounding down cannot push a
  // message's time outside them.
  const u32 before = u32(host::qpc_now() / 10000);
  // Null, the desktop and a handle not yet given out. The exact queue sizes below show that none
  // of the three reached a thread.
  for (const u32 unknown : {0u, host::kDesktopHwnd, b + 0x100}) ui::post_to_window(unknown, 0x100, 1, 2);
  ui::post_to_window(a, 0x100, 0x41, 0x1E0001);
  ui::post_to_window(b, 0x0010, 0, 0);
  ui::post_to_window(a, 0x101, 0x41, 0xC01E0001);
  const u32 after = u32(host::qpc_now() / 10000);

  const std::deque<host::Msg> qa = queue(7001), qb = queue(7002);
  ASSERT_EQ(qa.size(), 2u);
  ASSERT_EQ(qb.size(), 1u);
  EXPECT_EQ(qa[0].hwnd, a);
  EXPECT_EQ(qa[0].message, 0x100u);
  EXPECT_EQ(qa[0].wParam, 0x41u);
  EXPECT_EQ(qa[0].lParam, 0x1E0001u);
  EXPECT_EQ(qa[1].message, 0x101u);
  EXPECT_EQ(qb[0].hwnd, b);
  EXPECT_EQ(qb[0].message, 0x0010u);
  for (const host::Msg& m : {qa[0], qa[1], qb[0]}) {
    EXPECT_GE(m.time, before);
    EXPECT_LE(m.time, after);
    EXPECT_EQ(m.pt_x, 0u);
    EXPECT_EQ(m.pt_y, 0u);
  }
}

TEST_F(User32, APostWakesEveryWaiter) {
  const u32 mine = enter_window(7101), other = enter_window(7102);
  std::atomic<int> woken{0};
  // The predicate is tested before the first sleep, so a post that comes before the thread gets
  // here is not missed.
  auto wait_for = [&](u32 tid) {
    std::unique_lock lock(host::g_umu);
    host::g_ucv.wait(lock, [&] { return !host::g_queues[tid].empty(); });
    woken++;
  };
  std::thread t1(wait_for, 7101), t2(wait_for, 7102);
  // Both threads sleep on the one condition variable. If a post woke a single waiter, it could be
  // the one whose queue is still empty; that one would sleep again, the right one would not wake,
  // and join would hang.
  ui::post_to_window(mine, 0x100, 0, 0);
  ui::post_to_window(other, 0x100, 0, 0);
  t1.join();
  t2.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST_F(User32, LayerResolverAndMainWindowWithoutNativeWindows) {
  const u32 child = enter_window(7201);
  for (const u32 hwnd : {0u, host::kDesktopHwnd, child, child + 0x1000})
    EXPECT_EQ(host::ui_native_metal_layer(hwnd), nullptr) << std::hex << hwnd;
  {
    // enter_window does not set the main window, so the test fills it in, and only if it is still
    // zero.
    std::lock_guard lock(host::g_umu);
    if (host::g_main_hwnd == 0) host::g_main_hwnd = child;
  }
  EXPECT_NE(host::ui_main_hwnd(), 0u);
}

TEST_F(User32, HeadlessNativeOperationsGiveTheirFixedAnswers) {
  ASSERT_TRUE(ui::headless());
  EXPECT_EQ(ui::create_window(0x10020, 0, 0, 640, 480, 0x80000000, 0, "title"), nullptr);
  EXPECT_EQ(ui::metal_layer(nullptr), nullptr);
  // The position starts at 5, 5 so that the expected zeros must have been written by the call.
  i32 w = 0, h = 0, x = 5, y = 5;
  ui::screen_size(w, h);
  EXPECT_EQ(w, 1512);
  EXPECT_EQ(h, 982);
  ui::get_cursor_pos(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  TempDir dir;
  EXPECT_FALSE(ui::capture_window((dir / "shot.xwd").c_str()));
  ui::set_cursor_visible(false);
  ui::set_cursor_clip(true);
  // Operations on no window do nothing.
  ui::show_window(nullptr, 5);
  ui::set_title(nullptr, "x");
  ui::set_frame(nullptr, 0, 0, 1, 1);
  ui::destroy_window(nullptr);
  EXPECT_EQ(stderr_lines([] { ui::debug_dump_windows(); }),
            std::vector<std::string>{"[ui] headless: no native windows"});
}

}  // namespace
