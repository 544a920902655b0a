/*
 * Creates, shows and destroys windows and runs their guest procedures. A window is a record in
 * g_windows, joined for top-level windows by a native window that is made only after the creation
 * messages succeed. Procedures may call back into these exports, so each function works in short
 * locked steps: it reads or changes the record, unlocks, sends messages or calls the ui layer, and
 * looks the handle up again afterwards. send_msg is the one route to a procedure, and
 * def_window_proc closes the circle by turning WM_CLOSE into a destroy.
 */
#include "host/ui/user32_window.h"

#include <array>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/kernel32/k32_mem.h"
#include "host/ui/cocoa_window.h"
#include "host/ui/user32.h"
#include "host/win_error.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

namespace {

constexpr const char* kUser32 = "user32.dll";

constexpr u32 WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003, WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006,
              WM_SETFOCUS = 0x0007, WM_SETTEXT = 0x000C, WM_CLOSE = 0x0010, WM_ERASEBKGND = 0x0014,
              WM_SHOWWINDOW = 0x0018, WM_ACTIVATEAPP = 0x001C, WM_SETCURSOR = 0x0020, WM_NCCREATE = 0x0081,
              WM_NCDESTROY = 0x0082, WM_NCHITTEST = 0x0084, WM_NCACTIVATE = 0x0086;
constexpr u32 kWsChild = 0x40000000, kWsVisible = 0x10000000;
constexpr u32 kCwUseDefault = 0x80000000;
constexpr i32 kSwShow = 5;
constexpr u32 kCreateFailed = 0xFFFFFFFF;
constexpr i32 GWL_USERDATA = -21, GWL_EXSTYLE = -20, GWL_STYLE = -16, GWL_ID = -12, GWL_HINSTANCE = -6,
              GWL_WNDPROC = -4;

// The window's record; null when unknown. Under g_umu.
Win* find_window(u32 hwnd) {
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second.get();
}

bool window_exists(u32 hwnd) {
  std::lock_guard lock(g_umu);
  return find_window(hwnd) != nullptr;
}

// The field of a window long index; null for the indexes kept in `extra`.
u32* window_long(Win& w, i32 index) {
  switch (index) {
    case GWL_USERDATA:
      return &w.userdata;
    case GWL_EXSTYLE:
      return &w.exstyle;
    case GWL_STYLE:
      return &w.style;
    case GWL_ID:
      return &w.id;
    case GWL_HINSTANCE:
      return &w.instance;
    case GWL_WNDPROC:
      return &w.wndproc;
    default:
      return nullptr;
  }
}

// The CREATESTRUCTA of one creation in a fresh guest block, with the heap copies of its strings; released
// when the creation sequence ends.
class CreateStruct {
 public:
  CreateStruct(cpu::Thread& t, u32 param, u32 instance, u32 menu, u32 parent, i32 x, i32 y, i32 w, i32 h, u32 style,
               const std::string& text, const std::string& cls, u32 exstyle)
      : block_(g_host->valloc(0, 0x1000, false, 0x1000)) {
    // On a failed allocation the address stays 0 and no strings are made; the creation messages
    // then carry 0 as lParam.
    if (!block_) return;
    // An empty title is passed as a null pointer instead of an empty string.
    name_ = text.empty() ? 0 : guest_strdup(text);
    class_ = guest_strdup(cls);
    // The order is the guest's structure layout, where height comes before width and y before x:
    // the height lands at offset 16, the width at 20, y at 24 and x at 28.
    const std::array<u32, 12> fields = {param,  instance, menu,  parent, u32(h), u32(w),
                                        u32(y), u32(x),   style, name_,  class_, exstyle};
    for (size_t i = 0; i < fields.size(); i++) recomp::st32(t.ctx, block_ + u32(4 * i), fields[i]);
  }
  // Members still 0 were never allocated and are skipped, which makes this right after a partly
  // failed constructor too.
  ~CreateStruct() {
    if (name_) hp_free_default(name_);
    if (class_) hp_free_default(class_);
    if (block_) g_host->vfree(block_);
  }
  // A copy would free the same guest block and strings twice.
  CreateStruct(const CreateStruct&) = delete;
  CreateStruct& operator=(const CreateStruct&) = delete;

