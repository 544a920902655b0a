// The settings facade through the probe program: the store and the graphics cache are process-wide, so every
// row runs in a fresh process with its own HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace fs = std::filesystem;
using fixtures::EnvChanges;

namespace {

// Each of these variables can change an answer, so one set in the developer's shell would
// otherwise leak into the probe.
const char* const kOverrides[] = {"QELT_ANISO", "QELT_FPS_LIMIT", "QELT_VSYNC", "QELT_SHOW_FPS", "QELT_SKIP_INTRO"};

class SettingsFacade : public testing::Test {
 protected:
  // The rows write settings.ini directly, which needs its directory to exist before the probe
  // first runs.
  SettingsFacade() { fs::create_directories(data_dir()); }

  // The environment overrides are unset unless env names them.
  fixtures::Run run(const std::vector<std::string>& commands, EnvChanges env = {}) {
    std::vector<std::string> argv{SETTINGS_PROBE_PATH};
    argv.insert(argv.end(), commands.begin(), commands.end());
    env.emplace("HOME", home.path);
    // emplace leaves an existing key alone, so a row's own value survives and only the other names
    // are marked for removal. env is a copy, so the row itself is not changed.
    for (const char* name : kOverrides) env.emplace(name, std::nullopt);
    return fixtures::run_program(argv, env, home.path, out.path);
  }
  // Has to match the place where the probe looks for its settings under HOME; otherwise it would
  // not find the files the rows write.
  std::string data_dir() const { return home.path + "/Library/Application Support/Qelt Ovrix"; }
  std::string settings_path() const { return data_dir() + "/settings.ini"; }

