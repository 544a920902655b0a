// The desktop's modal dialogs: alerts, the chooser of a file or folder, and a progress window with a Cancel
// button. Message boxes are SDL's (they need no SDL start); the chooser and the progress window are zenity's,
// when it is on PATH. Without a display everything goes to standard error.
#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plat::dialogs {

enum class Icon { information, error };

struct MessageBox {
  std::string title, message;
  Icon icon = Icon::information;
  std::vector<std::string> buttons;  // left to right; Return takes the first, Escape the last
};

// What the dialogs use of the desktop; the defaults are the real ones.
struct Desktop {
  // DISPLAY or WAYLAND_DISPLAY set and not empty.
  std::function<bool()> has_display;
  // Shows a modal box and waits: the index of the pressed button, -1 when it reports none or can't be shown.
  std::function<int(const MessageBox&)> show_box;
  // The executable's path, as the guidance names it.
  std::string exe;

  Desktop();
};

bool display_present();
int sdl_message_box(const MessageBox& box);

// A modal box with one "OK" button; "TITLE: MESSAGE" on standard error without a display or when the box
// reports no button.
void alert(const Desktop& desktop, const std::string& title, const std::string& message,
           Icon icon = Icon::information);

// With a display and zenity: a box asking for a disc image or a folder, then zenity's chooser of that kind
// titled `message`. Otherwise the alert telling how to install from the command line, and nothing is chosen.
// Nothing either when the user cancels.
std::optional<std::string> pick(const Desktop& desktop, const std::string& message);

// zenity's progress window, when there is a display and zenity; closing it (or its end) closes the window.
class ProgressWindow {
 public:
  ProgressWindow(const Desktop& desktop, const std::string& title, const std::string& text);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Shows the fraction (0 to 1) and the label (an empty one keeps the text); what has not changed since the
  // last call is not sent again.
  void show(double fraction, const std::string& label);
  // Whether the user closed the window (Cancel, Escape or its close button) while it was fed.
  bool cancelled();
  // Ends the window: its input is closed and zenity waited for.
  void close();
  // Whether a window was started.
  bool started() const { return started_; }

 private:
  void reap(bool wait);

  int input_ = -1;  // zenity's standard input; -1 without a window
  pid_t pid_ = -1;
  bool started_ = false;
  bool cancelled_ = false;
  int percent_ = -1;
  std::string label_;
};

}  // namespace plat::dialogs
