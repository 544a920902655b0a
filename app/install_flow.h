// The installer's flow: open the source, check the free space and the game executable, run the installation
// step behind a progress display into staging folders, move them into place and write the marker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/install_progress.h"
#include "plat/dialogs.h"

namespace qelt::app {

// Set once by the command-line installer; set by its SIGINT and SIGTERM handlers.
extern std::atomic<bool> g_install_cli;
extern std::atomic<bool> g_install_cancel;

// Command line when g_install_cli is set, else headless when QELT_INSTALL_HEADLESS is set, else interactive.
enum class InstallMode { command_line, headless, interactive };
InstallMode install_mode();

using Step = std::function<std::string()>;

// The interactive mode's display of one step, from the step's start to its end.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    // Shows the progress; true once the user has asked to cancel.
    virtual bool show(double fraction, const std::string& label) = 0;
};

struct InstallSetup {
    std::string table;    // the member table file of the disc's cabinets
    std::string exe_md5;  // the digest of the supported Qelt.exe
    // Free bytes for unprivileged users on the file system of a folder; none when it can't be read.
    std::function<std::optional<std::uint64_t>(const std::string&)> free_bytes;
    // The pause between two progress lines or two updates of the display.
    std::function<void(std::chrono::milliseconds)> wait;
    std::FILE* out = stdout;  // the command line's protocol lines
    // The interactive mode's dialogs and progress display.
    std::function<void(const std::string& title, const std::string& message, plat::dialogs::Icon icon)> show_alert;
    std::function<std::optional<std::string>(const std::string& message)> pick;
    std::function<std::unique_ptr<ProgressDisplay>()> open_progress;

    // statvfs, sleeps, standard output and the desktop's dialogs and progress window; without a progress
    // window each new label goes to standard error as "[install] LABEL".
    InstallSetup();
};

// Command line: "error TITLE: MESSAGE" with every newline character as a space; headless: nothing;
// interactive: the setup's alert.
void alert(const InstallSetup& setup, const std::string& title, const std::string& message,
           plat::dialogs::Icon icon = plat::dialogs::Icon::information);
// "progress FRACTION LABEL", flushed.
void emit_launcher_progress(std::FILE* out, Progress& progress);
// Runs the step and shows its progress: on a worker thread with a line before each 250 ms wait and one after
// the join (command line; g_install_cancel sets the cancel flag), inline and silent (headless), on a worker
// thread with the setup's display, shown once before the step and then before each 100 ms wait, its cancel
// setting the flag (interactive). Returns the step's text.
std::string with_progress(const InstallSetup& setup, Progress& progress, const Step& step);

// The whole installation of source (a disc folder, a disc image or an installed game; empty: asked for)
// into the game and DLL folders, with the DLLs from disc when the source lacks them. True when the game is
// installed and the marker written.
bool first_launch_install(const std::string& data, const std::string& game, const std::string& dlls,
                          std::string source, const std::string& disc, const InstallSetup& setup);

}  // namespace qelt::app
