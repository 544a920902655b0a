/*
 * Shows message boxes through SDL, and file choosers and progress bars by running zenity as a
 * child process. Callers pass a Desktop, whose has_display and show_box callables decide what can
 * appear; without a display or zenity, pick turns into an alert with command-line guidance. The
 * chooser's answer comes back through a pipe on the child's standard output, while ProgressWindow
 * feeds percentages and labels to the child's standard input. Its pid_ and input_ go back to -1
 * once the child or the pipe is gone, and show and cancelled poll the child first.
 */
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "plat/bundle.h"
#include "plat/dialogs.h"
#include "plat/files.h"

extern char** environ;

namespace plat::dialogs {
namespace {

// The executable file `name` in the first folder of PATH that holds one; empty when none does.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string folders = path;
  // The <= lets a trailing colon yield one last empty entry: for "a:" the second round has start
  // 2, equal to the size, and tries the current folder.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end == start ? "." : folders.substr(start, end - start);
    const std::string file = folder + "/" + name;
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
    start = end + 1;
  }
  return {};
}

// Starts the program without a shell, its standard input from `in` and its standard output to `out` (/dev/null
// for -1), its standard error dropped; the process id, or -1.
pid_t spawn(std::vector<std::string> args, int in, int out) {
  // argv points into the strings of args, which is taken by value so they stay alive and writable
  // through posix_spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so a pipe end opened with O_CLOEXEC reaches the child
  // only as its standard stream.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] has to be a path, such as the one find_on_path
  // returns.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status of the child, waiting for it or not; -1 while it runs or when it ended by a signal.
// `ended` tells whether it is gone.
int reap_child(pid_t pid, bool wait, bool& ended) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  // A waitpid error other than EINTR also counts as ended, with status -1, so a caller does not
  // keep polling a child it can't wait for.
  ended = got == pid || got < 0;
  return got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes the text; a reader that has gone makes the write fail instead of raising SIGPIPE in this process.
bool write_quietly(int fd, const std::string& text) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const int err = write_all(fd, text.data(), text.size());
  // If SIGPIPE was already blocked on entry, a pending one may belong to the caller and is left
  // alone.
  if (err == EPIPE && !sigismember(&previous, SIGPIPE)) {
    // Take the SIGPIPE this write left pending on the thread before the mask is restored.
    const timespec now = {};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return err == 0;
}

std::string guidance(const std::string& exe) {
  const std::string shown = exe.find(' ') == std::string::npos ? exe : "\"" + exe + "\"";
  return "Run " + shown +
         " --install PATH, where PATH is Qelt.iso, the Qelt disc folder or an installed Qelt folder.";
}

// zenity's chooser: the chosen path, nothing when cancelled or failed.
std::optional<std::string> choose(const std::string& zenity, const std::string& title, bool folder) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> args = {zenity, "--file-selection"};
  if (folder) args.push_back("--directory");
  args.insert(args.end(), {"--title", title});
  const pid_t pid = spawn(args, -1, fds[1]);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // Reads to end of file before reaping, so the child can't block on a full pipe. The end is only
  // seen because our copy of the write end is closed above; after a failed spawn it comes at once.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, std::size_t(n));
  }
  ::close(fds[0]);
  if (pid < 0) return std::nullopt;
  bool ended = false;
  if (reap_child(pid, true, ended) != 0) return std::nullopt;
  // Removes only the newline zenity adds, so a path that itself ends in a newline keeps its own.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

bool display_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return true;
  return false;
}