  TempDir home, out;
};

// Each row gives a settings file, an environment and a list of commands, and compares everything
// the probe prints. Asking the getter, the disk and the renderer separately shows which of the
// three a change has reached.
TEST_F(SettingsFacade, OptionsEnvironmentAndRenderer) {
  struct Case {
    const char* what;
    // Without a value there is no settings.ini at all, which is how the defaults are tested.
    std::optional<std::string> file;
    EnvChanges env;
    std::vector<std::string> commands;
    std::string answers;
  };
  // An override beats the file without being written to it: 60 is in force while the disk still
  // says 30, until a set of 120 replaces both. Override text is read as a number, so "on" gives 0
  // and "8x" gives 8, whereas the file understands words, so "yes" gives 1 and "off" gives 0.
  // Flags are reduced to 1 or 0, even -3, but FrameLimit keeps -5. Before set-up a set of 50
  // reaches the renderer only: the getter answers 0 and the disk keeps 30.
  const Case cases[] = {
      {"the environment holds for the run, a set replaces it everywhere",
       "FrameLimit=30\n",
       {{"QELT_FPS_LIMIT", "60"}},
       {"setup", "get", "FrameLimit", "disk", "FrameLimit", "renderer", "set", "FrameLimit", "120", "get",
        "FrameLimit", "disk", "FrameLimit", "renderer"},
       "FrameLimit=60\ndisk FrameLimit=30\nrenderer vsync=1 fps=60 aniso=0\n"
       "FrameLimit=120\ndisk FrameLimit=120\nrenderer vsync=1 fps=120 aniso=0\n"},
      {"vsync defaults to on",
       std::nullopt,
       {},
       {"setup", "get", "Vsync", "renderer", "disk", "Vsync"},
       "Vsync=1\nrenderer vsync=1 fps=0 aniso=0\ndisk Vsync missing\n"},
      {"an empty QELT_VSYNC turns vsync off",
       "Vsync=1\n",
       {{"QELT_VSYNC", ""}},
       {"setup", "get", "Vsync", "renderer", "disk", "Vsync"},
       "Vsync=0\nrenderer vsync=0 fps=0 aniso=0\ndisk Vsync=1\n"},
      {"environment values read as atoi reads them",
       "Anisotropy=2\nVsync=1\n",
       {{"QELT_ANISO", "8x"}, {"QELT_VSYNC", "on"}},
       {"setup", "get", "Anisotropy", "get", "Vsync", "renderer"},
       "Anisotropy=8\nVsync=0\nrenderer vsync=0 fps=0 aniso=8\n"},
      {"the file's words and the default when nothing is set",
       "FrameLimit=\nVsync=off\nAnisotropy=yes\n",
       {},
       {"setup", "get", "FrameLimit", "get", "Vsync", "get", "Anisotropy", "renderer"},
       "FrameLimit=0\nVsync=0\nAnisotropy=1\nrenderer vsync=0 fps=0 aniso=1\n"},
      {"QELT_SHOW_FPS is taken at set-up and holds until ShowFPS is set",
       "ShowFPS=0\n",
       {{"QELT_SHOW_FPS", "1"}},
       {"get", "ShowFPS", "setup", "get", "ShowFPS", "set", "ShowFPS", "0", "get", "ShowFPS", "disk", "ShowFPS",
        "set", "ShowFPS", "5", "get", "ShowFPS", "disk", "ShowFPS"},
       "ShowFPS=0\nShowFPS=1\nShowFPS=0\ndisk ShowFPS=0\nShowFPS=1\ndisk ShowFPS=1\n"},
      {"flags are stored as 1 or 0, unknown keys are left alone, integers answered in full",
       std::nullopt,
       {},
       {"setup", "set", "DiscordPresence", "7", "disk", "DiscordPresence", "get", "DiscordPresence", "set",
        "CrashUpload", "-3", "get", "CrashUpload", "set", "Foo", "5", "get", "Foo", "disk", "Foo", "set", "vsync",
        "0", "disk", "vsync", "set", "Anisotropy", "16", "get", "Anisotropy", "disk", "Anisotropy", "set",
        "FrameLimit", "-5", "disk", "FrameLimit", "renderer"},
       "disk DiscordPresence=1\nDiscordPresence=1\nCrashUpload=1\nFoo=0\ndisk Foo missing\ndisk vsync missing\n"
       "Anisotropy=16\ndisk Anisotropy=16\ndisk FrameLimit=-5\nrenderer vsync=1 fps=-5 aniso=16\n"},
      {"flag defaults and the file's words",
       "CrashUpload=yes\nDiscordPresence=off\n",
       {},
       {"get", "CrashUpload", "get", "DiscordPresence", "get", "SkipIntro", "get", "ShowFPS"},
       "CrashUpload=1\nDiscordPresence=0\nSkipIntro=0\nShowFPS=0\n"},
      {"QELT_SKIP_INTRO is read at every question, also when empty",
       "SkipIntro=1\n",
       {},
       {"get", "SkipIntro", "env", "QELT_SKIP_INTRO", "", "get", "SkipIntro", "env", "QELT_SKIP_INTRO", "2", "get",
        "SkipIntro", "env", "QELT_SKIP_INTRO", "no", "get", "SkipIntro", "unenv", "QELT_SKIP_INTRO", "get",
        "SkipIntro"},
       "SkipIntro=1\nSkipIntro=0\nSkipIntro=1\nSkipIntro=0\nSkipIntro=1\n"},
      {"before set-up the graphics keys answer 0 and store nothing, but reach the renderer",
       "FrameLimit=30\n",
       {{"QELT_ANISO", "4"}},
       {"get", "FrameLimit", "get", "Vsync", "get", "Anisotropy", "set", "FrameLimit", "50", "set", "Vsync", "0",
        "set", "Anisotropy", "8", "get", "FrameLimit", "disk", "FrameLimit", "disk", "Vsync", "renderer"},
       "FrameLimit=0\nVsync=0\nAnisotropy=0\nFrameLimit=0\ndisk FrameLimit=30\ndisk Vsync missing\n"
       "renderer vsync=0 fps=50 aniso=8\n"},
      {"the renderer's defaults before any setter", std::nullopt, {}, {"renderer"},
       "renderer vsync=1 fps=0 aniso=0\n"},
  };
  for (const Case& c : cases) {
    // The rows share one HOME, so the file of the row before has to go first, above all for rows
    // that expect none.
    fs::remove(settings_path());
    if (c.file) write_file(settings_path(), *c.file);
    const fixtures::Run r = run(c.commands, c.env);
    // The probe exits with 2 on an unknown command or a missing argument, so a mistyped row shows
    // up here, with its error text.
    EXPECT_EQ(r.exit.code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.answers) << c.what;
  }
}

TEST_F(SettingsFacade, AFailedWriteIsReportedAndTheNewValueHolds) {
  // Settings are written through this temporary name. A directory standing there, not even empty,
  // makes the write fail without touching file permissions.
  const std::string blocker = settings_path() + ".tmp";
  fs::create_directories(blocker + "/inside");
  const fixtures::Run r = run({"setup", "set", "FrameLimit", "90", "get", "FrameLimit", "renderer"});
  EXPECT_EQ(r.exit.code, 0);
  // The set still takes effect in the running process: both the getter and the renderer answer 90
  // although nothing was stored.
  EXPECT_EQ(r.out, "FrameLimit=90\nrenderer vsync=1 fps=90 aniso=0\n");
  EXPECT_EQ(r.err, "[settings] cannot write " + blocker + "\n");
  // The failure must not leave a partial or empty settings.ini behind.
  EXPECT_FALSE(fs::exists(settings_path()));
}

// A nickname given for the run hides the stored one without changing it, and a set replaces both.
// Only nickname-get, nickname-set and disk print a line, so the answers are shorter than the
// command lists.
TEST_F(SettingsFacade, Nickname) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::vector<std::string> commands;
    std::string answers;
  };
  // Cleaning to nothing means two different things. For the run, "!!!" counts as no nickname and
  // the stored one answers again; in a set, "#!" stores an empty name that then answers. Reading
  // does not clean, so a name edited into the file keeps its marks and its full length.
  const Case cases[] = {
      {"the run's nickname answers without touching the file; a set stores and ends it",
       "Nickname=Stored\n",
       {"nickname-for-run", "Guest", "nickname-get", "disk", "Nickname", "nickname-set", "Bob", "nickname-get",
        "disk", "Nickname"},
       "nickname=Guest\ndisk Nickname=Stored\nnickname-set=Bob\nnickname=Bob\ndisk Nickname=Bob\n"},
      {"the run's nickname is cleaned; nothing left means none",
       "Nickname=Stored\n",
       {"nickname-for-run", "G!u?e#s$t", "nickname-get", "nickname-for-run", "!!!", "nickname-get"},
       "nickname=Guest\nnickname=Stored\n"},
      {"a hand-edited nickname answers as stored",
       "Nickname=Dr. \xc3\x9cnal!! and many more letters\n",
       {"nickname-get"},
       "nickname=Dr. \xc3\x9cnal!! and many more letters\n"},
      {"a set stores the cleaned name, also when it is empty",
       "Nickname=Stored\n",
       {"nickname-set", "#!", "nickname-get", "disk", "Nickname"},
       "nickname-set=\nnickname=\ndisk Nickname=\n"},
  };
  for (const Case& c : cases) {
    // Without this, a nickname set by one row would still be on disk for the next.
    fs::remove(settings_path());
    if (c.file) write_file(settings_path(), *c.file);
    const fixtures::Run r = run(c.commands);
    EXPECT_EQ(r.exit.code, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.answers) << c.what;
  }
}

}  // namespace
