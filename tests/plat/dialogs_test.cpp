// The desktop's dialogs: standard error without a display; with one (injected), the message boxes the dialogs
// ask for and stand-in zenity scripts on a PATH that holds only the test's folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/dialogs.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using plat::dialogs::Desktop;
using plat::dialogs::Icon;
using plat::dialogs::MessageBox;

// The fixed end of the guidance; the tests put "Run" and the executable's path before it.
const std::string kGuidance =
    " --install PATH, where PATH is Qelt.iso, the Qelt disc folder or an installed Qelt folder.";

class Dialogs : public testing::Test {
 protected:
  Dialogs() {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    setenv("PATH", bin.path.c_str(), 1);
    desktop.has_display = [] { return true; };
    // The lambda reads `answer` at each call, so a test can change the reply between two dialogs.
    desktop.show_box = [this](const MessageBox& box) {
      boxes.push_back(box);
      return answer;
    };
    desktop.exe = "/games/qelthost";
  }
  ~Dialogs() override {
    if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
  }

  // A stand-in zenity: records its arguments, one a line, in the file "args", then runs `body` (shell builtins
  // only; $D is the record folder).
  void zenity(const std::string& body) {
    const std::string script = bin / "zenity";
    // The arguments are written before the body runs, since the body may exit at once. The single
    // > starts the file anew, so it holds the last run only. PATH leads to no other programs,
    // hence the builtins.
    write_file(script, "#!/bin/sh\nD='" + rec.path + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$D/args\"\n" +
                           body + "\n");
    chmod(script.c_str(), 0755);
  }
  std::string args() const { return read_file(rec / "args"); }
  bool ran() const { return std::ifstream(rec / "args").good(); }

  TempDir bin, rec;
  Desktop desktop;
  std::vector<MessageBox> boxes;
  // Index of the button the box reports as pressed; a negative value means none.
  int answer = 0;

 private:
  std::optional<std::string> saved_path_;
};