int sdl_message_box(const MessageBox& box) {
  std::vector<SDL_MessageBoxButtonData> buttons(box.buttons.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    buttons[i].buttonid = int(i);
    buttons[i].text = box.buttons[i].c_str();
    // The first button answers Return and the last Escape; a single button gets both.
    if (i == 0) buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (i + 1 == buttons.size()) buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  }
  SDL_MessageBoxData data = {};
  data.flags = (box.icon == Icon::error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION) |
               SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  data.title = box.title.c_str();
  data.message = box.message.c_str();
  data.numbuttons = int(buttons.size());
  data.buttons = buttons.data();
  int hit = -1;
  if (SDL_ShowMessageBox(&data, &hit) != 0) return -1;
  // SDL leaves a negative id when the box is closed without a button, which callers see as -1,
  // like a failure.
  return hit >= 0 && hit < data.numbuttons ? hit : -1;
}

Desktop::Desktop() : has_display(display_present), show_box(sdl_message_box), exe(executable_path()) {}

void alert(const Desktop& desktop, const std::string& title, const std::string& message, Icon icon) {
  // A box that could not be shown, or was closed without a button, also sends the text to standard
  // error.
  if (desktop.has_display() && desktop.show_box({title, message, icon, {"OK"}}) >= 0) return;
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}

std::optional<std::string> pick(const Desktop& desktop, const std::string& message) {
  const std::string zenity = desktop.has_display() ? find_on_path("zenity") : std::string();
  if (zenity.empty()) {
    alert(desktop, "Choose", guidance(desktop.exe));
    return std::nullopt;
  }
  // The cases are indexes into the button list, so the two must keep the same order; Cancel and -1
  // both end in default.
  switch (desktop.show_box({"Choose", message, Icon::information, {"Qelt.iso\u2026", "Folder\u2026", "Cancel"}})) {
    case 0:
      return choose(zenity, message, false);
    case 1:
      return choose(zenity, message, true);
    default:
      return std::nullopt;
  }
}

ProgressWindow::ProgressWindow(const Desktop& desktop, const std::string& title, const std::string& text) {
  const std::string zenity = desktop.has_display() ? find_on_path("zenity") : std::string();
  if (zenity.empty()) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // --auto-close makes zenity exit by itself when it reads 100.
  pid_ = spawn({zenity, "--progress", "--title", title, "--text", text, "--percentage", "0", "--auto-close"},
               fds[0], -1);
  ::close(fds[0]);
  if (pid_ < 0) {
    ::close(fds[1]);
    return;
  }
  input_ = fds[1];
  started_ = true;
}

ProgressWindow::~ProgressWindow() { close(); }

void ProgressWindow::show(double fraction, const std::string& label) {
  // Polling first closes input_ if the dialog has gone, so nothing is written to a dead child.
  reap(false);
  if (input_ < 0) return;
  std::string lines;
  // The conversion truncates: 0.999 gives 99, and 100, which closes the dialog, is sent only for a
  // fraction that reaches it.
  const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100);
  if (percent != percent_) lines += std::to_string(percent) + "\n";
  if (!label.empty() && label != label_) {
    std::string text = label;
    // zenity reads its input line by line, so a line break inside a label would be taken as a
    // separate command.
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    lines += "# " + text + "\n";
  }
  percent_ = percent;
  label_ = label;
  if (!lines.empty() && !write_quietly(input_, lines)) {
    ::close(input_);
    input_ = -1;
  }
}

bool ProgressWindow::cancelled() {
  reap(false);
  return cancelled_;
}

void ProgressWindow::close() {
  // The input must close before the blocking reap: the dialog could otherwise go on waiting for
  // more lines and this call would never return. Calling again is harmless, as both members are
  // then -1.
  if (input_ >= 0) ::close(input_);
  input_ = -1;
  reap(true);
}

void ProgressWindow::reap(bool wait) {
  if (pid_ < 0) return;
  bool ended = false;
  const int status = reap_child(pid_, wait, ended);
  if (!ended) return;
  // zenity exits with 1 when the user cancels or closes the window. That counts only while
  // polling, not when close() is ending the dialog.
  if (!wait && status == 1) cancelled_ = true;
  // Once reaped, the id may be reused by the system, so it must not be waited on again.
  pid_ = -1;
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

}  // namespace plat::dialogs
