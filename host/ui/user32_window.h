// Window creation and destruction, window procedures called on the calling guest thread, the default window
// procedure and the per-window state functions.
#pragma once
#include <string>

#include "recomp/types.h"

namespace qelt::cpu {
class Thread;
}

namespace qelt::host {

// Calls the window's current procedure on t with g_umu released; 0 for an unknown window, a window without a
// procedure and a call that ends in a fault or runtime error.
u32 send_msg(cpu::Thread& t, u32 hwnd, u32 message, u32 wParam, u32 lParam);
// WM_SHOWWINDOW, WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE and WM_SETFOCUS, for a known window.
void send_activation(cpu::Thread& t, u32 hwnd);
// The window's handle, or 0 when the class is unknown (last error set), WM_CREATE answered -1 or the window
// was destroyed during its creation messages.
u32 create_window(cpu::Thread& t, u32 exstyle, const std::string& cls, const std::string& text, u32 style, i32 x, i32 y,
                  i32 w, i32 h, u32 parent, u32 menu, u32 instance, u32 param);
// 1 when the window existed, else 0. A destroy of a window already being destroyed sends nothing and gives 1.
u32 destroy_window_impl(cpu::Thread& t, u32 hwnd);
// How the default window procedure reads WM_SETTEXT's text.
enum class TextWidth { ansi, utf16 };
u32 def_window_proc(cpu::Thread& t, u32 hwnd, u32 message, u32 wParam, u32 lParam, TextWidth width = TextWidth::ansi);

// Registration of the exports, in their places in init_user32.
void def_creation_functions();     // CreateWindowExA ... SendMessageA
void def_show_functions();         // ShowWindow ... EnableWindow
void def_window_long_functions();  // GetWindowLongA, SetWindowLongA, GetClassLongA

}  // namespace qelt::host
