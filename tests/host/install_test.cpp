// qelthost --install as black-box runs: the output protocol, the installed folders, cancelling and the
// failures that leave everything as it was.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture_disc.h"
#include "fixture_tools.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using qelt::app::test::FixtureDisc;
using qelt::app::test::read_tree;

namespace {

// Built once per process and shared by the tests, which must not change it. The folder is declared
// first, so it is destroyed after the disc that refers to it.
const FixtureDisc& disc() {
  static TempDir dir;
  static const FixtureDisc d = qelt::app::test::make_fixture_disc(dir.path);
  return d;
}

// A disc whose members are far larger, so that a run is long enough to be interrupted.
const FixtureDisc& big_disc() {
  static TempDir dir;
  static const FixtureDisc d = [] {
    qelt::app::test::FixtureDiscOptions options;
    // Four levels of 9 MiB each, 36 MiB in all, on top of the usual files.
    for (unsigned i = 0; i < 4; ++i)
      options.game_files.push_back({"levels/big" + std::to_string(i) + ".lvl", qelt::app::test::sample(9u << 20, 40 + i)});
    return qelt::app::test::make_fixture_disc(dir.path, options);
  }();
  return d;
}

// The paths whose content differs between two trees (none when they are equal).
std::vector<std::string> differences(const std::map<std::string, std::string>& got,
                                     const std::map<std::string, std::string>& want) {
  // The first pass finds paths that are extra or have other bytes, the second those that are
  // missing. A changed file is therefore listed once.
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : got)
    if (!want.count(path) || want.at(path) != bytes) paths.push_back(path);
  for (const auto& [path, bytes] : want)
    if (!got.count(path)) paths.push_back(path);
  return paths;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last line without a newline still counts, and an empty text gives no lines at all, so
  // callers check for that before they use back().
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Install : public testing::Test {
 protected:
  // The skip comes from the installer's own demand for free space, counted in blocks open to
  // ordinary users and in units of 1e9 bytes. Skipping in SetUp also keeps the test body from
  // running.
  void SetUp() override {
    struct statvfs st;
    if (statvfs(home.path.c_str(), &st) == 0 && double(st.f_bavail) * double(st.f_frsize) / 1e9 < 8.6)
      GTEST_SKIP() << "the installer needs 8.6 GB free in " << home.path;
    // The settings are written before the installer has ever run, so the data folder has to be
    // made here.
    fs::create_directories(data());
    settings(disc().table, disc().exe_md5);
  }

  std::string data() const { return home.path + "/Library/Application Support/Qelt Ovrix"; }
  std::string game() const { return data() + "/game"; }
  std::string dlls() const { return data() + "/dlls"; }
  void settings(const std::string& table, const std::string& md5) {
    // Replaces the whole file, so a table or checksum from an earlier case does not linger.
    write_file(data() + "/settings.ini", "InstallFileTable=" + table + "\nInstallExeMD5=" + md5 + "\n");
  }
  // The two variables are removed from the child's environment, so that values set in the
  // developer's shell cannot change a run.
  fixtures::EnvChanges env() const {
    return {{"HOME", home.path}, {"QELT_INSTALL_SRC", std::nullopt}, {"QELT_INSTALL_HEADLESS", std::nullopt}};
  }
  // Kept apart from install() so that a test can put another program in front of the command or
  // start it as a child to be signalled.
  std::vector<std::string> argv(const std::string& source, const std::string& disc_path = {}) const {
    std::vector<std::string> args = {QELTHOST_PATH, "--install", source};
    if (!disc_path.empty()) args.insert(args.end(), {"--install-disc", disc_path});
    return args;
  }
  fixtures::Run install(const std::string& source, const std::string& disc_path = {}) {
    return fixtures::run_program(argv(source, disc_path), env(), home.path, out.path);
  }
  // Everything below the data folder but the settings and the lock.
  std::map<std::string, std::string> state() const {
    // The tests rewrite the settings between two snapshots, and the lock file may stay after a
    // run, so neither counts as a change.
    auto all = read_tree(data());
    all.erase("settings.ini");
    all.erase(".install.lock");
    return all;
  }
  // The installed folders as the fixture disc makes them, with the marker, and no scratch or staging.
  void expect_installed(const FixtureDisc& d, bool dlls_in_game = false) const {
    auto installed = read_tree(game());
    // A missing marker gives an empty string here and fails the comparison. It is then taken out
    // because the fixture disc has no such file.
    EXPECT_EQ(installed[".install-complete"], "1\n");
    installed.erase(".install-complete");
    auto want = d.game;
    // When the source folder had its DLLs at the top, they are copied along with the game and also
    // appear in the dlls folder.
    if (dlls_in_game) want.insert(d.dlls.begin(), d.dlls.end());
    EXPECT_EQ(differences(installed, want), std::vector<std::string>{});
    EXPECT_EQ(differences(read_tree(dlls()), d.dlls), std::vector<std::string>{});
    for (const char* leftover : {"/tmp", "/game.partial", "/dlls.partial"})
      EXPECT_FALSE(fs::exists(data() + leftover)) << leftover;
  }
  // Only progress lines, their fractions never going down.
  static void expect_progress_only(const std::string& text) {
    // An ASSERT in this helper leaves the helper alone; the test that called it goes on.
    double last = 0;
    for (const std::string& line : lines_of(text)) {
      ASSERT_EQ(line.rfind("progress ", 0), 0u) << line;
      // The 9 skips "progress ", and atof stops at the next space: "progress 0.950 Copying game
      // files" gives 0.95.
      const double fraction = std::atof(line.c_str() + 9);
      EXPECT_GE(fraction, last) << line;
      last = fraction;
    }
  }
  // An installed game folder (with or without its DLLs at the top).
  std::string installed_folder(bool with_dlls) {
    // The two variants get folders of their own, so a test can have both.
    const std::string folder = src.path + (with_dlls ? "/with" : "/without");
    for (const auto& [path, bytes] : disc().game) {
      fs::create_directories(fs::path(folder + "/" + path).parent_path());
      write_file(folder + "/" + path, bytes);
    }
    if (with_dlls)
      for (const auto& [path, bytes] : disc().dlls) write_file(folder + "/" + path, bytes);
    return folder;
  }

  // Separate folders for the data, the captured output and the sources, so that neither output nor
  // sources show up in a snapshot of the data folder.
  TempDir home, out, src;
};

TEST_F(Install, FromTheDiscFolderAndItsImages) {
  for (const std::string& source : {disc().folder, disc().iso, disc().udf}) {
    SCOPED_TRACE(source);
    // The folders of the previous source are removed, or a run that installed nothing would still
    // pass on what the last one left.
    fs::remove_all(game());
    fs::remove_all(dlls());
    const fixtures::Run r = install(source);
    EXPECT_EQ(r.exit.code, 0) << r.err;
    expect_progress_only(r.out);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(lines_of(r.out).back(), "progress 1.000 Installing runtime DLLs");
    expect_installed(disc());
  }
}

TEST_F(Install, FromAnInstalledFolderWithItsDllsOrADisc) {
  fixtures::Run r = install(installed_folder(true));
  EXPECT_EQ(r.exit.code, 0) << r.err;
  expect_progress_only(r.out);
  // The DLLs come with the folder, so the run ends with the copying at 0.950 and never reports the
  // disc's DLL step at 1.000.
  EXPECT_EQ(lines_of(r.out).back(), "progress 0.950 Copying game files");
  expect_installed(disc(), true);

  fs::remove_all(game());
  fs::remove_all(dlls());
  // The folder lacks the DLLs here, so the disc given with --install-disc has to supply them.
  r = install(installed_folder(false), disc().iso);
  EXPECT_EQ(r.exit.code, 0) << r.err;
  expect_installed(disc());
}

TEST_F(Install, EachFailureIsOneErrorLineAndChangesNothing) {
  // A complete installation is made first, so that leaving everything as it was means keeping real
  // files and not just an empty folder.
  ASSERT_EQ(install(disc().folder).exit.code, 0);
  const std::string without = installed_folder(false);
  // A newline in the path would split the message in two. It is expected as a space, which keeps
  // the error on one line.
  const std::string newline = src.path + "/a\nb.iso";
  write_file(newline, "x");
  const std::string not_image = src / "notes.txt";
  write_file(not_image, "not a disc image");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string table, md5;
    std::string line_start;  // the error line begins so
  };
  const std::string failed = "error Installation failed: ";
  const Case cases[] = {
      {"an installed folder without DLLs", argv(without), disc().table, disc().exe_md5,
       failed + "That folder lacks the Microsoft runtime DLLs; give Qelt.iso or the Qelt disc folder as well."},
      {"an unsupported exe", argv(disc().folder), disc().table, std::string(32, '0'),
       failed + "Unsupported Qelt version: " + disc().folder + "/Patch Ver 1.2 (Must Do)/Qelt.exe has checksum " +
           disc().exe_md5},
      {"a non-image", argv(not_image), disc().table, disc().exe_md5,
       "error Cannot read the disc image: could not mount the disc image: " + not_image},
      {"a source path with a newline", argv(newline), disc().table, disc().exe_md5,
       "error Cannot read the disc image: could not mount the disc image: " + src.path + "/a b.iso"},
      {"a file-size limit", {"/usr/bin/prlimit", "--fsize=300000", "--"}, disc().table, disc().exe_md5,
       failed},
      {"no table", argv(disc().folder), "", disc().exe_md5,
       failed + "cannot install from a disc: no install file table is set (setting InstallFileTable)"},
  };
  const auto before = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.argv;
    if (args[0] == "/usr/bin/prlimit") {
      // The case is left out on a system without the tool.
      if (!fs::exists(args[0])) continue;
      // The row holds only prlimit and its options up to "--"; the installer's command is added
      // behind them. Going past the limit raises SIGXFSZ, which ends a process by default, so the
      // expected error line also shows that the installer outlives the signal.
      const auto rest = argv(disc().folder);
      args.insert(args.end(), rest.begin(), rest.end());
    }
    settings(c.table, c.md5);
    const fixtures::Run r = fixtures::run_program(args, env(), home.path, out.path);
    EXPECT_EQ(r.exit.code, 1) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.line_start, 0), 0u) << lines.back();
    // Progress may come before the failure, but the error has to be the last line and the only one
    // of its kind.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("progress ", 0), 0u) << lines[i];
    if (args[0] == "/usr/bin/prlimit")
      EXPECT_NE(lines.back().find("cannot write "), std::string::npos) << lines.back();
    if (args[0] == "/usr/bin/prlimit")
      EXPECT_TRUE(lines.back().ends_with(": File too large")) << lines.back();
    // Compared with the same snapshot in every case, so the damage of one failure cannot be hidden
    // by the next.
    EXPECT_EQ(differences(state(), before), std::vector<std::string>{});
  }
}

