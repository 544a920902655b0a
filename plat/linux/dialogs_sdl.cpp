// Message boxes need no started SDL subsystem.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "plat/dialogs.h"

namespace plat {

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

void alert(const std::string& title, const std::string& message, AlertIcon icon) {
  if (has_display()) {
    const SDL_MessageBoxButtonData ok{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                                      0, "OK"};
    const SDL_MessageBoxData box{
        icon == AlertIcon::error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION,
        nullptr, title.c_str(), message.c_str(), 1, &ok, nullptr};
    int button = -1;
    // Some back ends end without a button pressed: then the line goes out as well.
    if (SDL_ShowMessageBox(&box, &button) == 0 && button >= 0) return;
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}

}  // namespace plat
