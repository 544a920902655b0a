// The application shell in a child process each: the probe's boots under a video driver and with no display.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// ThreadSanitizer builds run on the dummy driver, the others on offscreen.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kDriver = "dummy";
#else
constexpr const char* kDriver = "offscreen";
#endif

const std::string kNoDisplay =
    "[ui] no display (DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER unset): running without windows\n";

// A null driver leaves the child without the three variables that kNoDisplay names. DISPLAY and
// WAYLAND_DISPLAY are removed in either case, so the desktop the tests run on has no influence.
fixtures::EnvChanges video_env(const std::string& home, const char* driver) {
  return {{"HOME", home},
          {"SDL_VIDEODRIVER", driver ? std::optional<std::string>(driver) : std::nullopt},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QELT_SHOW_FPS", std::nullopt}};
}

class Shell : public testing::Test {
 protected:
  // Runs the probe to its end and collects its exit state and both outputs. The probe's path goes
  // in front, so callers pass just the scenario and its arguments.
  fixtures::Run run(std::vector<std::string> args, const char* driver = kDriver) {
    args.insert(args.begin(), APP_PROBE_PATH);
    return fixtures::run_program(args, video_env(home.path, driver), home.path, out.path);
  }
  // Each child starts with no output files, so waiting for its lines never finds an earlier child's.
  fixtures::Child start(const std::string& scenario, const char* driver = kDriver) {
    std::remove(stdout_path().c_str());
    std::remove((out.path + "/stderr").c_str());
    return fixtures::Child({APP_PROBE_PATH, scenario}, video_env(home.path, driver), home.path, stdout_path(),
                           out.path + "/stderr");
  }
  std::string stdout_path() const { return out.path + "/stdout"; }

  TempDir home, out;
};

using AppShell = Shell;
using AppShellMainThread = Shell;

// The hook prints to both streams, so empty output for code 3 shows that it did not run. Without a
// display the notice comes first on stderr, whatever the code.
TEST_F(AppShell, TheBootsResultEndsTheProcessAndZeroRunsTheHookFirst) {
  struct Case {
    const char* driver;
    const char* code;
    int exit;
    std::string out, err;
  };
  const Case cases[] = {
      {kDriver, "3", 3, "", ""},
      {kDriver, "0", 0, "before-exit\n", "[probe] before-exit\n"},
      {nullptr, "3", 3, "", kNoDisplay},
      {nullptr, "0", 0, "before-exit\n", kNoDisplay + "[probe] before-exit\n"},
  };
  for (const Case& c : cases) {
    const fixtures::Run r = run({"exit", c.code}, c.driver);
    const std::string what = std::string(c.driver ? c.driver : "no display") + " exit " + c.code;
    EXPECT_EQ(r.exit.code, c.exit) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

TEST_F(AppShell, HeadlessFlagAndDisplayModesWithAndWithoutADisplay) {
  // Names the driver instead of using kDriver, because the expected current mode is the offscreen
  // driver's. No "mode" lines are expected, so the list of modes is empty there.
  const fixtures::Run video = run({"state"}, "offscreen");
  EXPECT_EQ(video.exit.code, 0);
  EXPECT_EQ(video.out,
            "before headless=1\n"
            "boot headless=0\n"
            "current 1024x768@0\n"
            "before-exit\n");

  const fixtures::Run none = run({"state"}, nullptr);
  EXPECT_EQ(none.exit.code, 0);
  EXPECT_EQ(none.out, "before headless=1\nboot headless=1\nbefore-exit\n");
  EXPECT_EQ(none.err, kNoDisplay + "[probe] before-exit\n");
}

TEST_F(AppShell, AVideoSystemThatCannotStartLeavesTheRunHeadless) {
  const fixtures::Run r = run({"state"}, "no-such-driver");
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.out, "before headless=1\nboot headless=1\nbefore-exit\n");
  // The reason in the middle of the message can vary, so just its start and its end are compared.
  EXPECT_EQ(r.err.rfind("[ui] cannot start the video system: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("; running without windows\n"), std::string::npos) << r.err;
}

// A driver is set, yet stderr stays empty: a run asked to be headless prints no notice about a
// missing display. The result 5 also means that the hook stays silent.
TEST_F(AppShell, AHeadlessRunBootsOnTheCallerAndEndsWithItsResult) {
  const fixtures::Run r = run({"headless-run"});
  EXPECT_EQ(r.exit.code, 5);
  EXPECT_EQ(r.out, "boot on caller=1 headless=1\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(AppShell, SdlQuitAndCtrlQEndWithZeroAndCtrlQReachesNoHandler) {
  const fixtures::Run quit = run({"sdl-quit"});
  EXPECT_EQ(quit.exit.code, 0);
  EXPECT_EQ(quit.out, "before-exit\n");

  const fixtures::Run keys = run({"events"});
  EXPECT_EQ(keys.exit.code, 0);
  // Just the plain q, with modifier 0, reaches the handler. The Ctrl+Q pushed after it ends the
  // waiting process instead, so a second handler line would fail the comparison.
  EXPECT_EQ(keys.out, "handler key " + std::to_string(int('q')) + " mod 0\nbefore-exit\n");
}

TEST_F(AppShell, SigtermAndSigintEndWithZeroThroughTheHook) {
  for (const char* driver : {kDriver, static_cast<const char*>(nullptr)})
    for (const int sig : {SIGTERM, SIGINT}) {
      const std::string what = std::string(driver ? driver : "no display") + " signal " + std::to_string(sig);
      fixtures::Child child = start("wait", driver);
      // Waits for the boot's line before signalling; a signal sent during startup could arrive
      // before the shell is ready for it.
      ASSERT_TRUE(child.wait_for_err("[probe] boot runs\n")) << what;
      child.signal(sig);
      const fixtures::Exit e = child.wait();
      EXPECT_EQ(e.code, 0) << what;
      EXPECT_EQ(read_file(stdout_path()), "before-exit\n") << what;
    }
}

// The slow hook blocks, which holds the child in the middle of quitting. Its line on stderr shows
// that the first signal has been taken, and the child must then die of SIGTERM itself rather than
// return an exit code.
TEST_F(AppShell, ASecondSignalWhileQuittingGetsTheDefaultAction) {
  fixtures::Child child = start("slow-hook");
  ASSERT_TRUE(child.wait_for_err("[probe] boot runs\n"));
  child.signal(SIGINT);
  ASSERT_TRUE(child.wait_for_err("[probe] before-exit\n"));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait().signal, SIGTERM);
}

TEST_F(AppShell, ASignalInheritedAsIgnoredStaysIgnored) {
  // An ignored signal stays ignored across fork and exec. The test process therefore ignores
  // SIGTERM just while it starts the child, then puts its own action back.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);
  fixtures::Child child = start("wait");
  sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(child.wait_for_err("[probe] boot runs\n"));
  // The child must outlast SIGTERM and end through SIGINT. Were SIGTERM handled, SIGINT could come
  // as a second signal during quitting and kill the child, which would not give code 0.
  child.signal(SIGTERM);
  child.signal(SIGINT);
  EXPECT_EQ(child.wait().code, 0);
  EXPECT_EQ(read_file(stdout_path()), "before-exit\n");
}

TEST_F(AppShellMainThread, RunsOnTheUiThreadInlineThereAndOnTheCallerBeforeRunApp) {
  const fixtures::Run r = run({"on-main"});
  EXPECT_EQ(r.exit.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "before run_app on caller=1\n"
            "outer on main=1\n"
            "inner on main=1 inline=1\n"
            "before-exit\n");

  // Without a display the callbacks run off the main thread, but the nested call still finishes
  // before the outer one goes on.
  const fixtures::Run none = run({"on-main"}, nullptr);
  EXPECT_EQ(none.out,
            "before run_app on caller=1\n"
            "outer on main=0\n"
            "inner on main=0 inline=1\n"
            "before-exit\n");
}

TEST_F(AppShellMainThread, OrderExceptionsAndManyCallers) {
  struct Case {
    const char* scenario;
    std::string out;
  };
  // In "fifo", a, b and c are queued ahead of the synchronous call that adds d. That call queues f
  // and adds e at once, and a last empty call waits until f has run. In "exception", after=1 shows
  // that the UI thread still serves calls after a throw. In "many", 4 threads times 2,500 calls
  // make 10,000.
  const Case cases[] = {
      {"fifo", "order abcdef\n"},
      {"exception", "caught: thrown on the UI thread\nafter=1\n"},
      {"many", "calls 10000 off main 0\n"},
  };
  for (const Case& c : cases) {
    const fixtures::Run r = run({c.scenario});
    EXPECT_EQ(r.exit.code, 0) << c.scenario << "\n" << r.err;
    // These boots return 0, so the hook's line follows their own output.
    EXPECT_EQ(r.out, c.out + "before-exit\n") << c.scenario;
  }
}

}  // namespace
