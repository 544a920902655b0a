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

#include "app/install_flow.h"
#include "app/install_staging.h"
#include "fixture_disc.h"
#include "fixture_tools.h"

namespace qelt::app::test {
namespace {

namespace fs = std::filesystem;

const FixtureDisc& base() {
    static TempDir dir;
    static const FixtureDisc disc = make_fixture_disc(dir.path);
    return disc;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The standard-output lines of one run, written to a temporary file.
struct Output {
    std::FILE* file = std::tmpfile();
    ~Output() { std::fclose(file); }
    std::string text() const {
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
    ~Flow() override { g_install_cancel = false; }

    // A command-line run with plenty of space and no pause between lines.
    void fresh_run() {
        g_install_cli = true;
        g_install_cancel = false;
        setup = InstallSetup();
        setup.table = base().table;
        setup.exe_md5 = base().exe_md5;
        out = std::make_unique<Output>();
        setup.out = out->file;
        setup.wait = [] {};
        setup.free_bytes = [](const std::string&) { return std::uint64_t(20e9); };
    }

    bool install(const std::string& source, const std::string& disc = {}) {
        return first_launch_install(data, game, dlls, source, disc, setup);
    }
    // An earlier installation: its files, an extra one and its marker.
    void earlier_install() {
        fs::create_directories(game + "/levels");
        ::write_file(game + "/levels/old.lvl", "old");
        ::write_file(game + "/Qelt.exe", "old exe");
        ::write_file(game + "/.install-complete", "1\n");
        fs::create_directories(dlls);
        ::write_file(dlls + "/msvcr90.dll", "old dll");
    }
    std::map<std::string, std::string> everything() const { return read_tree(dir.path); }

    TempDir dir;
    std::string data = dir / "data", game = data + "/game", dlls = data + "/dlls";
    InstallSetup setup;
    std::unique_ptr<Output> out;
};

TEST_F(Flow, InstallsAtExactlyTheNeededSpaceAndStopsOneByteBelow) {
    setup.free_bytes = [](const std::string&) { return std::uint64_t(8.6e9) - 1; };
    EXPECT_FALSE(install(base().folder));
    EXPECT_EQ(out->text(), "error Not enough disk space: About 9 GB of free space is needed.\n");
    EXPECT_FALSE(fs::exists(game));
    EXPECT_FALSE(fs::exists(dlls));

    std::string measured;
    setup.free_bytes = [&](const std::string& folder) {
        measured = folder;
        return std::uint64_t(8.6e9);
    };
    EXPECT_TRUE(install(base().folder)) << out->text();
    EXPECT_EQ(measured, data);
    EXPECT_EQ(read_tree(dlls), base().dlls);
    auto installed = read_tree(game);
    EXPECT_EQ(installed.at(".install-complete"), "1\n");
    installed.erase(".install-complete");
    EXPECT_EQ(installed, base().game);
    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "game" || name == "dlls" || name == ".install.lock") << name;
    }
}

TEST_F(Flow, ProgressLinesComeBeforeEveryWaitAndOnceAfterTheStep) {
    Progress progress;
    std::atomic<int> waits{0};
    setup.wait = [&] {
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
    EXPECT_EQ(count(text, "progress "), 4u) << text;
    EXPECT_TRUE(text.ends_with("progress 0.500 Half\n")) << text;
}

TEST_F(Flow, ARunWhileTheLockIsHeldFailsAndRemovesNothing) {
    fs::create_directories(data + "/tmp");
    fs::create_directories(game + ".partial");
    ::write_file(game + ".partial/live", "x");
    const int fd = ::open((data + "/.install.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto before = everything();
    EXPECT_FALSE(install(base().folder));
    ::close(fd);
    EXPECT_EQ(out->text(), "error Installation failed: another installation is running\n");
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(fs::exists(data + "/tmp"));
}

TEST_F(Flow, AKilledRunsStagingIsRemovedAndAReinstallReplacesFilesEntryByEntry) {
    earlier_install();
    fs::create_directories(game + ".partial/levels");
    ::write_file(game + ".partial/levels/stale.lvl", "stale");
    fs::create_directories(data + "/tmp");
    EXPECT_TRUE(install(base().folder)) << out->text();
    EXPECT_FALSE(fs::exists(game + ".partial"));
    EXPECT_FALSE(fs::exists(data + "/tmp"));
    EXPECT_EQ(read_tree(dlls), base().dlls);
    auto installed = read_tree(game);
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
    const std::string bad_table = scratch / "files.tsv";
    std::string rows = read_file(base().table);
    ::write_file(bad_table, rows + "_" + std::string(32, 'F') + "\tlevels/missing.lvl\t5\n");
    const Case cases[] = {
        {"cancelled during the step", [](InstallSetup& s) { s.wait = [] { g_install_cancel = true; }; }, ""},
        {"cancelled before the step", [](InstallSetup&) { g_install_cancel = true; }, ""},
        {"a member of the table missing", [&](InstallSetup& s) { s.table = bad_table; },
         "error Installation failed: levels/missing.lvl not found in " + base().folder + "\n"},
        {"no table", [](InstallSetup& s) { s.table.clear(); },
         "error Installation failed: cannot install from a disc: no install file table is set (setting "
         "InstallFileTable)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        c.arrange(setup);
        EXPECT_FALSE(install(base().folder));
        const std::string text = out->text();
        if (c.line.empty()) EXPECT_EQ(text.find("error"), std::string::npos) << text;
        else EXPECT_TRUE(text.ends_with(c.line)) << text;
        auto after = everything();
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
    fs::create_directories(game + "/.install-complete/inside");
    EXPECT_FALSE(install(base().folder));
    EXPECT_NE(out->text().find("error Installation failed: cannot create " + game + "/.install-complete: "),
              std::string::npos)
        << out->text();
}

TEST_F(Flow, HeadlessRunsTheStepInlineAndSilently) {
    g_install_cli = false;
    setenv("QELT_INSTALL_HEADLESS", "1", 1);
    unsetenv("QELT_INSTALL_SRC");
    EXPECT_TRUE(install(base().iso));
    EXPECT_FALSE(install(""));
    unsetenv("QELT_INSTALL_HEADLESS");
    EXPECT_EQ(out->text(), "");
    EXPECT_TRUE(fs::exists(game + "/.install-complete"));
}

}  // namespace
}  // namespace qelt::app::test
