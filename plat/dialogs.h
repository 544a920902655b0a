// Alerts for the user, from any thread: a modal message box when there is a display, else a line on
// standard error.
#pragma once
#include <string>

namespace plat {

// Whether a desktop is there to show windows on: DISPLAY or WAYLAND_DISPLAY set and not empty.
bool has_display();

enum class AlertIcon { info, error };

// Shows title and message and returns when the box is dismissed; "TITLE: MESSAGE" on standard error without
// a display or when no box could be shown.
void alert(const std::string& title, const std::string& message, AlertIcon icon = AlertIcon::info);

}  // namespace plat
