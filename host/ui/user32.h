// user32's window model: classes, windows and per-thread message queues as host records in process-wide
// tables under one lock, the window handles, the class atom, and init_user32, which registers the exports.
#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "plat/gpu.h"
#include "recomp/types.h"

namespace qelt::host {

namespace ui {
struct NativeWin;
}

// One registered window class: its name and the first eight fields of WNDCLASSA.
struct WndClass {
  std::string name;
  u32 style = 0;
  u32 wndproc = 0;
  i32 cls_extra = 0;
  i32 wnd_extra = 0;
  u32 instance = 0;
  u32 icon = 0;
  u32 cursor = 0;
  u32 brush = 0;
};

// One window.
struct Win {
  u32 hwnd = 0;
  u32 wndproc = 0;
  u32 style = 0, exstyle = 0;
  u32 parent = 0;
  u32 tid = 0;  // the creating guest thread, whose queue gets the window's messages
  u32 userdata = 0;
  u32 id = 0;
  u32 instance = 0;
  i32 x = 0, y = 0, w = 0, h = 0;
  std::string cls;
  std::string text;
  bool visible = false;
  bool destroying = false;  // its WM_DESTROY and WM_NCDESTROY are being sent
  std::shared_ptr<ui::NativeWin> native;  // null for child windows and headless runs
  std::map<i32, u32> extra;               // window longs under other indexes
};

// One queued message: the guest MSG layout.
struct Msg {
  u32 hwnd = 0, message = 0, wParam = 0, lParam = 0, time = 0, pt_x = 0, pt_y = 0;
};
static_assert(sizeof(Msg) == 28);

// The tables, all guarded by g_umu, as are g_next_hwnd and the fields of every Win. No Win pointer is kept
// past an unlock: the handle is looked up again (handles are never reused). g_umu is never held while a window
// procedure or a native window operation runs.
extern std::map<std::string, WndClass> g_classes;  // exact bytes
extern std::map<u32, std::unique_ptr<Win>> g_windows;
extern std::map<u32, std::deque<Msg>> g_queues;  // guest thread id -> its queue
extern std::mutex g_umu;
extern std::condition_variable g_ucv;  // GetMessageA waits on it; every post notifies all
extern u32 g_next_hwnd;
extern u32 g_main_hwnd;  // the first top-level window; 0 before it

inline constexpr u32 kFirstHwnd = 0x10020;
inline constexpr u32 kHwndStep = 4;
inline constexpr u32 kDesktopHwnd = 0x10010;  // has no record

// The class atom of a name: a case-blind hash in 0xC000-0xFFFF.
u16 class_atom(const std::string& name);

// Registers the user32 exports, in an order that fixes their stub addresses, and starts the native side.
void init_user32();

// The presenting layer of a window's native window; null for unknown handles and windows without one.
std::shared_ptr<plat::gpu::MetalLayer> ui_native_metal_layer(u32 hwnd);
u32 ui_main_hwnd();

namespace ui {
// Queues the message for the thread that created hwnd and wakes every waiter; unknown handles are dropped.
void post_to_window(u32 hwnd, u32 message, u32 wParam, u32 lParam);
}  // namespace ui

}  // namespace qelt::host
