// Window creation, destruction and window procedures through the user32 stubs, with recording procedures on
// guest threads of a fresh Host.
#include <thread>

#include "tests/host/ui/user32_fixture.h"

namespace user32_test {
namespace {

using user32_guest::Inside;
using user32_guest::kOtherProc;
using user32_guest::kProc;
using user32_guest::set_script;
using user32_guest::take_seen;

// Calls the user32 stubs from guest threads and checks which messages the window procedures get,
// in which order and with which results. The procedures record each message they receive, and a
// script set with set_script may act inside the procedure and choose its answer. take_seen empties
// the record, so tests call it after the setup to leave only the messages of the step under test.
// Handles are predictable with a fresh Host: the first window is 0x10020 and each later one is 4
// higher, also after a failed creation.
class User32Windows : public User32Test {};

TEST_F(User32Windows, CreationSequencesByKindOfWindow) {
  Guest g;
  register_class(g, "Game");
  const u32 tid = g.tid();
  // WM_SIZE packs the height above the width and WM_MOVE packs y above x, so 300 x 200 at 10, 20
  // gives 200 << 16 | 300 and 20 << 16 | 10. The first two entries have a zero lParam because the
  // loop below clears the real address.
  const std::vector<Sent> opening = {
      {WM_NCCREATE, 0, 0}, {WM_CREATE, 0, 0}, {WM_SIZE, 0, 200u << 16 | 300}, {WM_MOVE, 0, 20u << 16 | 10}};
  std::vector<Sent> visible = opening;
  // Only a visible top-level window is shown and activated during creation. A visible child stops
  // after WM_MOVE and still counts as visible.
  visible.insert(visible.end(), {{WM_SHOWWINDOW, 1, 0},
                                 {WM_ACTIVATEAPP, 1, tid},
                                 {WM_NCACTIVATE, 1, 0},
                                 {WM_ACTIVATE, 1, 0},
                                 {WM_SETFOCUS, 0, 0}});
  struct Case {
    const char* name;
    u32 style;
    std::vector<Sent> expected;
    bool visible;
  };
  const Case cases[] = {
      {"visible top-level", kWsVisible, visible, true},
      {"hidden top-level", 0, opening, false},
      {"visible child", kWsChild | kWsVisible, opening, true},
  };
  EXPECT_EQ(host::ui_main_hwnd(), 0u) << "before any window";
  // The cases get 0x10020, 0x10024 and 0x10028. The child names the first as its parent, so the
  // top-level case must stay at the front.
  u32 expected_hwnd = 0x10020;
  for (const Case& c : cases) {
    const u32 hwnd = create(g, "Game", c.style, 10, 20, 300, 200, c.style & kWsChild ? 0x10020 : 0, 77);
    EXPECT_EQ(hwnd, expected_hwnd) << c.name;
    expected_hwnd += 4;
    std::vector<Seen> seen = take_seen();
    std::vector<Sent> got = sent(seen);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(seen[i].hwnd, hwnd);
      EXPECT_EQ(seen[i].tid, tid);
      // WM_NCCREATE and WM_CREATE carry the struct's address, which is not known beforehand. It is
      // checked for being set and on a 0x1000 boundary, then zeroed so that the whole list can be
      // compared.
      if (i < 2) {  // the CREATESTRUCTA
        const u32 cs = got[i].lParam;
        EXPECT_NE(cs, 0u);
        EXPECT_EQ(cs % 0x1000, 0u) << "a fresh block";
        got[i].lParam = 0;
      }
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(g.call("user32.dll", "IsWindowVisible", {hwnd}), c.visible ? 1u : 0u) << c.name;
    EXPECT_EQ(host::ui_native_metal_layer(hwnd), nullptr) << "headless";
    // Index -12 is GWL_ID. The value 77 passed as the menu becomes the id of a child; for a
    // top-level window the id reads 0.
    EXPECT_EQ(g.call("user32.dll", "GetWindowLongA", {hwnd, u32(-12)}), c.style & kWsChild ? 77u : 0u);
  }
  EXPECT_EQ(host::ui_main_hwnd(), 0x10020u) << "the first top-level window, not the child";
  EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {0x10020}), 1u);
  EXPECT_EQ(host::ui_main_hwnd(), 0x10020u) << "also once destroyed";
}

