/*
 * Holds the process-wide window tables, fills the class table, hashes class names to atoms and
 * runs the registration of the exports in one fixed sequence. A class is stored under its name;
 * window creation later copies its procedure into a window record, and post_to_window uses that
 * record to learn which thread's queue takes a message. Table access happens under g_umu, while
 * guest strings are read and the native layer is called outside it.
 */
#include "host/ui/user32.h"

#include "cpu/thread.h"
#include "host/core.h"
#include "host/def.h"
#include "host/ui/cocoa_window.h"
#include "host/ui/user32_geometry.h"
#include "host/ui/user32_messages.h"
#include "host/ui/user32_window.h"
#include "host/ui/user32_wsprintf.h"
#include "recomp/guest_mem.h"

namespace qelt::host {

std::map<std::string, WndClass> g_classes;
std::map<u32, std::unique_ptr<Win>> g_windows;
std::map<u32, std::deque<Msg>> g_queues;
std::mutex g_umu;
std::condition_variable g_ucv;
u32 g_next_hwnd = kFirstHwnd;
u32 g_main_hwnd = 0;

namespace {

constexpr const char* kUser32 = "user32.dll";

// Registers (or replaces) the class from the eight WNDCLASSA fields at guest address at and the name pointer
// at name_at; returns its atom.
u32 register_class(cpu::Thread& t, u32 at, u32 name_at) {
  const auto field = [&](u32 offset) { return recomp::ld32(t.ctx, at + offset); };
  WndClass c;
  c.name = a2s(recomp::ld32(t.ctx, name_at));
  c.style = field(0);
  c.wndproc = field(4);
  c.cls_extra = i32(field(8));
  c.wnd_extra = i32(field(12));
  c.instance = field(16);
  c.icon = field(20);
  c.cursor = field(24);
  c.brush = field(28);
  const u16 atom = class_atom(c.name);
  std::lock_guard lock(g_umu);
  g_classes[c.name] = std::move(c);
  return atom;
}

void def_class_functions() {
  using cpu::Thread;
  using uint = unsigned;
  // The name pointer of WNDCLASSA is at offset 36. WNDCLASSEXA starts with a size field, so its
  // shared fields begin at 4 and its name pointer is at 40.
  def(kUser32, "RegisterClassA", [](Thread& t, uint wc) { return register_class(t, wc, wc + 36); });
  def(kUser32, "RegisterClassExA", [](Thread& t, uint wc) { return register_class(t, wc + 4, wc + 40); });
  def(kUser32, "UnregisterClassA", [](Thread&, uint name, uint) -> uint {
    const std::string key = a2s(name);
    std::lock_guard lock(g_umu);
    return g_classes.erase(key) ? 1 : 0;
  });
}

}  // namespace

u16 class_atom(const std::string& name) {
  u32 h = 5381;
  for (const char c : name) {
    const u8 b = u8(c);
    // Capitals are folded first, so "A" and "a" both give 5381 * 33 + 97 = 177670, whose low 14
    // bits are 0x3606, and the atom 0xF606.
    h = h * 33 + ((b >= 'A' && b <= 'Z') ? b + 32 : b);
  }
  return u16((h & 0x3FFF) | 0xC000);
}

void init_user32() {
  ui::init_native_windows();
  def_class_functions();
  def_creation_functions();
  def_message_functions();
  def_show_functions();
  def_geometry_functions();
  def_window_long_functions();
  def_desktop_functions();
  def_wsprintf_functions();
}

std::shared_ptr<plat::gpu::MetalLayer> ui_native_metal_layer(u32 hwnd) {
  std::shared_ptr<ui::NativeWin> native;
  {
    std::lock_guard lock(g_umu);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return nullptr;
    // The copied shared_ptr keeps the native window alive after the unlock, even if another thread
    // destroys the record.
    native = it->second->native;
  }
  return ui::metal_layer(native);
}

u32 ui_main_hwnd() {
  std::lock_guard lock(g_umu);
  return g_main_hwnd;
}

namespace ui {

void post_to_window(u32 hwnd, u32 message, u32 wParam, u32 lParam) {
  const u32 time = u32(qpc_now() / 10000);
  std::lock_guard lock(g_umu);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return;
  // Indexing creates the queue on first use, so messages posted before the thread ever fetches one
  // are kept.
  g_queues[it->second->tid].push_back({hwnd, message, wParam, lParam, time, 0, 0});
  g_ucv.notify_all();
}

}  // namespace ui

}  // namespace qelt::host
