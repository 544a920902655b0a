// The sample game booted by qelthost_sample, and by qelthost without translated code, as black-box runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/guest/sample_game.h"
#include "tests/host/net/ws_peer.h"

namespace fs = std::filesystem;

namespace {

// The video settings a run may meet; every run sets all three variables, so a desktop and CI agree.
struct Video {
  // Appears in failure messages only; no choice depends on it.
  const char* name;
  const char* driver;  // SDL_VIDEODRIVER, none for no display
};
// Tests pick entries by index: kDummy is entry 1, and the window test takes entries 0 and 2.
// Reordering this array silently changes which setting they run under.
const Video kVideos[] = {{"offscreen", "offscreen"}, {"dummy", "dummy"}, {"no display", nullptr}};
const Video kDummy = kVideos[1];

// Each test gets a fresh fixture, so its two folders start out new. A test calls make_game first,
// then either run() for a guest that ends by itself or fixtures::Child for one it must signal or
// release while it runs.
class Sample : public testing::Test {
 protected:
  // Writes the game with the generator program; the options choose the variant, none gives the
  // plain one. It has to return void because ASSERT_EQ leaves the function it stands in, and for
  // the same reason a failure here does not end the calling test.
  void make_game(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {MAKE_SAMPLE_GAME_PATH, game()};
    args.insert(args.end(), options.begin(), options.end());
    fs::create_directories(game());
    ASSERT_EQ(fixtures::run_program(args, {}, home.path, out.path).exit.code, 0);
  }
  std::vector<std::string> argv(const char* program, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {program, "--game-dir", game()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Returns a fresh map, so a test can add its own variables before starting the program, as the
  // sound and net tests do. HOME points into the temporary folder, which is what makes logs()
  // below the right place to look. The driver is tested first because a std::string must not be
  // built from a null pointer.
  fixtures::EnvChanges env(const Video& video = kDummy) const {
    return {{"HOME", home.path},
            {"QELT_DLL_DIR", std::nullopt},
            {"SDL_VIDEODRIVER", video.driver ? std::optional<std::string>(video.driver) : std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }
  fixtures::Run run(const char* program, std::vector<std::string> extra = {}, const Video& video = kDummy) {
    return fixtures::run_program(argv(program, extra), env(video), home.path, out.path);
  }
  std::string game() const { return home.path + "/game"; }
  std::string logs() const { return home.path + "/Library/Logs/Qelt Ovrix"; }

  TempDir home, out;
};

// Each failed check adds its bit, so a failing heap and event give 100 + 4 + 8 = 112. With all six
// bits of this entry the code is 211, which still fits the eight bits of a process exit code.
TEST_F(Sample, BootsThroughLoaderDllMainAndKernel32ToTheEntryPointsValue) {
  make_game();
  const fixtures::Run r = run(QELTHOST_SAMPLE_PATH);
  EXPECT_EQ(r.exit.code, 42) << "100 + failures: 1 ordinal import, 2 DllMain/TLS, 4 heap, 8 event, "
                                   "32 LoadLibraryA/GetProcAddress, 64 console";
  // The whole of standard error is compared, so one extra line fails the test. The guest's console
  // output lands here too, between the host's own lines, and the unresolved import is reported
  // without stopping the run.
  EXPECT_EQ(r.err,
            "[host] loaded 2 modules; entering 00401000\n"
            "[unresolved] kernel32.dll!NoSuchFunction\n"
            "\"C:\\Games\\Qelt\\Qelt.exe\"\n"
            "[host] entry returned kind=0 ret=42 eip=00000000\n");
}

TEST_F(Sample, EveryVariantKeepsItsResultWithAndWithoutADisplay) {
  struct Case {
    const char* variant;
    int code;    // -1 when a signal ends it
    int signal;
  };
  // The thread variant's 21 is kWorkerParam + 1, passed from the worker's exit code to the entry's
  // result. The host crash has no exit code because a signal ends it.
  const Case cases[] = {{nullptr, 42, 0},   {"--save", 42, 0},  {"--exit-process", 7, 0},
                        {"--thread", 21, 0}, {"--break", 1, 0}, {"--host-crash", -1, SIGSEGV}};
  for (const Case& c : cases) {
    // All variants are written to the same folder, so the previous one is cleared before the next
    // is made.
    fs::remove_all(game());
    make_game(c.variant ? std::vector<std::string>{c.variant} : std::vector<std::string>{});
    for (const Video& video : kVideos) {
      const fixtures::Run r = run(QELTHOST_SAMPLE_PATH, {}, video);
      const std::string what = std::string(c.variant ? c.variant : "plain") + " under " + video.name;
      EXPECT_EQ(r.exit.code, c.code) << what << "\n" << r.err;
      EXPECT_EQ(r.exit.signal, c.signal) << what;
      // rfind with position 0 matches only at the very start, so the notice has to be the first
      // thing on standard error. The next check requires it without a driver and forbids it with
      // one.
      const bool no_display_line = r.err.rfind("[ui] no display (", 0) == 0;
      EXPECT_EQ(no_display_line, video.driver == nullptr) << what << "\n" << r.err;
    }
  }
}

// The guest never returns by itself, so the end has to come from the signal. Code 0 together with
// signal 0 means the host caught SIGTERM and exited in order; the default action would show up as
// a signal.
TEST_F(Sample, TheSpinningGameEndsWithZeroOnSigterm) {
  make_game({"--spin"});
  for (const Video& video : kVideos) {
    // The pass before left the awaited line in this file. Were it kept, the wait below could match
    // the old text before the new child has got that far.
    std::remove((out.path + "/stderr").c_str());
    fixtures::Child child(argv(QELTHOST_SAMPLE_PATH), env(video), home.path, out.path + "/stdout",
                          out.path + "/stderr");
    ASSERT_TRUE(child.wait_for_err("[host] loaded 2 modules; entering 00401100\n")) << video.name;
    child.signal(SIGTERM);
    const fixtures::Exit e = child.wait();
    EXPECT_EQ(e.code, 0) << video.name;
    EXPECT_EQ(e.signal, 0) << video.name;
  }
}

// The guest names C:\Games\Qelt\save\x.dat; the part below the game folder, save/x.dat, reappears
// under GameFiles in the save folder. Code 42 proves the read found the bytes again, and the last
// check that the game folder itself gained nothing.
TEST_F(Sample, ASaveUnderTheGameFolderGoesToTheOverlayAndReadsBack) {
  make_game({"--save"});
  const std::string save = home.path + "/save";
  const fixtures::Run r = run(QELTHOST_SAMPLE_PATH, {"--save-dir", save});
  EXPECT_EQ(r.exit.code, 42) << r.err;
  EXPECT_EQ(read_file(save + "/GameFiles/save/x.dat"), "sample save: lap 1:02.345");
  EXPECT_FALSE(fs::exists(game() + "/save"));
}

TEST_F(Sample, ExitProcessEndsTheProcessWithTheGamesCode) {
  make_game({"--exit-process"});
  const fixtures::Run r = run(QELTHOST_SAMPLE_PATH);
  EXPECT_EQ(r.exit.code, 7);
  // No "entry returned" line may follow, since ExitProcess does not come back to the entry.
  EXPECT_EQ(r.err, "[host] loaded 2 modules; entering 00401300\n[host] ExitProcess(7)\n");
}

TEST_F(Sample, EntryReturnsTheExitCodeOfAThreadItStartedAndWaitedFor) {
  make_game({"--thread"});
  const fixtures::Run r = run(QELTHOST_SAMPLE_PATH);
  EXPECT_EQ(r.exit.code, 21);
  EXPECT_EQ(r.err,
            "[host] loaded 2 modules; entering 00401400\n"
            "[host] entry returned kind=0 ret=21 eip=00000000\n");
}

TEST_F(Sample, OnlyTheDoubleVerboseFlagTracesHostCalls) {
  make_game();
  struct Case {
    std::vector<std::string> flags;
    bool traced;
  };
  // The last flag decides: "-vv" then "-v" is not traced, while "-v" then "-vv" is.
  const Case cases[] = {{{}, false}, {{"-v"}, false}, {{"-vv"}, true}, {{"-vv", "-v"}, false}, {{"-v", "-vv"}, true}};
  for (const Case& c : cases) {
    const fixtures::Run r = run(QELTHOST_SAMPLE_PATH, c.flags);
    EXPECT_EQ(r.exit.code, 42);
    EXPECT_EQ(r.err.find("[call 1004] kernel32.dll!HeapAlloc(") != std::string::npos, c.traced)
        << testing::PrintToString(c.flags) << r.err;
  }
}

TEST_F(Sample, FailedBootsAreReportedWithoutACrashLog) {
  make_game();
  const fixtures::Run no_code = run(QELTHOST_PATH);
  EXPECT_EQ(no_code.exit.code, 1);
  EXPECT_EQ(no_code.err,
            "[host] boot failed: this qelthost has no recompiled guest code (tools/recomp/build/gen)\n");

  // Overwrites the good image only after the first run, so the two failures have separate causes.
  // The text does not begin with "MZ", the signature the loader's message names.
  write_file(game() + "/Qelt.exe", "not an image");
  const fixtures::Run broken = run(QELTHOST_SAMPLE_PATH);
  EXPECT_EQ(broken.exit.code, 1);
  EXPECT_EQ(broken.err, "[host] boot failed: PE: no MZ\n");
  // fs::is_empty throws when the path does not exist, so this also needs the log folder to have
  // been created, which the test itself never does.
  EXPECT_TRUE(fs::is_empty(logs()));
}

TEST_F(Sample, ThreadDumpOnRequestAndACrashLogOnAHostCrash) {
  make_game({"--spin"});
  fixtures::Child child(argv(QELTHOST_SAMPLE_PATH), env(), home.path, out.path + "/stdout", out.path + "/stderr");
  ASSERT_TRUE(child.wait_for_err("[host] loaded 2 modules; entering 00401100\n"));
  child.signal(SIGUSR1);
  ASSERT_TRUE(child.wait_for_err("[thread tid=1004] eip=00401100 (qelt.exe+1100) esp="));
  // The dump on SIGUSR1 leaves the guest running, so the same child can now be crashed. It must
  // still die of SIGSEGV after writing its log, as the exit below shows.
  child.signal(SIGSEGV);
  const fixtures::Exit e = child.wait();
  EXPECT_EQ(e.signal, SIGSEGV);

  std::vector<fs::path> crash_logs;
  for (const auto& entry : fs::directory_iterator(logs())) crash_logs.push_back(entry.path());
  ASSERT_EQ(crash_logs.size(), 1u);
  EXPECT_EQ(crash_logs[0].filename().string().rfind("crash-", 0), 0u);
  const std::string log = read_file(crash_logs[0]);
  // The address is left open because this signal is sent from outside and no memory access caused
  // it.
  EXPECT_EQ(log.rfind("\n[host] HOST CRASH signal 11 addr=", 0), 0u) << log;
  EXPECT_NE(log.find("[thread tid=1004] eip=00401100"), std::string::npos) << log;
  EXPECT_EQ(read_file(out.path + "/stderr").find("HOST CRASH"), std::string::npos);
}

// An exception no guest handler takes ends the process with the report on standard error and exit code 1;
// it is no host crash, so no crash log is written.
TEST_F(Sample, AnUnhandledBreakpointEndsWithTheCrashReport) {
  make_game({"--break"});
  const fixtures::Run r = run(QELTHOST_SAMPLE_PATH);
  EXPECT_EQ(r.exit.code, 1);
  // Only the stable pieces are looked for, each on its own and in no set order, because the text
  // between them, such as what follows "after ", is not fixed. The code bytes are all cc, the INT3
  // opcode.
  for (const char* line : {"[host] loaded 2 modules; entering 00401008\n", "[host] crash in guest thread tid=1004 after ",
                           "[host] UNHANDLED EXCEPTION code=80000003 at 00401008 (qelt.exe+1008) params: 00000000 "
                           "00000000\n",
                           "\n  code @eip: cc cc cc cc cc cc cc cc cc cc cc cc cc cc cc cc\n", "\n  seh chain:\n",
                           "\n  recent imports (newest first):\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  EXPECT_EQ(r.err.find("[host] entry returned"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(logs()));
}

// A host fault of a guest thread, outside the guest window, is a host crash with its crash log.
TEST_F(Sample, AHostFaultOutsideTheGuestWindowIsAHostCrash) {
  make_game({"--host-crash"});
  const fixtures::Run r = run(QELTHOST_SAMPLE_PATH);
  EXPECT_EQ(r.exit.signal, SIGSEGV);
  EXPECT_EQ(r.err.find("HOST CRASH"), std::string::npos) << r.err;
  std::vector<fs::path> crash_logs;
  for (const auto& entry : fs::directory_iterator(logs())) crash_logs.push_back(entry.path());
  ASSERT_EQ(crash_logs.size(), 1u);
  const std::string log = read_file(crash_logs[0]);
  // The address is the 8 that the variant writes to, taken as a host address.
  EXPECT_EQ(log.rfind("\n[host] HOST CRASH signal 11 addr=0x8\n", 0), 0u) << log;
  EXPECT_NE(log.find("[thread tid=1004] eip=00401780 (qelt.exe+1780)"), std::string::npos) << log;
}

// The dump shows the main thread waiting for the worker, which blocks on a pipe the test holds; writing the
// pipe lets the guest finish.
TEST_F(Sample, ThreadDumpShowsAWaitAndTheGuestGoesOnWhenReleased) {
  make_game({"--gate"});
  const std::string gate = game() + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  fixtures::Child child(argv(QELTHOST_SAMPLE_PATH), env(), home.path, out.path + "/stdout", out.path + "/stderr");
  ASSERT_TRUE(child.wait_for_err("[host] loaded 2 modules; entering 00401600\n"));
  // Dumps until one finds the main thread in its wait; each request is answered before the next.
  const std::string main_line = "[thread tid=1004] eip=";
  std::string err;
  // Each dump adds one main_line, so waiting for the count in dumps waits for the answer to the
  // latest request. The WAITING line comes before the thread's eip line, so it is already in the
  // file when that count is reached.
  for (size_t dumps = 1;; dumps++) {
    child.signal(SIGUSR1);
    ASSERT_TRUE(child.wait_for_err(main_line, dumps));
    err = read_file(out.path + "/stderr");
    if (err.find("[thread tid=1004] WAITING ") != std::string::npos) break;
    ASSERT_LT(dumps, 1000u);
  }
  // The search below must hit four characters, the length of " inf", before the end of the WAITING
  // line. That proves the wait has no timeout and that the thread's eip line follows directly. If
  // WAITING ANY is missing, the sides are npos and npos - 4, and the check fails.
  const size_t waiting = err.find("[thread tid=1004] WAITING ANY ");
  EXPECT_EQ(err.find(" inf\n[thread tid=1004] eip=00401600 (qelt.exe+1600) esp=", waiting),
            err.find('\n', waiting) - 4) << err;
  EXPECT_NE(err.find("[thread tid=1008] eip=00401700 (qelt.exe+1700) esp="), std::string::npos) << err;
  // Opening a FIFO for writing blocks until a reader has it open, so this also waits for the
  // worker.
  const int fd = open(gate.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "*", 1), 1);
  close(fd);
  // The byte becomes the worker's exit code, then the entry's result, then the process's exit
  // code: '*' is 42.
  EXPECT_EQ(child.wait().code, '*');
}

// The window's message loop runs until a worker, released by the pipe, closes the window; its procedure quits
// with 42 when the creation messages were the expected ones.
TEST_F(Sample, AWindowsMessageLoopEndsWithTheQuitCode) {
  make_game({"--window"});
  const std::string gate = game() + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  for (const Video& video : {kVideos[0], kVideos[2]}) {
    SCOPED_TRACE(video.name);
    // The flag prints as 1 or 0, giving stderr-1 for offscreen and stderr-0 for no display. With
    // separate files the second wait cannot match the first run's output.
    const std::string err_path = out.path + "/stderr-" + std::to_string(video.driver != nullptr);
    fixtures::Child child(argv(QELTHOST_SAMPLE_PATH), env(video), home.path, out.path + "/stdout", err_path);
    ASSERT_TRUE(child.wait_for_err("[host] loaded 2 modules; entering 00401b00\n"));
    const int fd = open(gate.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "*", 1), 1);
    close(fd);
    EXPECT_EQ(child.wait().code, 42);
    const std::string err = read_file(err_path);
    const size_t destroyed = err.find("[user32] DestroyWindow(10020) tid=1004\n");
    EXPECT_NE(destroyed, std::string::npos) << err;
    // Searching from the DestroyWindow line fixes the order: the quit has to come after it.
    EXPECT_NE(err.find("[user32] PostQuitMessage(42) tid=1004\n", destroyed), std::string::npos) << err;
  }
}

// The --sound variant: with the disk driver the file carries the buffer's samples pass after pass; with no
// driver the mixer runs silent and the notifications still end the waits.
TEST_F(Sample, SoundVariantPlaysItsBufferAndIsWokenByItsNotifications) {
  make_game({"--sound"});
  const std::string file = out.path + "/audio.raw";
  fixtures::EnvChanges disk = env();
  disk["SDL_AUDIODRIVER"] = "disk";
  disk["SDL_DISKAUDIOFILE"] = file;
  disk["SDL_DISKAUDIODELAY"] = "1";
  const fixtures::Run played = fixtures::run_program(argv(QELTHOST_SAMPLE_PATH), disk, home.path, out.path);
  EXPECT_EQ(played.exit.code, 42) << "100 + the failing step\n" << played.err;
  struct Frame {
    float left, right;
  };
  // A frame is two 32-bit floats, 8 bytes; the division drops an incomplete frame at the end.
  std::vector<Frame> frames(fs::file_size(file) / sizeof(Frame));
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(frames.data()), std::streamsize(frames.size() * sizeof(Frame)));
  // Skips the silence before playback. sound_sample is at least 1, so the first nonzero frame is
  // frame 0 of the buffer.
  size_t first = 0;
  while (first < frames.size() && frames[first].left == 0.0f) ++first;
  // A frame in the guest's buffer is 4 bytes, so a pass is 9600 / 4 = 2400 frames. That equals the
  // period of sound_sample, so frame 2401 expects the value of frame 1, 9 / 32768.
  constexpr u32 kPass = sample_game::kSoundBytes / 4;
  ASSERT_GE(frames.size(), first + 3 * kPass);  // eight waits reach into the fourth pass
  for (size_t j = first; j < first + 3 * kPass; ++j) {
    const float expected = sample_game::sound_sample(u32(j - first)) / 32768.0f;
    // Exact equality works because a 16-bit value divided by a power of two has an exact float;
    // any gain or resampling would break it.
    ASSERT_EQ(frames[j].left, expected) << j - first;
    ASSERT_EQ(frames[j].right, expected) << j - first;
  }

  fixtures::EnvChanges none = env();
  // No audio driver has this name, so opening the sound output fails.
  none["SDL_AUDIODRIVER"] = "nosuch";
  const fixtures::Run silent = fixtures::run_program(argv(QELTHOST_SAMPLE_PATH), none, home.path, out.path);
  EXPECT_EQ(silent.exit.code, 42) << silent.err;
  EXPECT_NE(silent.err.find("running silent\n"), std::string::npos) << silent.err;
}

// The --d3d9 variant, headless: a triangle drawn, presented and read back; every object released.
TEST_F(Sample, D3d9VariantDrawsATriangleAndReadsItBack) {
  make_game({"--d3d9"});
  const fixtures::Run r = run(QELTHOST_SAMPLE_PATH);
  EXPECT_EQ(r.exit.code, 42) << "100 + the failing step\n" << r.err;
  EXPECT_NE(r.err.find("[d3d9] Direct3DCreate9(32)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[d3d9] CreateDevice(adapter=0 type=1 focus=00000000 flags=00000040) pp: 64x64 fmt=22 bb=1 "
                       "windowed=1 ds=0/0 interval=0 ms=0/0\n"),
            std::string::npos)
      << r.err;
  // The words are searched for in the whole output, so a complaint fails the test even when the
  // guest returned 42.
  EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("unimplemented"), std::string::npos) << r.err;
}

// The --net variant against a WebSocket double of the online service on 127.0.0.1: the lobby connection is a
// tunnel that carries "ping" out and "pong" back. Without online play the connect is a plain one from a
// loopback address to 192.0.2.78, which the machine refuses (step 4).
TEST_F(Sample, NetVariantTalksToTheLobbyThroughATunnel) {
  make_game({"--net"});
  WsPeer::Options o;
  o.send = {{false, "pong"}};
  // The peer has to exist before the URL is built, since its port goes into it.
  WsPeer peer(o);
  fixtures::EnvChanges online = env();
  online["QELT_ONLINE_URL"] = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/socket";
  const fixtures::Run played = fixtures::run_program(argv(QELTHOST_SAMPLE_PATH), online, home.path, out.path);
  EXPECT_EQ(played.exit.code, 42) << "100 + the failing step\n" << played.err;
  // Waits for the message to arrive at the peer, as the guest's exit alone does not show that it
  // has been recorded there.
  const WsPeer::Seen seen = peer.wait([](const WsPeer::Seen& s) { return !s.messages.empty(); });
  EXPECT_EQ(seen.target, "/socket?svc=lsg");
  ASSERT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(seen.messages[0].bytes, "ping");

  fixtures::EnvChanges offline = env();
  offline["QELT_ONLINE_URL"] = "off";
  // WSAStartup, socket and bind succeed as steps 1 to 3; connect is step 4, hence 100 + 4.
  EXPECT_EQ(fixtures::run_program(argv(QELTHOST_SAMPLE_PATH), offline, home.path, out.path).exit.code, 104);
}

}  // namespace