TEST_F(User32Windows, TheCreateStructAndTheDefaults) {
  Guest g;
  register_class(g, "Game");
  std::vector<u32> fields;
  std::string name, cls;
  set_script([&](Inside&, const Seen& s) -> u32 {
    if (s.message != WM_CREATE) return 1;
    // The twelve words are copied while the message is being handled, and the two string pointers
    // are followed there as well, so nothing depends on the block after creation.
    for (u32 i = 0; i < 12; i++) fields.push_back(recomp::ld32(g.thread().ctx, s.lParam + 4 * i));
    name = host::a2s(fields[9]);
    cls = host::a2s(fields[10]);
    return 0;
  });
  const u32 hwnd = g.call("user32.dll", "CreateWindowExA",
                          {0x8, g.ansi("Game"), g.ansi("Qelt"), 0, kCwUseDefault, kCwUseDefault, kCwUseDefault,
                           kCwUseDefault, 0, 0, 0x400000, 0x1234});
  ASSERT_NE(hwnd, 0u);
  // The struct runs backwards from the call's arguments: parameter, instance, menu, parent, then
  // height before width and y before x. The defaults are thus 640 x 480 at 100, 100. Words 9 and
  // 10 are string addresses compared with themselves; their text is checked next.
  EXPECT_EQ(fields, (std::vector<u32>{0x1234, 0x400000, 0, 0, 480, 640, 100, 100, 0, fields[9], fields[10], 0x8}));
  EXPECT_EQ(name, "Qelt");
  EXPECT_EQ(cls, "Game");
  const std::vector<Sent> got = sent(take_seen());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2], (Sent{WM_SIZE, 0, 0x01E00280}));
  EXPECT_EQ(got[3], (Sent{WM_MOVE, 0, 0x00640064}));
}

TEST_F(User32Windows, CreateWindowExWReadsUtf16Strings) {
  Guest g;
  // The class is registered under UTF-8 bytes and created by a UTF-16 name, so the lookup works
  // only if the wide name is converted to UTF-8: U+00E9 becomes C3 A9.
  register_class(g, "Gam\xC3\xA9");
  const u32 hwnd = g.call("user32.dll", "CreateWindowExW",
                          {0, g.wide(u"Gam\u00e9"), g.wide(u"T\u00eftle"), 0, 0, 0, 1, 1, 0, 0, 0, 0});
  ASSERT_EQ(hwnd, 0x10020u);
  std::lock_guard lock(host::g_umu);
  EXPECT_EQ(host::g_windows.at(hwnd)->cls, "Gam\xC3\xA9");
  EXPECT_EQ(host::g_windows.at(hwnd)->text, "T\xC3\xAFtle");
}

TEST_F(User32Windows, FailedCreations) {
  Guest g;
  const u32 atom = register_class(g, "Game");
  ASSERT_EQ(atom, host::class_atom("Game"));
  // By atom: looked up as the text "#" and the number.
  std::vector<std::string> lines = stderr_lines([&] {
    EXPECT_EQ(g.call("user32.dll", "CreateWindowExA", {0, 0xC001, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}), 0u);
  });
  // 0xC001 is 49153 in decimal. The number is looked up as a name and not matched against the
  // atoms of registered classes.
  EXPECT_EQ(lines, std::vector<std::string>{"[user32] CreateWindowEx: unknown class '#49153'"});
  // 1407 is ERROR_CANNOT_FIND_WND_CLASS.
  EXPECT_EQ(g.last_error(), 1407u);

  // The 0 answered to WM_NCCREATE does not stop creation, as WM_CREATE still arrives. The -1
  // answered to WM_CREATE does, and the caller gets a null handle.
  set_script([](Inside&, const Seen& s) -> u32 { return s.message == WM_CREATE ? 0xFFFFFFFF : 0; });
  lines = stderr_lines([&] { EXPECT_EQ(create(g, "Game", kWsVisible), 0u); });
  EXPECT_EQ(lines, std::vector<std::string>{"[user32] WM_NCCREATE failed for Game"});
  EXPECT_EQ(sent(take_seen()).size(), 2u) << "nothing after WM_CREATE";
  EXPECT_EQ(g.call("user32.dll", "IsWindowVisible", {0x10020}), 0u);
  EXPECT_EQ(host::ui_main_hwnd(), 0x10020u) << "set before the creation messages";

  set_script(nullptr);
  EXPECT_EQ(create(g, "Game", 0), 0x10024u) << "the failed handle is not reused";
}