// Sends SIGINT as soon as the first progress line is out; a run that still finishes first counts as complete.
TEST_F(Install, AnInterruptCancelsAndLeavesTheEarlierStateAndAKilledRunIsCleanedUp) {
  settings(big_disc().table, big_disc().exe_md5);
  // Into absent targets, over an earlier installation, then a killed run.
  const int signals[] = {SIGINT, SIGINT, SIGKILL};
  for (int n = 0; n < 3; ++n) {
    const int signal = signals[n];
    SCOPED_TRACE(n);
    // The first run may have been cancelled or may have finished before the signal. The second
    // needs an installation to run over, so one is made if there is none.
    if (n == 1 && !fs::exists(game())) ASSERT_EQ(install(big_disc().iso).exit.code, 0) << "the earlier installation";
    const auto before = state();
    fixtures::Exit exit;
    // The output of the previous run already has a line in it and would set off the signal before
    // the new child has printed anything.
    fs::remove(out / "stdout");
    {
      fixtures::Child child(argv(big_disc().iso), env(), home.path, out / "stdout", out / "stderr");
      // A child that prints nothing for 20 seconds is signalled all the same, so the loop cannot
      // hang.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (read_file(out / "stdout").find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      child.signal(signal);
      exit = child.wait();
    }
    // A killed run has no chance to tidy up. The next one must cope with whatever was left, and
    // expect_installed also checks that no scratch or partial folders remain.
    if (signal == SIGKILL) {
      const fixtures::Run r = install(big_disc().iso);
      EXPECT_EQ(r.exit.code, 0) << r.err;
      expect_installed(big_disc());
      continue;
    }
    const std::string err = read_file(out / "stderr");
    // The run was faster than the signal; then a complete installation is what must be there.
    if (exit.code == 0) {
      expect_installed(big_disc());
      continue;
    }
    EXPECT_EQ(exit.code, 1);
    EXPECT_NE(err.find("[install] cancelled\n"), std::string::npos) << err;
    // Cancelling is reported on stderr and by the exit code, and is not announced as an error in
    // the protocol on stdout.
    EXPECT_EQ(read_file(out / "stdout").find("error"), std::string::npos);
    EXPECT_EQ(differences(state(), before), std::vector<std::string>{});
  }
}

}  // namespace