  u32 address() const { return block_; }

 private:
  u32 block_;
  u32 name_ = 0, class_ = 0;
};

}  // namespace

u32 send_msg(cpu::Thread& t, u32 hwnd, u32 message, u32 wParam, u32 lParam) {
  u32 proc;
  {
    std::lock_guard lock(g_umu);
    const Win* w = find_window(hwnd);
    if (!w || !w->wndproc) return 0;
    // The procedure's address is taken out so that the call runs unlocked; g_umu is not recursive,
    // and a procedure that used a window export would deadlock. A procedure changed through
    // SetWindowLongA takes effect with the next message.
    proc = w->wndproc;
  }
  const u32 args[4] = {hwnd, message, wParam, lParam};
  const cpu::Result r = t.call_n(proc, args, 4);
  return r.kind == 0 ? r.value : 0;
}

void send_activation(cpu::Thread& t, u32 hwnd) {
  // Checked once at the start. If a procedure destroys the window midway, the later sends find no
  // record and do nothing.
  if (!window_exists(hwnd)) return;
  send_msg(t, hwnd, WM_SHOWWINDOW, 1, 0);
  send_msg(t, hwnd, WM_ACTIVATEAPP, 1, t.tid());
  send_msg(t, hwnd, WM_NCACTIVATE, 1, 0);
  send_msg(t, hwnd, WM_ACTIVATE, 1, 0);
  send_msg(t, hwnd, WM_SETFOCUS, 0, 0);
}

