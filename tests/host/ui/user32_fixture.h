// A fresh Host with the process heap and user32 registered, empty window tables, and the recording window
// procedures of user32_guest as the procedures of the classes the tests register.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/core.h"
#include "host/kernel32/k32_mem.h"
#include "host/ui/user32.h"
#include "recomp/guest_mem.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/kernel32/k32_sync_fixture.h"
#include "tests/host/ui/user32_guest.h"

namespace user32_test {

namespace host = qelt::host;
using k32_sync_test::Guest;
using user32_guest::Seen;

constexpr u32 WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003, WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006,
              WM_SETFOCUS = 0x0007, WM_SETTEXT = 0x000C, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_SHOWWINDOW = 0x0018,
              WM_ACTIVATEAPP = 0x001C, WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082, WM_NCACTIVATE = 0x0086,
              WM_KEYDOWN = 0x0100, WM_MOUSEMOVE = 0x0200, WM_USER = 0x0400;
constexpr u32 kWsChild = 0x40000000, kWsVisible = 0x10000000, kCwUseDefault = 0x80000000;

// Registers a class of that name with the procedure; its atom.
inline u32 register_class(Guest& g, const std::string& name, u32 proc = user32_guest::kProc) {
  const u32 at = g.word_at() + 0x8000;
  for (u32 i = 0; i < 10; i++) recomp::st32(g.thread().ctx, at + 4 * i, 0);
  recomp::st32(g.thread().ctx, at + 4, proc);
  recomp::st32(g.thread().ctx, at + 36, g.ansi(name));
  return g.call("user32.dll", "RegisterClassA", {at});
}
inline u32 create(Guest& g, const std::string& cls, u32 style, u32 x = 10, u32 y = 20, u32 w = 300, u32 h = 200,
                  u32 parent = 0, u32 menu = 0) {
  return g.call("user32.dll", "CreateWindowExA",
                {0, g.ansi(cls), g.ansi("title"), style, x, y, w, h, parent, menu, 0x400000, 0x1234});
}
// The MSG at the guest thread's scratch word, as a Msg.
inline host::Msg read_msg(Guest& g) {
  host::Msg m;
  std::memcpy(&m, host::guest(g.word_at()), sizeof m);
  return m;
}

class User32Test : public testing::Test {
 protected:
  User32Test() : host_(std::make_unique<host::Host>()) {
    host::g_host = host_.get();
    {
      std::lock_guard lock(host::g_umu);
      host::g_classes.clear();
      host::g_windows.clear();
      host::g_queues.clear();
      host::g_next_hwnd = host::kFirstHwnd;
      host::g_main_hwnd = 0;
    }
    host::init_k32_mem();
    stderr_lines([] { host::init_user32(); });
    user32_guest::set_script(nullptr);
    user32_guest::take_seen();
  }
  ~User32Test() override {
    user32_guest::set_script(nullptr);
    host::g_host = nullptr;
  }

 private:
  std::unique_ptr<host::Host> host_;
};

// The messages seen, reduced to message and parameters.
struct Sent {
  u32 message, wParam, lParam;
  bool operator==(const Sent&) const = default;
};
inline std::vector<Sent> sent(const std::vector<Seen>& seen) {
  std::vector<Sent> out;
  for (const Seen& s : seen) out.push_back({s.message, s.wParam, s.lParam});
  return out;
}
inline void PrintTo(const Sent& s, std::ostream* os) {
  *os << std::hex << "{" << s.message << ", " << s.wParam << ", " << s.lParam << "}";
}

}  // namespace user32_test
