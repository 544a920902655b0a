// Keyboard and mouse events pushed into SDL's queue under the offscreen driver: the messages they leave in the
// queue of the window's thread, a guest thread woken in GetMessageA, and the pressed-key table read on other
// threads while the UI thread writes it.
#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "host/ui/key_state.h"
#include "tests/host/ui/input_messages.h"
#include "tests/host/ui/user32_fixture.h"
#include "tests/host/ui/window_fixture.h"

namespace {

namespace host = qelt::host;
namespace ui = qelt::host::ui;
namespace sdl = plat::ui_window;

using namespace input_test;

// Reduces the queued messages to the triples the tests compare. The window handle is checked here,
// so a message for another window fails even when its triple matches.
std::vector<Posted> posted(const std::vector<host::Msg>& msgs, u32 hwnd) {
  std::vector<Posted> out;
  for (const host::Msg& m : msgs) {
    EXPECT_EQ(m.hwnd, hwnd);
    out.push_back({m.message, m.wParam, m.lParam});
  }
  return out;
}

// Reads the SDL window id on the UI thread. The lambda writes to a local by reference, so the
// result relies on run_on_main finishing it before returning.
u32 sdl_id(const std::shared_ptr<ui::NativeWin>& win) {
  u32 id = 0;
  ui::run_on_main([&] { id = sdl::id(win->window); });
  return id;
}

// Only the scancode and the modifier state describe the key; keysym.sym stays zero, so the
// expected messages cannot come from it.
SDL_Event key(u32 window, Uint32 type, SDL_Scancode scancode, Uint16 mod = 0) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = window;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  return e;
}

