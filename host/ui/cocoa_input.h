// Keyboard and mouse input of the game window's view: the platform key codes as Windows virtual keys, the
// pressed-key table, and the handlers that turn the view's events into Windows messages for its window. The
// handlers run on the UI thread, one event at a time.
#pragma once
#include <string>

#include "host/ui/cocoa_window.h"
#include "plat/ui_input.h"
#include "recomp/types.h"

namespace qelt::host::ui {

// The Windows virtual key at a platform key code; 0 for none.
int vk_from_keycode(u16 code);

// A key went down; characters is the text it types (UTF-16), empty for none.
void key_down(u32 hwnd, u16 code, bool repeat, const std::u16string& characters, u32 flags);
// A key went up; releases its Fn partner too when that one is still down.
void key_up(u32 hwnd, u16 code);
// The modifier flags changed.
void flags_changed(u32 hwnd, u32 flags);
// The window lost the keyboard focus: every key is up.
void resign_key(u32 hwnd);

// What a mouse position is mapped through: the view's size in points, its fixed guest size in cover mode
// (0 otherwise) and the display scale.
struct ViewGeometry {
  double width = 0, height = 0;
  i32 fixW = 0, fixH = 0;
  double scale = 1;
};
// The view point (points, top left) as a Windows lParam in guest pixels.
u32 mouse_lparam(double x, double y, const ViewGeometry& view);
// The Windows mouse-key flags of the pressed buttons (plat::mouse's bits).
u32 mk(u32 buttons);

void mouse_moved(u32 hwnd, u32 lparam, u32 buttons);
// A left or right button went down or up.
void mouse_button(u32 hwnd, plat::ui_input::InputEvent::Kind kind, u32 lparam);
void scroll_wheel(u32 hwnd, double delta, u32 lparam);

// Runs the handler of e for the view of the given size in points.
void handle_input(const plat::ui_input::InputEvent& e, const ViewState& view, double width, double height);

}  // namespace qelt::host::ui