TEST_F(Dialogs, WithoutADisplayEverythingGoesToStandardErrorAndNothingStarts) {
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY"};
  std::optional<std::string> saved[2];
  for (int i = 0; i < 2; ++i)
    if (const char* v = std::getenv(names[i])) saved[i] = v;
  unsetenv("DISPLAY");
  // A variable that is set but empty must count as no display.
  setenv("WAYLAND_DISPLAY", "", 1);
  desktop.has_display = plat::dialogs::display_present;
  // With a working zenity on the PATH, ran() staying false shows that the missing display, not a
  // missing program, kept it from starting.
  zenity("exit 0");

  testing::internal::CaptureStderr();
  plat::dialogs::alert(desktop, "Welcome to Qelt", "Choose a disc.");
  EXPECT_EQ(plat::dialogs::pick(desktop, "Choose Qelt.iso"), std::nullopt);
  {
    // The scope ends the window before standard error is read, so anything printed by its
    // destructor would be caught too.
    plat::dialogs::ProgressWindow window(desktop, "Installing Qelt", "Preparing...");
    EXPECT_FALSE(window.started());
    window.show(0.5, "Copying");
    EXPECT_FALSE(window.cancelled());
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Welcome to Qelt: Choose a disc.\nChoose: Run /games/qelthost" + kGuidance + "\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(ran());

  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_TRUE(plat::dialogs::display_present());
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", ":9", 1);
  EXPECT_TRUE(plat::dialogs::display_present());
  // The environment belongs to the whole process, so later tests need both variables as they were,
  // including unset.
  for (int i = 0; i < 2; ++i) {
    if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
    else unsetenv(names[i]);
  }
}

TEST_F(Dialogs, AlertsAreBoxesWithOneButtonAndGoToStandardErrorWhenTheBoxReportsNone) {
  // 0 is the OK button and prints nothing. With -1 nobody is known to have seen the box, so the
  // text goes to standard error.
  for (int reported : {0, -1}) {
    boxes.clear();
    answer = reported;
    testing::internal::CaptureStderr();
    plat::dialogs::alert(desktop, "Installation failed", "that is not a Qelt disc", Icon::error);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Installation failed");
    EXPECT_EQ(boxes[0].message, "that is not a Qelt disc");
    EXPECT_EQ(boxes[0].icon, Icon::error);
    EXPECT_EQ(boxes[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(err, reported < 0 ? "Installation failed: that is not a Qelt disc\n" : "") << reported;
  }
}

TEST_F(Dialogs, TheChooserAsksForAnImageOrAFolderThenRunsZenitysChooserOfThatKind) {
  struct Case {
    const char* name;
    // An index into the box's buttons: 0 for the image, 1 for the folder, 2 for Cancel.
    int button;
    std::string body;                   // of the stand-in
    std::optional<std::string> chosen;  // what pick returns
    std::string args;                   // the stand-in's arguments; empty when it must not run
  };
  const std::string title = "Choose Qelt.iso or the Qelt disc folder";
  const std::string file_args = "--file-selection\n--title\n" + title + "\n";
  const std::string folder_args = "--file-selection\n--directory\n--title\n" + title + "\n";
  // The exit status outranks the output: a path printed before exit 1 is not chosen. Of the two
  // newlines after /odd only the last is removed, because a file name may itself end in one.
  const Case cases[] = {
      {"an image", 0, "printf '/discs/Qelt.iso\\n'", "/discs/Qelt.iso", file_args},
      {"a folder", 1, "printf '/discs/Qelt disc\\n'", "/discs/Qelt disc", folder_args},
      {"one trailing newline stripped", 0, "printf '/odd\\n\\n'", "/odd\n", file_args},
      {"cancelled in the chooser", 0, "printf '/discs/Qelt.iso\\n'; exit 1", std::nullopt, file_args},
      {"the chooser failed", 1, "exit 5", std::nullopt, folder_args},
      {"cancelled in the box", 2, "printf '/x\\n'", std::nullopt, ""},
      {"the box reported no button", -1, "printf '/x\\n'", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the previous case's record would make ran() true for a case that must start
    // nothing.
    std::remove((rec / "args").c_str());
    boxes.clear();
    answer = c.button;
    zenity(c.body);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::dialogs::pick(desktop, title), c.chosen);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, title);
    EXPECT_EQ(boxes[0].buttons, (std::vector<std::string>{"Qelt.iso\u2026", "Folder\u2026", "Cancel"}));
    if (c.args.empty()) EXPECT_FALSE(ran());
    else EXPECT_EQ(args(), c.args);
  }
}

TEST_F(Dialogs, WithoutZenityTheChooserIsTheCommandLineGuidance) {
  desktop.exe = "/Games/Qelt Ovrix.app/Contents/MacOS/qelthost";
  EXPECT_EQ(plat::dialogs::pick(desktop, "Choose Qelt.iso"), std::nullopt);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Choose");
  EXPECT_EQ(boxes[0].message, "Run \"/Games/Qelt Ovrix.app/Contents/MacOS/qelthost\"" + kGuidance);
  EXPECT_EQ(boxes[0].buttons, std::vector<std::string>{"OK"});

  plat::dialogs::ProgressWindow window(desktop, "Installing Qelt", "Preparing...");
  EXPECT_FALSE(window.started());
}

TEST_F(Dialogs, TheProgressWindowIsFedChangesAndClosedByItsInput) {
  // The loop ends when its input does, and the script then exits with 0, which is no cancel.
  zenity("while IFS= read -r line; do printf '%s\\n' \"$line\" >> \"$D/lines\"; done");
  {
    plat::dialogs::ProgressWindow window(desktop, "Installing Qelt", "Preparing...");
    ASSERT_TRUE(window.started());
    // Only changes are written. The first call sends 0, the second only its text, and 0.004 is
    // still 0 percent and sends nothing. The newline in "Copying\ngame files" becomes a space, as
    // each line is a message of its own.
    window.show(0, "");
    window.show(0, "Reading the disc");
    window.show(0.004, "Reading the disc");
    window.show(0.5, "Reading the disc");
    window.show(0.5, "Copying\ngame files");
    window.show(1, "Copying\ngame files");
    EXPECT_FALSE(window.cancelled());
    // The recorded lines are compared right after this scope, which relies on the window having
    // waited for the script to end.
    window.close();
    EXPECT_FALSE(window.cancelled());
  }
  EXPECT_EQ(args(), "--progress\n--title\nInstalling Qelt\n--text\nPreparing...\n--percentage\n0\n--auto-close\n");
  EXPECT_EQ(read_file(rec / "lines"), "0\n# Reading the disc\n50\n# Copying game files\n100\n");
}

TEST_F(Dialogs, TheWindowsExitOneIsACancelExitZeroIsNotAndAClosedInputRaisesNoSigpipe) {
  // The stand-in reads one line, closes its input and waits at a gate the test opens, then exits.
  const std::string gate = rec / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // Asks once more at the end, so a condition that comes true just at the limit still counts.
  auto bounded_until = [](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  auto exists = [this](const char* name) { return std::ifstream(rec / name).good(); };
  for (int code : {1, 0}) {
    SCOPED_TRACE(code);
    std::remove((rec / "closed").c_str());
    std::remove((rec / "gone").c_str());
    // Opening the FIFO blocks the script until the test opens the other end, so it stays alive
    // with its input closed for as long as the test needs.
    zenity("read -r line; exec 0<&-; : > \"$D/closed\"; read -r x < \"$D/gate\"; : > \"$D/gone\"; exit " +
           std::to_string(code));
    plat::dialogs::ProgressWindow window(desktop, "Installing Qelt", "Preparing...");
    ASSERT_TRUE(window.started());
    window.show(0, "first");
    ASSERT_TRUE(bounded_until([&] { return exists("closed"); }));
    // Each step changes both percentage and text, so each has something to write to a pipe without
    // a reader. By default that raises SIGPIPE, which would end the test process.
    for (int step = 1; step <= 3; ++step) window.show(step / 10.0, "step " + std::to_string(step));
    EXPECT_FALSE(window.cancelled());
    // The open waits until the script is reading the gate. Closing it without a write gives the
    // script an end of file, and it goes on to exit.
    const int fd = open(gate.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(bounded_until([&] { return exists("gone"); }));
    // "gone" is written just before the exit, so the exit itself may come a moment later. A cancel
    // is therefore polled for, while exit 0 is watched for about 200 ms to show that no cancel
    // follows.
    if (code == 1) {
      EXPECT_TRUE(bounded_until([&] { return window.cancelled(); }));
    } else {
      for (int i = 0; i < 40; ++i) {
        window.show(1, "done");
        EXPECT_FALSE(window.cancelled());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    window.close();
  }
}

}  // namespace