TEST_F(User32Windows, DestroyWindowAndTheDefaultProcedure) {
  Guest g;
  register_class(g, "Game");
  std::vector<std::string> lines =
      stderr_lines([&] { EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {0x10020}), 0u); });
  // The line is printed even for a handle that does not exist, with the handle in hexadecimal and
  // the thread id in decimal.
  EXPECT_EQ(lines, std::vector<std::string>{"[user32] DestroyWindow(10020) tid=" + std::to_string(g.tid())});

  const u32 hwnd = create(g, "Game", kWsVisible);
  // Leaves a 5 in the window's extra data, so the 0 read after destruction shows that the value
  // went with the window.
  g.call("user32.dll", "SetWindowLongA", {hwnd, 8, 5});
  take_seen();
  lines = stderr_lines([&] { EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {hwnd}), 1u); });
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(sent(take_seen()), (std::vector<Sent>{{WM_DESTROY, 0, 0}, {WM_NCDESTROY, 0, 0}}));
  EXPECT_EQ(g.call("user32.dll", "IsWindowVisible", {hwnd}), 0u);
  EXPECT_EQ(g.call("user32.dll", "GetWindowLongA", {hwnd, 8}), 0u);

  const u32 other = create(g, "Game", 0);
  take_seen();
  EXPECT_EQ(g.call("user32.dll", "DefWindowProcA", {other, WM_SETTEXT, 0, g.ansi("renamed")}), 1u);
  {
    std::lock_guard lock(host::g_umu);
    EXPECT_EQ(host::g_windows.at(other)->text, "renamed");
  }
  // The wide variant converts before storing: the record's text is UTF-8 in both cases, and U+00E9
  // ends up as C3 A9.
  EXPECT_EQ(g.call("user32.dll", "DefWindowProcW", {other, WM_SETTEXT, 0, g.wide(u"wide \u00e9")}), 1u);
  {
    std::lock_guard lock(host::g_umu);
    EXPECT_EQ(host::g_windows.at(other)->text, "wide \xC3\xA9");
  }
  EXPECT_EQ(g.call("user32.dll", "DefWindowProcA", {0x999, WM_SETTEXT, 0, g.ansi("x")}), 1u) << "unknown window";
  // WM_ERASEBKGND, WM_SETCURSOR, WM_NCCREATE and WM_NCHITTEST; for the last one the 1 means
  // HTCLIENT.
  for (const u32 message : {0x0014u, 0x0020u, 0x0081u, 0x0084u})
    EXPECT_EQ(g.call("user32.dll", "DefWindowProcA", {other, message, 0, 0}), 1u) << message;
  EXPECT_EQ(g.call("user32.dll", "DefWindowProcA", {other, WM_USER, 0, 0}), 0u);
  // The default answer to WM_CLOSE is to destroy the window. The two messages below come from it,
  // and the DestroyWindow that follows finds no window.
  EXPECT_EQ(g.call("user32.dll", "DefWindowProcA", {other, WM_CLOSE, 0, 0}), 0u);
  EXPECT_EQ(sent(take_seen()), (std::vector<Sent>{{WM_DESTROY, 0, 0}, {WM_NCDESTROY, 0, 0}}));
  EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {other}), 0u) << "gone";
}

