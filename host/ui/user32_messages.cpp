/*
 * Moves messages between the per-thread queues and guest MSG structures. A post goes to the thread
 * that created the window, while peeking and waiting look only at the caller's own queue, so a
 * window's messages must be fetched on its creating thread. The guest then passes the MSG to
 * DispatchMessageA, which calls the window procedure through send_msg.
 */
#include "host/ui/user32_messages.h"

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/ui/user32.h"
#include "host/ui/user32_window.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

constexpr const char* kUser32 = "user32.dll";
constexpr u32 WM_QUIT = 0x0012;
constexpr u32 PM_REMOVE = 1;

// The oldest message of q that passes the window test (a quit message passes any) and the range test.
std::deque<Msg>::iterator first_match(std::deque<Msg>& q, u32 hwnd, u32 min, u32 max) {
  for (auto it = q.begin(); it != q.end(); ++it) {
    const bool window = hwnd == 0 || it->hwnd == hwnd || it->message == WM_QUIT;
    // Two zeros switch the range off; otherwise both bounds are included.
    const bool range = (min == 0 && max == 0) || (min <= it->message && it->message <= max);
    if (window && range) return it;
  }
  return q.end();
}

void put_msg(cpu::Thread& t, u32 at, const Msg& m) {
  const u32 fields[7] = {m.hwnd, m.message, m.wParam, m.lParam, m.time, m.pt_x, m.pt_y};
  for (u32 i = 0; i < 7; i++) recomp::st32(t.ctx, at + 4 * i, fields[i]);
}

}  // namespace

void def_message_functions() {
  using cpu::Thread;
  using uint = unsigned;
  def(kUser32, "PostMessageA", [](Thread&, uint hwnd, uint msg, uint wp, uint lp) -> uint {
    ui::post_to_window(hwnd, msg, wp, lp);
    return 1;
  });
  def(kUser32, "PostQuitMessage", [](Thread& t, uint code) -> uint {
    logf("[user32] PostQuitMessage(%u) tid=%u", code, t.tid());
    std::lock_guard lock(g_umu);
    // The quit message names no window and carries the exit code in wParam. It joins the end,
    // behind messages already queued.
    g_queues[t.tid()].push_back({0, WM_QUIT, code, 0, 0, 0, 0});
    g_ucv.notify_all();
    return 0;
  });
  def(kUser32, "PeekMessageA", [](Thread& t, uint at, uint hwnd, uint min, uint max, uint remove) -> uint {
    std::lock_guard lock(g_umu);
    std::deque<Msg>& q = g_queues[t.tid()];
    const auto it = first_match(q, hwnd, min, max);
    if (it == q.end()) return 0;
    put_msg(t, at, *it);
    if (remove & PM_REMOVE) q.erase(it);
    return 1;
  });
  def(kUser32, "GetMessageA", [](Thread& t, uint at, uint hwnd, uint min, uint max) -> uint {
    std::unique_lock lock(g_umu);
    std::deque<Msg>& q = g_queues[t.tid()];  // map nodes stay put
    for (;;) {
      const auto it = first_match(q, hwnd, min, max);
      if (it != q.end()) {
        // Copied because the erase ends the iterator's life, and the message number is still
        // needed for the result: 0 on quit ends the guest's loop.
        const Msg m = *it;
        put_msg(t, at, m);
        q.erase(it);
        return m.message == WM_QUIT ? 0 : 1;
      }
      // The wait releases g_umu so others can post. Posts to other threads wake this one too,
      // hence the new search each time round.
      g_ucv.wait(lock);
    }
  });
  def(kUser32, "TranslateMessage", [](Thread&, uint) -> uint { return 0; });
  def(kUser32, "DispatchMessageA", [](Thread& t, uint at) {
    return send_msg(t, recomp::ld32(t.ctx, at), recomp::ld32(t.ctx, at + 4), recomp::ld32(t.ctx, at + 8),
                    recomp::ld32(t.ctx, at + 12));
  });
}

}  // namespace qelt::host
