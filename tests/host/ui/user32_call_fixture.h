// A fresh Host with user32 registered on top of the system services, empty window tables, and the translated
// caller of k32_call_guest through which each test calls user32 as the game does.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/ui/key_state.h"
#include "host/ui/user32.h"
#include "plat/display.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/kernel32/k32_misc_call_fixture.h"

namespace k32_call_test {

struct Rect {
  i32 left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

class User32Calls : public CallTest {
 protected:
  User32Calls() {
    {
      std::lock_guard lock(qelt::host::g_umu);
      qelt::host::g_windows.clear();
      qelt::host::g_next_hwnd = qelt::host::kFirstHwnd;
      qelt::host::g_main_hwnd = 0;
    }
    EXPECT_EQ(stderr_lines([] { qelt::host::init_user32(); }), std::vector<std::string>{});
  }
  ~User32Calls() override {
    for (auto& key : qelt::host::ui::key_state) key.store(0);
    plat::set_display_info({});
  }

  u32 user32(const char* name, const std::vector<u32>& args) { return call_export("user32.dll", name, args).eax; }
  // A wsprintf export, which leaves its arguments on the stack.
  u32 wsprintf(const char* name, const std::vector<u32>& args) {
    return call_export("user32.dll", name, args, CallerCleans::yes).eax;
  }

  static u32 enter_window(i32 x, i32 y, i32 w, i32 h, u32 tid = 77) {
    std::lock_guard lock(qelt::host::g_umu);
    const u32 hwnd = qelt::host::g_next_hwnd;
    qelt::host::g_next_hwnd += qelt::host::kHwndStep;
    auto win = std::make_unique<qelt::host::Win>();
    win->hwnd = hwnd;
    win->tid = tid;
    win->x = x, win->y = y, win->w = w, win->h = h;
    qelt::host::g_windows[hwnd] = std::move(win);
    if (qelt::host::g_main_hwnd == 0) qelt::host::g_main_hwnd = hwnd;
    return hwnd;
  }
  Rect rect_at(u32 at) { return {i32(ld32(at)), i32(ld32(at + 4)), i32(ld32(at + 8)), i32(ld32(at + 12))}; }
  u32 rect(const Rect& r) {
    const u32 at = marked(16);
    st32(at, u32(r.left)), st32(at + 4, u32(r.top)), st32(at + 8, u32(r.right)), st32(at + 12, u32(r.bottom));
    return at;
  }
};

}  // namespace k32_call_test