TEST_F(User32Windows, ShowWindowSequences) {
  Guest g;
  register_class(g, "Game");
  const u32 hwnd = create(g, "Game", 0);
  const u32 child = create(g, "Game", kWsChild, 0, 0, 10, 10, hwnd);
  take_seen();
  const std::vector<Sent> activation = {{WM_SHOWWINDOW, 1, 0},
                                        {WM_ACTIVATEAPP, 1, g.tid()},
                                        {WM_NCACTIVATE, 1, 0},
                                        {WM_ACTIVATE, 1, 0},
                                        {WM_SETFOCUS, 0, 0}};
  struct Case {
    u32 hwnd, command, previous;
    std::vector<Sent> expected;
  };
  // The rows build on each other, and the result is whether the window was visible before. Showing
  // a hidden top-level window activates it; showing it again sends WM_SHOWWINDOW alone; after
  // hiding, the full sequence is due once more. A child is shown without activation, and an
  // unknown handle gets nothing.
  const Case cases[] = {
      {hwnd, 5, 0, activation},
      {hwnd, 5, 1, {{WM_SHOWWINDOW, 1, 0}}},
      {hwnd, 0, 1, {{WM_SHOWWINDOW, 0, 0}}},
      {hwnd, 6, 0, activation},  // SW_MINIMIZE counts as shown
      {child, 5, 0, {{WM_SHOWWINDOW, 1, 0}}},
      {0x999, 5, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(g.call("user32.dll", "ShowWindow", {c.hwnd, c.command}), c.previous) << c.command;
    EXPECT_EQ(sent(take_seen()), c.expected) << c.command;
    if (c.hwnd != 0x999) EXPECT_EQ(g.call("user32.dll", "IsWindowVisible", {c.hwnd}), c.command ? 1u : 0u);
  }
  EXPECT_EQ(g.call("user32.dll", "UpdateWindow", {hwnd}), 1u);
  // Still 0, although the last command this window got was SW_MINIMIZE: minimizing is not tracked
  // as a state of its own.
  EXPECT_EQ(g.call("user32.dll", "IsIconic", {hwnd}), 0u);
  EXPECT_EQ(g.call("user32.dll", "EnableWindow", {hwnd, 1}), 0u);
  EXPECT_TRUE(take_seen().empty());
}

TEST_F(User32Windows, WindowLongs) {
  Guest g;
  register_class(g, "Game");
  const u32 hwnd = create(g, "Game", 0x00CF0000);
  take_seen();
  struct Case {
    i32 index;
    u32 initial;
  };
  // The negative indices are the standard GWL values, with -16 the style and -6 the instance; 8
  // and 100 are offsets into the extra bytes and read 0 until set.
  const Case cases[] = {{-21, 0}, {-20, 0}, {-16, 0x00CF0000}, {-12, 0}, {-6, 0x400000}, {8, 0}, {-8, 0}, {100, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(g.call("user32.dll", "GetWindowLongA", {hwnd, u32(c.index)}), c.initial) << c.index;
    // Setting returns the old value. The new one depends on the index, 0xAAEB for -21 for example,
    // so a slot shared with an earlier index would show up as a wrong initial value.
    EXPECT_EQ(g.call("user32.dll", "SetWindowLongA", {hwnd, u32(c.index), 0xAB00 + u32(c.index)}), c.initial);
    EXPECT_EQ(g.call("user32.dll", "GetWindowLongA", {hwnd, u32(c.index)}), 0xAB00 + u32(c.index)) << c.index;
  }
  EXPECT_EQ(g.call("user32.dll", "GetWindowLongA", {0x999, u32(-16)}), 0u);
  EXPECT_EQ(g.call("user32.dll", "SetWindowLongA", {0x999, u32(-16), 1}), 0u);
  EXPECT_EQ(g.call("user32.dll", "GetClassLongA", {hwnd, u32(-24)}), 0u);

  // Index -4 is GWL_WNDPROC. The old procedure is returned, and the next message has to arrive at
  // kOtherProc, which the recorded entry names.
  EXPECT_EQ(g.call("user32.dll", "SetWindowLongA", {hwnd, u32(-4), kOtherProc}), kProc);
  EXPECT_EQ(g.call("user32.dll", "SendMessageA", {hwnd, WM_USER, 1, 2}), 0u);
  const std::vector<Seen> seen = take_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Seen{kOtherProc, g.tid(), hwnd, WM_USER, 1, 2}));
  EXPECT_EQ(g.call("user32.dll", "SendMessageA", {0x999, WM_USER, 1, 2}), 0u);
  EXPECT_TRUE(take_seen().empty());
}

