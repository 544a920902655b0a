/*
 * Takes an installation from choosing a source to a committed game folder. first_launch_install
 * opens the source as a disc tree, takes the lock, decides whether the tree is a disc or an
 * installed game, and has a Run fill the staging folders before commit_install moves them into
 * place. Results travel as texts: an empty one means go on, and a non-empty one skips the later
 * steps and reaches the closing report. The big copies go through with_progress, where the step's
 * thread and the displaying thread share one Progress record.
 */
#include "app/install_flow.h"

#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "app/disc_source.h"
#include "app/install_staging.h"
#include "app/install_steps.h"
#include "app/install_table.h"
#include "plat/disc.h"
#include "plat/files.h"

namespace qelt::app {

std::atomic<bool> g_install_cli{false};
std::atomic<bool> g_install_cancel{false};

namespace {

// Decimal gigabytes, compared with bytes / 1e9, so the limit is 8,600,000,000 bytes. The message
// rounds it with %.0f and says 9.
constexpr double kNeededGb = 8.6;
const std::string kPatchExe = "Patch Ver 1.2 (Must Do)/Qelt.exe";
const char* const kDllNames[] = {"msvcr90.dll", "d3dx9_42.dll", "D3DCompiler_42.dll"};

std::optional<std::uint64_t> statvfs_free_bytes(const std::string& folder) {
    struct statvfs st;
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize, not f_bsize. Both are widened before the product so it
    // can't overflow a narrower type: 2,500,000 units of 4096 give 10,240,000,000 bytes.
    return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".", so the result can always be passed
// on as a folder.
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A folder is read as it is; anything else is taken for an image. Callers must test the returned
// pointer, not the text, since the folder branch leaves error untouched.
std::unique_ptr<plat::DiscTree> open_source(const std::string& path, std::string& error) {
    if (is_dir(path)) return plat::open_folder_tree(path);
    std::unique_ptr<plat::DiscTree> tree;
    error = mount_image(path, tree);
    return tree;
}

// Both flags are needed: g_install_cancel is copied into the progress record only while
// with_progress polls in command-line mode, so a signal between steps shows up only here.
bool cancel_requested(const Progress& progress) {
    return g_install_cancel.load(std::memory_order_relaxed) || progress.cancelled();
}

// What one run writes: the staged game and DLL folders and the scratch folder.
struct Run {
    // Held by reference, so the setup must outlive the run.
    const InstallSetup& setup;
    InstallMode mode;
    std::string game, dlls, scratch;
    // Shared by the run's steps. A cancel set during one step stays set and is still seen by the
    // check before the commit.
    Progress progress;
    bool chosen = false;  // the source came from the open panel
    // A second source, opened only when the first lacks the DLLs. first_launch_install releases it
    // before the clean-up.
    std::unique_ptr<plat::DiscTree> dll_disc;

    std::string from_disc(const plat::DiscTree& disc) {
        // The table is loaded before any display opens, so a bad row ends the run before
        // extraction starts.
        if (setup.table.empty())
            return "cannot install from a disc: no install file table is set (setting InstallFileTable)";
        std::vector<InstallFile> rows;
        if (std::string err = load_install_table(setup.table, rows); !err.empty()) return err;
        // Capturing by reference is fine here because with_progress joins its worker before it
        // returns.
        return with_progress(setup, progress, [&] {
            return install_from_disc(disc, rows, staging_of(game), staging_of(dlls), scratch, progress);
        });
    }

    // Stages the game first and the DLLs second. The DLLs come from the source itself if it has
    // them, else from disc_path, else from a disc the user picks.
    std::string from_installed(const plat::DiscTree& source, const std::string& disc_path) {
        std::string err =
            with_progress(setup, progress, [&] { return install_from_folder(source, staging_of(game), progress); });
        if (!err.empty()) return err;
        if (has_dlls(source)) {
            for (const char* name : kDllNames)
                if (std::string cause = copy_file(source, name, staging_of(dlls) + "/" + name); !cause.empty())
                    return "cannot copy " + source.display(name) + ": " + cause;
            return {};
        }
        // Shown only to a user who picked the source in the panel; with a source from the argument
        // or the environment the second panel opens without this explanation.
        if (chosen)
            alert(setup, "One more thing",
                  "The game also needs three Microsoft runtime DLLs that come from the Qelt disc. Choose Qelt.iso or "
                  "the disc folder.");
        // A given disc path wins over asking. Without one, a mode that can't ask ends with no
        // path, which is reported as "cancelled".
        std::optional<std::string> path =
            disc_path.empty() ? (mode == InstallMode::interactive && setup.pick
                                     ? setup.pick("Choose Qelt.iso or the Qelt disc folder")
                                     : std::nullopt)
                              : std::optional<std::string>(disc_path);
        if (!path) return "cancelled";
        std::string error;
        dll_disc = open_source(*path, error);
        if (!dll_disc) return error;
        if (!is_disc(*dll_disc)) return "that is not a Qelt disc";
        // Runs on the calling thread without a progress display, after the game files have been
        // staged.
        return install_dlls(*dll_disc, staging_of(dlls), scratch);
    }
};

// The desktop's progress window, or the labels on standard error without one.
class DesktopProgress : public ProgressDisplay {
public:
    DesktopProgress() : window_(plat::dialogs::Desktop(), "Installing Qelt", "Preparing...") {}

    bool show(double fraction, const std::string& label) override {
        if (window_.started()) {
            window_.show(fraction, label);
            return window_.cancelled();
        }
        // with_progress calls this about every 100 ms, so a label is printed only when it differs
        // from the last one seen.
        if (!label.empty() && label != logged_) std::fprintf(stderr, "[install] %s\n", label.c_str());
        logged_ = label;
        // Without a window there is nothing to press, so this path can't request a cancel.
        return false;
    }

private:
    plat::dialogs::ProgressWindow window_;
    std::string logged_;
};

}  // namespace

// Fills in the callbacks but leaves table and exe_md5 empty. The caller must set table, or
// from_disc refuses to install.
InstallSetup::InstallSetup()
    : free_bytes(statvfs_free_bytes),
      wait([](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }),
      show_alert([](const std::string& title, const std::string& message, plat::dialogs::Icon icon) {
          plat::dialogs::alert(plat::dialogs::Desktop(), title, message, icon);
      }),
      pick([](const std::string& message) { return plat::dialogs::pick(plat::dialogs::Desktop(), message); }),
      open_progress([] { return std::make_unique<DesktopProgress>(); }) {}

InstallMode install_mode() {
    if (g_install_cli.load()) return InstallMode::command_line;
    // Only the variable's presence counts: QELT_INSTALL_HEADLESS=0 selects headless mode too.
    return std::getenv("QELT_INSTALL_HEADLESS") ? InstallMode::headless : InstallMode::interactive;
}

void alert(const InstallSetup& setup, const std::string& title, const std::string& message,
           plat::dialogs::Icon icon) {
    switch (install_mode()) {
        case InstallMode::command_line: {
            // The protocol is read line by line, so a message of several lines must be folded into
            // one. The title is printed unchanged and must not hold a line break.
            std::string line = message;
            for (char& c : line)
                if (c == '\n' || c == '\r') c = ' ';
            std::fprintf(setup.out, "error %s: %s\n", title.c_str(), line.c_str());
            std::fflush(setup.out);
            return;
        }
        case InstallMode::headless:
            return;
        case InstallMode::interactive:
            // Called without a test for an empty function, so an interactive setup must provide
            // it.
            setup.show_alert(title, message, icon);
            return;
    }
}

// A fraction of 0.05 is printed as "progress 0.050 LABEL". Fraction and label are read separately,
// so a line may pair a new fraction with the previous label. The flush matters because output to a
// pipe is otherwise held back until the buffer fills.
void emit_launcher_progress(std::FILE* out, Progress& progress) {
    const double fraction = progress.fraction.load(std::memory_order_acquire);
    const std::string label = progress.current_label();
    std::fprintf(out, "progress %.3f %s\n", fraction, label.c_str());
    std::fflush(out);
}

std::string with_progress(const InstallSetup& setup, Progress& progress, const Step& step) {
    const InstallMode mode = install_mode();
    if (mode == InstallMode::headless) return step();
    std::unique_ptr<ProgressDisplay> display;
    // Does nothing without a display. It can set the cancel flag but not clear it, so a later
    // false from the display doesn't undo a cancel.
    auto show = [&] {
        if (display && display->show(progress.fraction.load(std::memory_order_acquire), progress.current_label()))
            progress.cancel.store(true, std::memory_order_release);
    };
    if (mode == InstallMode::interactive && setup.open_progress) {
        display = setup.open_progress();
        show();
    }
    // A plain string shared by two threads: the worker alone writes it, and it is read here only
    // after the join.
    std::string result;
    // The step must report failure through its text; an exception leaving a thread's function
    // terminates the process.
    std::thread worker([&] {
        result = step();
        progress.done.store(true, std::memory_order_release);
    });
    while (!progress.done.load(std::memory_order_acquire)) {
        if (mode == InstallMode::command_line) {
            // Passes the signal handlers' flag on to the record that the step polls.
            if (g_install_cancel.load()) progress.cancel.store(true, std::memory_order_release);
            emit_launcher_progress(setup.out, progress);
            setup.wait(std::chrono::milliseconds(250));
        } else {
            show();
            setup.wait(std::chrono::milliseconds(100));
        }
    }
    worker.join();
    // The step may finish during a wait, so this line reports the final fraction and label.
    if (mode == InstallMode::command_line) emit_launcher_progress(setup.out, progress);
    display.reset();
    // Lets the same record serve another step; left true, it would end the next polling loop at
    // once. The cancel flag is kept on purpose for cancel_requested.
    progress.done.store(false, std::memory_order_relaxed);
    return result;
}

bool first_launch_install(const std::string& data, const std::string& game, const std::string& dlls,
                          std::string source, const std::string& disc, const InstallSetup& setup) {
    const InstallMode mode = install_mode();
    bool chosen = false;
    // The argument comes first, then QELT_INSTALL_SRC, then the panel.
    if (source.empty())
        if (const char* env = std::getenv("QELT_INSTALL_SRC")) source = env;
    if (source.empty()) {
        alert(setup, "Welcome to Qelt",
              "The game data is not bundled with this app. Choose your Qelt disc image (Qelt.iso), a mounted or "
              "extracted Qelt disc, or an existing installed Qelt folder. It will be copied to ~/Library/Application "
              "Support/Qelt Ovrix (about 8 GB).");
        std::optional<std::string> picked;
        if (mode == InstallMode::interactive)
            picked = setup.pick("Choose Qelt.iso, the Qelt disc folder, or an installed Qelt folder");
        // Outside interactive mode nothing was picked, so a run without a source ends here.
        if (!picked || picked->empty()) return false;
        source = *picked;
        chosen = true;
    }
    std::string error;
    std::unique_ptr<plat::DiscTree> tree = open_source(source, error);
    if (!tree) {
        alert(setup, "Cannot read the disc image", error);
        return false;
    }

    // The lock file lives in this folder, so the folder must exist before acquire.
    plat::mkdirs(data);
    Run run{setup, mode, game, dlls, data + "/tmp", {}, chosen, nullptr};
    InstallLock lock;
    std::string message = lock.acquire(data);
    // Without the lock the whole block is skipped, clean-up included, because the staging folders
    // may belong to a running installation.
    if (lock.held()) {
        // What a killed run left behind; no live run has it while the lock is held.
        for (const std::string& path : {staging_of(game), staging_of(dlls), run.scratch}) remove_tree(path);
        plat::mkdirs(parent_of(game));
        // The game folder may not exist yet, so its parent is measured, just after being created.
        const std::optional<std::uint64_t> free = setup.free_bytes(parent_of(game));
        // An unknown amount doesn't stop the run. With 8,500,000,000 bytes free, 8.5 is below 8.6
        // and it ends here.
        if (free && double(*free) / 1e9 < kNeededGb) {
            char text[64];
            std::snprintf(text, sizeof text, "About %.0f GB of free space is needed.", kNeededGb);
            alert(setup, "Not enough disk space", text);
            return false;
        }
        // A tree that passes both tests counts as a disc.
        const bool disc_source = is_disc(*tree), installed = !disc_source && is_installed(*tree);
        if (disc_source) message = check_exe(*tree, kPatchExe, setup.exe_md5);
        else if (installed) message = check_exe(*tree, "Qelt.exe", setup.exe_md5);
        if (message.empty() && cancel_requested(run.progress)) message = "cancelled";
        // The command line can't ask for a disc later, so the lack is reported before gigabytes
        // are copied rather than after.
        if (message.empty() && mode == InstallMode::command_line && installed && !has_dlls(*tree) && disc.empty())
            message = "That folder lacks the Microsoft runtime DLLs; give Qelt.iso or the Qelt disc folder as well.";
        if (message.empty() && !disc_source && !installed)
            message = "That folder is neither a Qelt disc (Group1.cab, Korvane(R).msi) nor an installed game "
                      "(Qelt.exe, cache/root.pak).";
        if (message.empty()) message = create_staging(game);
        if (message.empty()) message = create_staging(dlls);
        if (message.empty()) message = disc_source ? run.from_disc(*tree) : run.from_installed(*tree, disc);
        // A cancel counts until the staged folders are moved into place.
        if (message.empty() && cancel_requested(run.progress)) message = "cancelled";
        if (message.empty()) message = commit_install(game, dlls, game + "/.install-complete");

        // The sources are closed first, then the leftovers are removed while the lock is still
        // held. After a successful commit mainly the scratch folder remains to be removed.
        tree.reset();
        run.dll_disc.reset();
        for (const std::string& path : {staging_of(game), staging_of(dlls), run.scratch}) remove_tree(path);
    }
    if (message.empty()) return true;
    std::fprintf(stderr, "[install] %s\n", message.c_str());
    // The exact text "cancelled" marks a user's choice rather than a failure: it is logged but
    // raises no alert.
    if (message != "cancelled") alert(setup, "Installation failed", message, plat::dialogs::Icon::error);
    return false;
}

}  // namespace qelt::app