u32 create_window(cpu::Thread& t, u32 exstyle, const std::string& cls, const std::string& text, u32 style, i32 x, i32 y,
                  i32 w, i32 h, u32 parent, u32 menu, u32 instance, u32 param) {
  u32 wndproc;
  {
    std::lock_guard lock(g_umu);
    auto it = g_classes.find(cls);
    if (it == g_classes.end()) {
      logf("[user32] CreateWindowEx: unknown class '%s'", cls.c_str());
      set_last_error(t, ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    // Copied into the window, so replacing or unregistering the class later does not affect
    // windows that already exist.
    wndproc = it->second.wndproc;
  }
  // Each value is defaulted by itself: a default x with y = 50 gives (100, 50).
  if (u32(x) == kCwUseDefault) x = 100;
  if (u32(y) == kCwUseDefault) y = 100;
  if (u32(w) == kCwUseDefault) w = 640;
  if (u32(h) == kCwUseDefault) h = 480;
  const bool child = style & kWsChild;

  auto record = std::make_unique<Win>();
  record->wndproc = wndproc;
  record->style = style;
  record->exstyle = exstyle;
  record->parent = parent;
  record->instance = instance;
  record->tid = t.tid();
  // For a child window the menu argument carries its control id; a top-level window gets id 0.
  record->id = child ? menu : 0;
  record->x = x, record->y = y, record->w = w, record->h = h;
  record->cls = cls;
  record->text = text;
  u32 hwnd;
  {
    std::lock_guard lock(g_umu);
    hwnd = g_next_hwnd;
    g_next_hwnd += kHwndStep;
    record->hwnd = hwnd;
    // The record must be in the table before the first message, because send_msg looks the
    // procedure up there. The main window is set in the same step, so a procedure asking for the
    // foreground window during WM_NCCREATE already gets an answer.
    g_windows[hwnd] = std::move(record);
    if (!child && g_main_hwnd == 0) g_main_hwnd = hwnd;
  }

  // Lives until the function returns, so the guest block and strings are released on every path
  // below.
  const CreateStruct cs(t, param, instance, menu, parent, x, y, w, h, style, text, cls, exstyle);
  if (send_msg(t, hwnd, WM_NCCREATE, 0, cs.address()) == 0) logf("[user32] WM_NCCREATE failed for %s", cls.c_str());
  const u32 created = send_msg(t, hwnd, WM_CREATE, 0, cs.address());
  {
    std::lock_guard lock(g_umu);
    // A window its own procedure destroyed during these messages is gone: nothing more is done for it.
    if (!find_window(hwnd)) return 0;
    if (created == kCreateFailed) {
      g_windows.erase(hwnd);
      return 0;
    }
  }

  std::shared_ptr<ui::NativeWin> native;
  if (!child) {
    // Made outside the lock, and only now, so that a creation refused in WM_CREATE never has a
    // native window to undo.
    native = ui::create_window(hwnd, x, y, w, h, style, exstyle, text.c_str());
    bool kept = false;
    {
      std::lock_guard lock(g_umu);
      // The lock was free during the native call, so the record has to be found again before the
      // native window is attached to it.
      if (Win* win = find_window(hwnd)) {
        win->native = native;
        kept = true;
      }
    }
    if (!kept) {  // destroyed meanwhile by another thread
      // The record never received this native window, so the destroy that removed the record could
      // not close it.
      ui::destroy_window(native);
      return hwnd;
    }
  }
  // Height goes in the high half and width in the low: 640 by 480 gives 0x01E00280. In the move
  // message below, the mask keeps a negative x from spilling its sign bits into y.
  send_msg(t, hwnd, WM_SIZE, 0, (u32(h) << 16) | (u32(w) & 0xFFFF));
  send_msg(t, hwnd, WM_MOVE, 0, (u32(y) << 16) | (u32(x) & 0xFFFF));
  if (style & kWsVisible) {
    {
      std::lock_guard lock(g_umu);
      // Marked visible before activation, so a procedure that calls IsWindowVisible during those
      // messages gets 1.
      if (Win* win = find_window(hwnd)) win->visible = true;
    }
    if (native) ui::show_window(native, kSwShow);
    if (!child) send_activation(t, hwnd);
  }
  return hwnd;
}

u32 destroy_window_impl(cpu::Thread& t, u32 hwnd) {
  {
    std::lock_guard lock(g_umu);
    Win* w = find_window(hwnd);
    if (!w) return 0;
    // A procedure may call DestroyWindow again from its WM_DESTROY; this stops the recursion.
    if (w->destroying) return 1;
    w->destroying = true;
  }
  // The record stays in the table during both messages, so the procedure can still be reached and
  // can still read its window longs.
  send_msg(t, hwnd, WM_DESTROY, 0, 0);
  send_msg(t, hwnd, WM_NCDESTROY, 0, 0);
  std::shared_ptr<ui::NativeWin> native;
  {
    std::lock_guard lock(g_umu);
    auto it = g_windows.find(hwnd);
    if (it != g_windows.end()) {
      // Moved out before the erase so that the native window is closed after the unlock.
      native = std::move(it->second->native);
      g_windows.erase(it);
    }
  }
  if (native) ui::destroy_window(native);
  return 1;
}

u32 def_window_proc(cpu::Thread& t, u32 hwnd, u32 message, u32 /*wParam*/, u32 lParam, TextWidth width) {
  switch (message) {
    case WM_SETTEXT: {
      // The guest string is converted before locking; the record always keeps UTF-8 for the wide
      // form and the guest's bytes for the other.
      const std::string text = width == TextWidth::utf16 ? u16_to_utf8(w2s(lParam)) : a2s(lParam);
      std::shared_ptr<ui::NativeWin> native;
      {
        std::lock_guard lock(g_umu);
        Win* w = find_window(hwnd);
        if (!w) return 1;
        w->text = text;
        native = w->native;
      }
      if (native) ui::set_title(native, text.c_str());
      return 1;
    }
    case WM_ERASEBKGND:
    case WM_SETCURSOR:
    case WM_NCCREATE:
    case WM_NCHITTEST:
      // For WM_NCCREATE the 1 lets creation continue; for WM_NCHITTEST it means the client area.
      return 1;
    case WM_CLOSE:
      destroy_window_impl(t, hwnd);
      return 0;
    default:
      return 0;
  }
}

void def_creation_functions() {
  using cpu::Thread;
  using uint = unsigned;
  def(kUser32, "CreateWindowExA",
      [](Thread& t, uint exstyle, uint cls, uint name, uint style, uint x, uint y, uint w, uint h, uint parent,
         uint menu, uint instance, uint param) {
        // A value below 0x10000 is an atom, not an address, so it must not be read as a string;
        // 500 becomes "#500".
        const std::string cls_name = cls < 0x10000 ? "#" + std::to_string(cls) : a2s(cls);
        return create_window(t, exstyle, cls_name, a2s(name), style, i32(x), i32(y), i32(w), i32(h), parent, menu,
                             instance, param);
      });
  def(kUser32, "CreateWindowExW",
      [](Thread& t, uint exstyle, uint cls, uint name, uint style, uint x, uint y, uint w, uint h, uint parent,
         uint menu, uint instance, uint param) {
        return create_window(t, exstyle, u16_to_utf8(w2s(cls)), u16_to_utf8(w2s(name)), style, i32(x), i32(y), i32(w),
                             i32(h), parent, menu, instance, param);
      });
  def(kUser32, "DestroyWindow", [](Thread& t, uint hwnd) {
    logf("[user32] DestroyWindow(%x) tid=%u", hwnd, t.tid());
    return destroy_window_impl(t, hwnd);
  });
  def(kUser32, "DefWindowProcA",
      [](Thread& t, uint hwnd, uint msg, uint wp, uint lp) { return def_window_proc(t, hwnd, msg, wp, lp); });
  def(kUser32, "DefWindowProcW", [](Thread& t, uint hwnd, uint msg, uint wp, uint lp) {
    return def_window_proc(t, hwnd, msg, wp, lp, TextWidth::utf16);
  });
  def(kUser32, "SendMessageA",
      [](Thread& t, uint hwnd, uint msg, uint wp, uint lp) { return send_msg(t, hwnd, msg, wp, lp); });
}

void def_show_functions() {
  using cpu::Thread;
  using uint = unsigned;
  def(kUser32, "ShowWindow", [](Thread& t, uint hwnd, uint command) -> uint {
    bool previous;
    bool child;
    std::shared_ptr<ui::NativeWin> native;
    {
      std::lock_guard lock(g_umu);
      Win* w = find_window(hwnd);
      if (!w) return 0;
      previous = w->visible;
      // Command 0 hides; every other command counts as visible.
      w->visible = command != 0;
      child = w->style & kWsChild;
      native = w->native;
    }
    if (native) ui::show_window(native, i32(command));
    // The full activation sequence is only for a top-level window going from hidden to shown.
    // Hiding, showing again and child windows get the single message.
    if (command == 0 || previous || child)
      send_msg(t, hwnd, WM_SHOWWINDOW, command != 0 ? 1 : 0, 0);
    else
      send_activation(t, hwnd);
    // The result is the earlier visibility, not success, so a first show gives 0.
    return previous ? 1 : 0;
  });
  def(kUser32, "UpdateWindow", [](Thread&, uint) -> uint { return 1; });
  def(kUser32, "IsWindowVisible", [](Thread&, uint hwnd) -> uint {
    std::lock_guard lock(g_umu);
    const Win* w = find_window(hwnd);
    return w && w->visible ? 1 : 0;
  });
  def(kUser32, "IsIconic", [](Thread&, uint) -> uint { return 0; });
  def(kUser32, "EnableWindow", [](Thread&, uint, uint) -> uint { return 0; });
}

void def_window_long_functions() {
  using cpu::Thread;
  using uint = unsigned;
  def(kUser32, "GetWindowLongA", [](Thread&, uint hwnd, uint index) -> uint {
    std::lock_guard lock(g_umu);
    Win* w = find_window(hwnd);
    if (!w) return 0;
    if (const u32* field = window_long(*w, i32(index))) return *field;
    // Searched with find, so that reading an index never set gives 0 without adding an entry.
    auto it = w->extra.find(i32(index));
    return it == w->extra.end() ? 0 : it->second;
  });
  def(kUser32, "SetWindowLongA", [](Thread&, uint hwnd, uint index, uint value) -> uint {
    std::lock_guard lock(g_umu);
    Win* w = find_window(hwnd);
    if (!w) return 0;
    u32* field = window_long(*w, i32(index));
    // Indexing adds a zero entry for a new index, so the first set returns 0 as the previous
    // value.
    if (!field) field = &w->extra[i32(index)];
    const u32 previous = *field;
    *field = value;
    return previous;
  });
  def(kUser32, "GetClassLongA", [](Thread&, uint, uint) -> uint { return 0; });
}

}  // namespace qelt::host