TEST_F(User32Windows, SendMessageNestsInsideAProcedure) {
  Guest g;
  register_class(g, "Game");
  const u32 hwnd = create(g, "Game", 0);
  take_seen();
  // WM_USER + n sends WM_USER + n + 1 to its own window up to three levels, and answers the inner result + 1.
  set_script([hwnd](Inside& in, const Seen& s) -> u32 {
    const u32 level = s.message - WM_USER;
    if (level == 3) return in.call("DefWindowProcA", {hwnd, 0x0084, 0, 0}) + 99;  // HTCLIENT + 99
    return in.call("SendMessageA", {hwnd, s.message + 1, s.wParam, s.lParam}) + 1;
  });
  // The innermost call answers 1 + 99 = 100 and each of the three outer levels adds 1, giving 103.
  // A message is recorded before its script runs, so the outer ones come first in the list.
  EXPECT_EQ(g.call("user32.dll", "SendMessageA", {hwnd, WM_USER, 7, 8}), 103u);
  const std::vector<Sent> got = sent(take_seen());
  EXPECT_EQ(got, (std::vector<Sent>{{WM_USER, 7, 8}, {WM_USER + 1, 7, 8}, {WM_USER + 2, 7, 8}, {WM_USER + 3, 7, 8}}));
}

TEST_F(User32Windows, DestroyedByItsOwnProcedure) {
  Guest g;
  register_class(g, "Game");
  // During WM_CREATE: creation acts as for an unknown window.
  set_script([](Inside& in, const Seen& s) -> u32 {
    // The answer to WM_CREATE is 1, not -1, so creation ends here because the record is gone by
    // the time the procedure returns.
    if (s.message == WM_CREATE) in.call("DestroyWindow", {s.hwnd});
    return 1;
  });
  std::vector<std::string> lines = stderr_lines([&] { EXPECT_EQ(create(g, "Game", kWsVisible), 0u); });
  // The one line is DestroyWindow's own; creation adds none for a window that vanished under it.
  EXPECT_EQ(lines.size(), 1u);
  std::vector<u32> messages;
  for (const Seen& s : take_seen()) messages.push_back(s.message);
  EXPECT_EQ(messages, (std::vector<u32>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY})) << "nothing more";
  EXPECT_EQ(g.call("user32.dll", "IsWindowVisible", {0x10020}), 0u);
  set_script(nullptr);
  EXPECT_EQ(create(g, "Game", 0), 0x10024u);
}

TEST_F(User32Windows, DestroyInsideItsOwnDestroyMessages) {
  Guest g;
  register_class(g, "Game");
  const u32 hwnd = create(g, "Game", 0);
  take_seen();
  std::vector<u32> nested;
  set_script([&](Inside& in, const Seen& s) -> u32 {
    // A nested call reports success but sends no further messages. If it did, the script would
    // call DestroyWindow again for each of them without end.
    if (s.message == WM_DESTROY || s.message == WM_NCDESTROY) nested.push_back(in.call("DestroyWindow", {s.hwnd}));
    return 0;
  });
  const std::vector<std::string> lines =
      stderr_lines([&] { EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {hwnd}), 1u); });
  // One line for the outer call and one for each of the two nested ones.
  EXPECT_EQ(lines.size(), 3u) << "every call logs";
  EXPECT_EQ(nested, (std::vector<u32>{1, 1}));
  EXPECT_EQ(sent(take_seen()), (std::vector<Sent>{{WM_DESTROY, 0, 0}, {WM_NCDESTROY, 0, 0}}));
  EXPECT_EQ(g.call("user32.dll", "IsWindowVisible", {hwnd}), 0u);
  EXPECT_EQ(g.call("user32.dll", "DestroyWindow", {hwnd}), 0u);
}

TEST_F(User32Windows, SendMessageToAnotherThreadsWindowRunsOnTheCaller) {
  u32 hwnd = 0, owner = 0;
  // The owner's thread has been joined before the send, so it could not serve a message handed
  // over to it. The procedure must run on the calling thread, and the recorded thread id shows
  // that.
  std::thread([&] {
    Guest g;
    register_class(g, "Game");
    hwnd = create(g, "Game", 0);
    owner = g.tid();
  }).join();
  take_seen();
  Guest caller;
  EXPECT_EQ(caller.call("user32.dll", "SendMessageA", {hwnd, WM_USER, 0, 0}), 0u);
  const std::vector<Seen> seen = take_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tid, caller.tid());
  EXPECT_NE(seen[0].tid, owner);
}

}  // namespace
}  // namespace user32_test
