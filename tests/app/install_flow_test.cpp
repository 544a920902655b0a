/*
 * Runs first_launch_install in command-line, headless and interactive mode and checks its result,
 * the lines it prints and the files it leaves. Free space, pauses, alerts, the open panel and the
 * progress display are replaced through InstallSetup, while the disc is a real fixture. The mode
 * and the cancel request are process-wide flags, so the test classes set them before a run.
 * Snapshots of the folder tree hold only regular files, so folders that may be empty are looked
 * for separately. Two tests steer the step's thread by counting waits, which makes the printed
 * lines predictable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/install_flow.h"
#include "app/install_staging.h"
#include "fixture_disc.h"
#include "fixture_tools.h"

namespace qelt::app::test {
namespace {

namespace fs = std::filesystem;

// Built once on first use and shared by the tests here, which must leave it unchanged; a test that
// needs another table writes its own copy. dir is declared first so that it outlives disc.
const FixtureDisc& base() {
    static TempDir dir;
    static const FixtureDisc disc = make_fixture_disc(dir.path);
    return disc;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// three times in "aaaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The standard-output lines of one run, written to a temporary file.
struct Output {
    // tmpfile's file disappears when it is closed. One Output owns it and closes it once, which is
    // why Flow holds the Output by pointer and replaces it whole.
    std::FILE* file = std::tmpfile();
    ~Output() { std::fclose(file); }
    std::string text() const {
        // Written lines may still be in the stream's buffer, and C requires a flush or a
        // reposition between writing and reading. The loop reads to the end of the file, so later
        // writes continue after the existing text and text() can be called again.
        std::fflush(file);
        std::string all;
        char buffer[4096];
        std::rewind(file);
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) all.append(buffer, n);
        return all;
    }
};

// One command-line run's folders and setup; the free space is the test's.
class Flow : public testing::Test {
protected:
    Flow() { fresh_run(); }
    // The flag outlives the test object, so a cancel left set would stop the next test's run.
    ~Flow() override { g_install_cancel = false; }

    // A command-line run with plenty of space and no pause between lines.
    void fresh_run() {
        g_install_cli = true;
        g_install_cancel = false;
        // Starts from the defaults so that no callback of an earlier run stays behind. Anything a
        // test arranges in setup must therefore come after this call.
        setup = InstallSetup();
        setup.table = base().table;
        setup.exe_md5 = base().exe_md5;
        // Replacing out closes the previous file, so setup.out has to be pointed at the new one
        // before the next run.
        out = std::make_unique<Output>();
        setup.out = out->file;
        setup.wait = [](std::chrono::milliseconds) {};
        setup.free_bytes = [](const std::string&) { return std::uint64_t(20e9); };
    }

    // An empty source stands for a run that was given none; what happens then depends on the mode.
    bool install(const std::string& source, const std::string& disc = {}) {
        return first_launch_install(data, game, dlls, source, disc, setup);
    }
    // An earlier installation: its files, an extra one and its marker.
    void earlier_install() {
        // old.lvl is not on the disc while Qelt.exe and msvcr90.dll are, so a test can tell files
        // that were kept from files that were replaced.
        fs::create_directories(game + "/levels");
        ::write_file(game + "/levels/old.lvl", "old");
        ::write_file(game + "/Qelt.exe", "old exe");
        ::write_file(game + "/.install-complete", "1\n");
        fs::create_directories(dlls);
        ::write_file(dlls + "/msvcr90.dll", "old dll");
    }
    // Paths are relative to dir, not to data, so the lock file appears as "data/.install.lock".
    std::map<std::string, std::string> everything() const { return read_tree(dir.path); }

    TempDir dir;
    // Each path is built from the one before it, so the order of these members matters.
    std::string data = dir / "data", game = data + "/game", dlls = data + "/dlls";
    InstallSetup setup;
    std::unique_ptr<Output> out;
};

TEST_F(Flow, InstallsAtExactlyTheNeededSpaceAndStopsOneByteBelow) {
    // One byte below the limit: 8,599,999,999. The message rounds 8.6 GB up to 9.
    setup.free_bytes = [](const std::string&) { return std::uint64_t(8.6e9) - 1; };
    EXPECT_FALSE(install(base().folder));
    EXPECT_EQ(out->text(), "error Not enough disk space: About 9 GB of free space is needed.\n");
    EXPECT_FALSE(fs::exists(game));
    EXPECT_FALSE(fs::exists(dlls));

    std::string measured;
    setup.free_bytes = [&](const std::string& folder) {
        // Records which folder is asked about: it has to be data, the parent of game and dlls.
        // With exactly 8,600,000,000 bytes free the run must go on, so the limit itself counts as
        // enough.
        measured = folder;
        return std::uint64_t(8.6e9);
    };
    EXPECT_TRUE(install(base().folder)) << out->text();
    EXPECT_EQ(measured, data);
    EXPECT_EQ(read_tree(dlls), base().dlls);
    auto installed = read_tree(game);
    EXPECT_EQ(installed.at(".install-complete"), "1\n");
    // The marker is written by the installation and is not part of the disc's files, so it is
    // taken out before the comparison.
    installed.erase(".install-complete");
    EXPECT_EQ(installed, base().game);
    // Looks at the directory entries themselves, since an empty staging folder would not show in
    // read_tree. Only the lock file may stay beside the two results.
    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "game" || name == "dlls" || name == ".install.lock") << name;
    }
}

TEST_F(Flow, ProgressLinesComeBeforeEveryWaitAndOnceAfterTheStep) {
    Progress progress;
    std::atomic<int> waits{0};
    // The step runs beside the printing loop, and the two wait for each other. The third wait lets
    // the step go on and then holds the loop until progress.done, so no fourth wait can happen.
    setup.wait = [&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause.count(), 250);
        if (++waits == 3)
            while (!progress.done.load()) std::this_thread::yield();
    };
    const std::string result = with_progress(setup, progress, [&] {
        while (waits < 3) std::this_thread::yield();
        progress.set(0.5, "Half");
        return std::string("done");
    });
    EXPECT_EQ(result, "done");
    const std::string text = out->text();
    EXPECT_EQ(waits, 3);
    // Three lines come before the three waits and one after the step, four in all. The step sets
    // its label only after the third wait has begun, so just the last line is sure to show 0.500.
    EXPECT_EQ(count(text, "progress "), 4u) << text;
    EXPECT_TRUE(text.ends_with("progress 0.500 Half\n")) << text;
}

TEST_F(Flow, ARunWhileTheLockIsHeldFailsAndRemovesNothing) {
    fs::create_directories(data + "/tmp");
    fs::create_directories(game + ".partial");
    ::write_file(game + ".partial/live", "x");
    // A flock lock belongs to the open file description, so the run's own open of the same file
    // conflicts with this one even within one process.
    const int fd = ::open((data + "/.install.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // Taken after the lock file was created, so the file is in both snapshots. The .partial folder
    // and tmp stand for the work of the run that holds the lock and must survive.
    const auto before = everything();
    EXPECT_FALSE(install(base().folder));
    ::close(fd);
    EXPECT_EQ(out->text(), "error Installation failed: another installation is running\n");
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(fs::exists(data + "/tmp"));
}

TEST_F(Flow, AKilledRunsStagingIsRemovedAndAReinstallReplacesFilesEntryByEntry) {
    earlier_install();
    // The same leftovers as in the test before, but with no lock held: now they belong to no
    // running installation and are to be removed.
    fs::create_directories(game + ".partial/levels");
    ::write_file(game + ".partial/levels/stale.lvl", "stale");
    fs::create_directories(data + "/tmp");
    EXPECT_TRUE(install(base().folder)) << out->text();
    EXPECT_FALSE(fs::exists(game + ".partial"));
    EXPECT_FALSE(fs::exists(data + "/tmp"));
    EXPECT_EQ(read_tree(dlls), base().dlls);
    auto installed = read_tree(game);
    // old.lvl survives because the new files are merged into the existing game folder, which is
    // not swapped as a whole. stale.lvl must not come along, since the old staging is discarded
    // and not reused.
    EXPECT_EQ(installed.at("levels/old.lvl"), "old");
    EXPECT_EQ(installed.at(".install-complete"), "1\n");
    EXPECT_FALSE(installed.count("levels/stale.lvl"));
    for (const auto& [path, bytes] : base().game) EXPECT_EQ(installed.at(path), bytes) << path;
}

TEST_F(Flow, AFailedOrCancelledRunLeavesAnEarlierInstallAsItWas) {
    earlier_install();
    const auto before = everything();
    struct Case {
        const char* name;
        std::function<void(InstallSetup&)> arrange;
        std::string line;  // the error line, none for a cancel
    };
    TempDir scratch;
    // A copy of the valid table with one more row, whose key no cabinet holds, so that row alone
    // makes the run fail.
    const std::string bad_table = scratch / "files.tsv";
    std::string rows = read_file(base().table);
    ::write_file(bad_table, rows + "_" + std::string(32, 'F') + "\tlevels/missing.lvl\t5\n");
    // The first case cancels from the wait callback, which is called while the step is running;
    // the second sets the flag before install is even called.
    const Case cases[] = {
        {"cancelled during the step",
         [](InstallSetup& s) { s.wait = [](std::chrono::milliseconds) { g_install_cancel = true; }; }, ""},
        {"cancelled before the step", [](InstallSetup&) { g_install_cancel = true; }, ""},
        {"a member of the table missing", [&](InstallSetup& s) { s.table = bad_table; },
         "error Installation failed: levels/missing.lvl not found in " + base().folder + "\n"},
        {"no table", [](InstallSetup& s) { s.table.clear(); },
         "error Installation failed: cannot install from a disc: no install file table is set (setting "
         "InstallFileTable)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before arrange: it resets setup and clears the cancel flag, which would undo
        // what the case prepares.
        fresh_run();
        c.arrange(setup);
        EXPECT_FALSE(install(base().folder));
        const std::string text = out->text();
        // A cancel is not reported as an error. For the other cases only the end of the text is
        // compared, as progress lines may come first.
        if (c.line.empty()) EXPECT_EQ(text.find("error"), std::string::npos) << text;
        else EXPECT_TRUE(text.ends_with(c.line)) << text;
        auto after = everything();
        // The run creates the lock file and may leave it, so its presence does not count as a
        // change.
        after.erase("data/.install.lock");
        auto expected = before;
        expected.erase("data/.install.lock");
        EXPECT_EQ(after, expected);
        EXPECT_FALSE(fs::exists(data + "/tmp"));
        EXPECT_FALSE(fs::exists(game + ".partial"));
        EXPECT_FALSE(fs::exists(dlls + ".partial"));
    }
}

TEST_F(Flow, AMarkerThatCannotBeWrittenFailsTheRun) {
    // A folder with something in it sits where the marker file should go, so the marker cannot be
    // created although the disc itself installs.
    fs::create_directories(game + "/.install-complete/inside");
    EXPECT_FALSE(install(base().folder));
    EXPECT_NE(out->text().find("error Installation failed: cannot create " + game + "/.install-complete: "),
              std::string::npos)
        << out->text();
}

TEST_F(Flow, HeadlessRunsTheStepInlineAndSilently) {
    g_install_cli = false;
    // The mode comes from the environment here. With QELT_INSTALL_SRC unset, an empty source has
    // nothing to fall back on, so the second install has to return false and not ask.
    setenv("QELT_INSTALL_HEADLESS", "1", 1);
    unsetenv("QELT_INSTALL_SRC");
    EXPECT_TRUE(install(base().iso));
    EXPECT_FALSE(install(""));
    unsetenv("QELT_INSTALL_HEADLESS");
    EXPECT_EQ(out->text(), "");
    EXPECT_TRUE(fs::exists(game + "/.install-complete"));
}

// The interactive mode through a scripted desktop: the alerts it showed, the open panel's answers in turn and
// a progress display that asks to cancel when told to.
class Interactive : public Flow {
protected:
    struct Alert {
        std::string title, message;
        plat::dialogs::Icon icon;
    };
    // Counts its calls in the test object, because the run owns the display and may destroy it
    // before the checks. Returning true from show is the request to cancel.
    class Display : public ProgressDisplay {
    public:
        explicit Display(Interactive& test) : test_(test) {}
        bool show(double, const std::string&) override {
            ++test_.shown;
            return test_.cancel_from_display;
        }

    private:
        Interactive& test_;
    };

    // Flow's constructor has already chosen command-line mode, so it is switched off here. Calling
    // fresh_run later would switch it on again and drop the callbacks set below.
    Interactive() {
        g_install_cli = false;
        unsetenv("QELT_INSTALL_HEADLESS");
        unsetenv("QELT_INSTALL_SRC");
        setup.show_alert = [this](const std::string& title, const std::string& message, plat::dialogs::Icon icon) {
            alerts.push_back({title, message, icon});
        };
        setup.pick = [this](const std::string& message) {
            asked.push_back(message);
            std::optional<std::string> answer;
            // Answers are used up from the front. Once none are left the panel counts as
            // dismissed, so an unexpected extra question ends the run and still shows up in asked.
            if (!answers.empty()) {
                answer = answers.front();
                answers.erase(answers.begin());
            }
            return answer;
        };
        setup.open_progress = [this] { return std::make_unique<Display>(*this); };
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> all;
        for (const Alert& a : alerts) all.push_back(a.title);
        return all;
    }
    // An installed game folder without the runtime DLLs.
    std::string installed_without_dlls() {
        // Lies outside data, so clearing data between the cases leaves it in place. Calling this
        // again writes the same files to the same folder.
        const std::string folder = dir / "installed";
        for (const auto& [path, bytes] : base().game) {
            fs::create_directories(fs::path(folder + "/" + path).parent_path());
            ::write_file(folder + "/" + path, bytes);
        }
        return folder;
    }

    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> asked;
    std::vector<Alert> alerts;
    bool cancel_from_display = false;
    int shown = 0;
};

TEST_F(Interactive, ThePanelsAnswersLeadToTheInstallationOrItsEnd) {
    const std::string kFirstPanel = "Choose Qelt.iso, the Qelt disc folder, or an installed Qelt folder";
    const std::string kDiscPanel = "Choose Qelt.iso or the Qelt disc folder";
    const std::string not_a_disc = dir / "elsewhere";
    fs::create_directories(not_a_disc);
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> answers;
        bool cancel_from_display;
        bool installed;
        std::vector<std::string> asked, titles;
        std::string failure;  // the message of "Installation failed"
    };
    // An installed folder supplies the game but not the DLLs, so it leads to a second question,
    // whose panel no longer offers an installed folder. The ISO supplies both and needs one
    // question.
    const Case cases[] = {
        {"nothing picked", {std::nullopt}, false, false, {kFirstPanel}, {"Welcome to Qelt"}, ""},
        {"the ISO", {base().iso}, false, true, {kFirstPanel}, {"Welcome to Qelt"}, ""},
        {"an installed folder, then the disc for its DLLs", {installed_without_dlls(), base().iso}, false, true,
         {kFirstPanel, kDiscPanel}, {"Welcome to Qelt", "One more thing"}, ""},
        {"an installed folder, then no disc", {installed_without_dlls(), std::nullopt}, false, false,
         {kFirstPanel, kDiscPanel}, {"Welcome to Qelt", "One more thing"}, ""},
        {"an installed folder, then a folder that is not a disc", {installed_without_dlls(), not_a_disc}, false,
         false, {kFirstPanel, kDiscPanel}, {"Welcome to Qelt", "One more thing", "Installation failed"},
         "that is not a Qelt disc"},
        {"cancelled from the progress display", {base().iso}, true, false, {kFirstPanel}, {"Welcome to Qelt"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the game and marker of a case that succeeded would still be there for the
        // next one.
        fs::remove_all(data);
        answers = c.answers;
        asked.clear();
        alerts.clear();
        cancel_from_display = c.cancel_from_display;
        shown = 0;
        testing::internal::CaptureStderr();
        const bool installed = install("");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(installed, c.installed);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(out->text(), "");
        if (!c.failure.empty()) {
            EXPECT_EQ(alerts.back().message, c.failure);
            EXPECT_EQ(alerts.back().icon, plat::dialogs::Icon::error);
            EXPECT_EQ(err, "[install] " + c.failure + "\n");
        }
        if (c.cancel_from_display) {
            EXPECT_EQ(err, "[install] cancelled\n");
        }
        // Holds for an installed folder followed by no disc as well, so progress is shown in that
        // run even though it ends without an installation.
        if (c.answers.front()) {
            EXPECT_GE(shown, 1);
        }
        if (c.installed) {
            EXPECT_EQ(read_tree(dlls), base().dlls);
            auto tree = read_tree(game);
            EXPECT_EQ(tree.at(".install-complete"), "1\n");
        } else {
            // Only the marker is checked: its absence is what tells an unfinished installation
            // from a complete one.
            EXPECT_FALSE(fs::exists(game + "/.install-complete"));
        }
    }
}

TEST_F(Interactive, WithoutAProgressWindowEachNewLabelGoesToStandardErrorEvery100Ms) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Puts back the default in place of the scripted display. With both display variables unset it
    // has no window to open, and labels go to standard error.
    setup.open_progress = InstallSetup().open_progress;
    Progress progress;
    std::atomic<int> waits{0}, stage{0};
    // Wait 2 returns only after "One" is set and wait 3 only after "Two", while the step sets
    // "Two" only once wait 3 has begun. The loop is thus sure to look at each label at least once.
    setup.wait = [&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause.count(), 100);
        const int n = ++waits;
        if (n == 2 || n == 3)
            while (stage < n - 1) std::this_thread::yield();
    };
    testing::internal::CaptureStderr();
    with_progress(setup, progress, [&] {
        // The label is set before stage is raised, so a wait released by stage can rely on the new
        // label being there.
        progress.set_label("One");
        stage = 1;
        while (waits < 3) std::this_thread::yield();
        progress.set_label("Two");
        stage = 2;
        while (waits < 4) std::this_thread::yield();
        return std::string();
    });
    // One line for each label, however often the loop came round while it was unchanged.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[install] One\n[install] Two\n");
}

}  // namespace
}  // namespace qelt::app::test
