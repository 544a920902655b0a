// Native windows under a running application shell (window_app_main): window records entered as creation
// enters them, the messages their threads get, and the UI thread's view of an SDL window.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "host/ui/cocoa.h"
#include "host/ui/cocoa_window.h"
#include "host/ui/user32.h"
#include "plat/ui_window.h"

namespace window_test {

namespace host = qelt::host;
namespace ui = qelt::host::ui;

// Enters a window record owned by guest thread tid with a native window made for it; the handle.
inline u32 enter_window(u32 tid, i32 x, i32 y, i32 w, i32 h, u32 style, std::shared_ptr<ui::NativeWin>* native,
                        const char* title = "test") {
  u32 hwnd;
  {
    std::lock_guard lock(host::g_umu);
    hwnd = host::g_next_hwnd;
    host::g_next_hwnd += host::kHwndStep;
    auto record = std::make_unique<host::Win>();
    record->hwnd = hwnd;
    record->tid = tid;
    host::g_windows[hwnd] = std::move(record);
  }
  auto made = ui::create_window(hwnd, x, y, w, h, style, 0, title);
  {
    std::lock_guard lock(host::g_umu);
    host::g_windows[hwnd]->native = made;
  }
  if (native) *native = made;
  return hwnd;
}

// The messages of tid's queue, taken out once at least n are there or after five seconds.
inline std::vector<host::Msg> take_messages(u32 tid, size_t n) {
  std::unique_lock lock(host::g_umu);
  host::g_ucv.wait_for(lock, std::chrono::seconds(5), [&] { return host::g_queues[tid].size() >= n; });
  std::deque<host::Msg>& q = host::g_queues[tid];
  std::vector<host::Msg> out(q.begin(), q.end());
  q.clear();
  return out;
}

// Returns after the UI thread has handled every event queued before the call.
inline void settle() {
  ui::run_on_main([] {});
  ui::run_on_main([] {});
}

}  // namespace window_test