// The event starts zeroed and the copy stops one byte short of the array, so the text stays
// terminated; longer text is cut.
SDL_Event text(u32 window, const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window;
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

SDL_Event motion(u32 window, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

SDL_Event button(u32 window, Uint32 type, Uint8 which, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = window;
  e.button.button = which;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event wheel(u32 window, float notches, int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = window;
  e.wheel.preciseY = notches;
  e.wheel.y = int(notches);
  e.wheel.mouseX = x;
  e.wheel.mouseY = y;
  return e;
}

SDL_Event focus_lost(u32 window) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  e.window.windowID = window;
  return e;
}

// Pushes the events in order from the UI thread; false when SDL dropped one.
bool push(const std::vector<SDL_Event>& events) {
  bool all = true;
  ui::run_on_main([&] {
    // The push stands left of && so that the remaining events are still pushed after one fails.
    for (SDL_Event e : events) all = SDL_PushEvent(&e) == 1 && all;
  });
  return all;
}

TEST(InputEvents, PushedEventsLeaveTheirMessagesInOrder) {
  constexpr u32 kTid = 9101;
  std::shared_ptr<ui::NativeWin> win;
  const u32 hwnd = window_test::enter_window(kTid, 10, 10, 320, 200, 0, &win);
  ASSERT_TRUE(win);
  const u32 id = sdl_id(win);
  ASSERT_TRUE(push({
      key(id, SDL_KEYDOWN, SDL_SCANCODE_A),
      text(id, "a"),
      key(id, SDL_KEYUP, SDL_SCANCODE_A),
      key(id, SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT),
      key(id, SDL_KEYUP, SDL_SCANCODE_LSHIFT),
      key(id, SDL_KEYDOWN, SDL_SCANCODE_CAPSLOCK, KMOD_CAPS),
      key(id, SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE),
      key(id, SDL_KEYUP, SDL_SCANCODE_BACKSPACE),
      motion(id, 30, 40),
      button(id, SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 5, 6),
      button(id, SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 5, 6),
      button(id, SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 5, 6),
      button(id, SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 2),
      button(id, SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 1, 2),
      wheel(id, 1.0f, 7, 8),
      key(id, SDL_KEYDOWN, SDL_SCANCODE_W),
      focus_lost(id),
  }));
  // Pushing only places the events in SDL's queue; the UI thread has to handle them before the
  // messages can be compared.
  window_test::settle();
  // Caps Lock and the middle button leave nothing, and the focus loss leaves two messages. A key's
  // lParam holds the platform code from bit 16 and a count of 1; a release adds the top two bits,
  // so Backspace (0x33) gives 0x00330001, then 0xC0330001. Shift has no code and posts 1 both
  // ways. A mouse lParam is y above x: 30, 40 becomes 0x0028001E. One wheel notch is 120, or 0x78,
  // in the upper half of wParam.
  const std::vector<Posted> expected = {
      {WM_KEYDOWN, 0x41, 0x00000001},
      {WM_CHAR, 0x61, 1},
      {WM_KEYUP, 0x41, 0xC0000001},
      {WM_KEYDOWN, 0x10, 1},
      {WM_KEYUP, 0x10, 1},
      {WM_KEYDOWN, 0x08, 0x00330001},
      {WM_CHAR, 0x08, 1},
      {WM_KEYUP, 0x08, 0xC0330001},
      {WM_MOUSEMOVE, 0, 0x0028001E},
      {WM_LBUTTONDOWN, 1, 0x00060005},
      {WM_LBUTTONUP, 0, 0x00060005},
      {WM_RBUTTONDOWN, 2, 0x00020001},
      {WM_RBUTTONUP, 0, 0x00020001},
      {WM_MOUSEWHEEL, 0x00780000, 0x00080007},
      {WM_KEYDOWN, 0x57, 0x000D0001},
      {WM_ACTIVATE, 0, 0},
      {WM_KILLFOCUS, 0, 0},
  };
  EXPECT_EQ(posted(window_test::take_messages(kTid, expected.size()), hwnd), expected);
  // W is still down when the focus goes and gets no WM_KEYUP, so a zero here comes from the focus
  // loss itself.
  EXPECT_EQ(ui::key_state[0x57].load(), 0) << "focus lost lifts every key";
  ui::destroy_window(win);
}

TEST(InputEvents, AGuestWaitingInGetMessageWakesOnlyForItsOwnWindow) {
  user32_test::Guest g;
  std::shared_ptr<ui::NativeWin> own, other;
  const u32 own_hwnd = window_test::enter_window(g.tid(), 0, 0, 200, 100, 0, &own);
  const u32 other_hwnd = window_test::enter_window(9102, 0, 0, 200, 100, 0, &other);
  ASSERT_TRUE(own && other);
  const u32 own_id = sdl_id(own), other_id = sdl_id(other);

  // GetMessageA blocks the test's own thread, so the keys come from a second one. B goes to the
  // other window first and is taken from queue 9102 before C is pushed; a guest woken by B would
  // fail the checks on the handle and on 0x43.
  std::thread pusher([&] {
    EXPECT_TRUE(push({key(other_id, SDL_KEYDOWN, SDL_SCANCODE_B)}));
    window_test::settle();
    const std::vector<host::Msg> others = window_test::take_messages(9102, 1);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].hwnd, other_hwnd);
    EXPECT_TRUE(push({key(own_id, SDL_KEYDOWN, SDL_SCANCODE_C)}));
  });
  // The zero window and range arguments accept any message of the calling thread; 1 means a
  // message other than WM_QUIT.
  EXPECT_EQ(g.call("user32.dll", "GetMessageA", {g.word_at(), 0, 0, 0}), 1u);
  pusher.join();
  const host::Msg m = user32_test::read_msg(g);
  EXPECT_EQ(m.hwnd, own_hwnd) << "the next message it gets is its own";
  EXPECT_EQ(m.message, WM_KEYDOWN);
  EXPECT_EQ(m.wParam, 0x43u);
  // C was never released. The key table is shared by the whole process, so losing the focus clears
  // it for later tests, and the two messages this posts are drained.
  EXPECT_TRUE(push({focus_lost(own_id)}));
  window_test::settle();
  window_test::take_messages(g.tid(), 2);
  ui::destroy_window(own);
  ui::destroy_window(other);
}

TEST(InputEvents, TheKeyTableIsReadOnOtherThreadsWhileTheUiThreadWritesIt) {
  constexpr u32 kTid = 9103;
  constexpr int kPresses = 200;
  std::shared_ptr<ui::NativeWin> win;
  window_test::enter_window(kTid, 0, 0, 200, 100, 0, &win);
  ASSERT_TRUE(win);
  const u32 id = sdl_id(win);
  std::atomic<bool> stop{false};
  std::atomic<int> seen_down{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; i++)
    readers.emplace_back([&] {
      // Each read stands alone and orders no other data, so a relaxed atomic load is enough.
      while (!stop.load())
        if (ui::key_state[0x41].load(std::memory_order_relaxed) != 0) seen_down.fetch_add(1);
    });
  for (int i = 0; i < kPresses; i++)
    ASSERT_TRUE(push({key(id, SDL_KEYDOWN, SDL_SCANCODE_A), key(id, SDL_KEYUP, SDL_SCANCODE_A)}));
  window_test::settle();
  // The readers run until the UI thread has handled the last press. They hold references to
  // locals, so they are joined before the test can end.
  stop.store(true);
  for (std::thread& t : readers) t.join();
  // No text events are pushed, so a press gives just WM_KEYDOWN and WM_KEYUP: 400 messages for 200
  // presses.
  EXPECT_EQ(window_test::take_messages(kTid, 2 * kPresses).size(), size_t(2 * kPresses));
  EXPECT_EQ(ui::key_state[0x41].load(), 0);
  ui::destroy_window(win);
}

}  // namespace
