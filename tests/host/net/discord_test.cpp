// Discord presence: the activity text, and the client driven pass by pass against an IPC double listening on
// a Unix socket in a temporary folder.
#include "host/net/discord.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/game/game_state.h"
#include "host/net/discord_ipc.h"
#include "host/settings.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using qelt::host::discord_activity;
using qelt::host::DiscordPresence;
namespace platform = qelt::host::platform;

// Values arrive here as bare strings. The racing text needs both an in-game screen and a track:
// x/InGame alone stays in the menus. Underscores in the track become spaces in the text, while the
// image key keeps them and is lower-cased, so CITY gives city.
TEST(DiscordActivity, Table) {
  struct Row {
    std::map<std::string, std::string> snapshot;
    std::string activity;
  };
  // A player count of 25 is held to 20 of 20; 0 and many leave the party out. track_name is
  // preferred to track, a tab turns into a space, and the encoded surrogate, invalid in UTF-8,
  // becomes one replacement character for each of its three bytes.
  const Row rows[] = {
      {{}, R"({"details":"In the menus"})"},
      {{{"track", "city_loop_2"}, {"screen", "Race/InGame"}, {"race_type", "time_trial"}},
       R"({"details":"Racing: city loop 2","state":"time trial","assets":{"large_image":"city_loop_2",)"
       R"("large_text":"city loop 2"}})"},
      {{{"track", "CITY"}, {"lobby", "joined"}},
       R"({"details":"In a multiplayer lobby","state":"CITY","assets":{"large_image":"city","large_text":"CITY"}})"},
      {{{"lobby", "hosting"}, {"players", "25"}},
       R"({"details":"In a multiplayer lobby","party":{"id":"qelt","size":[20,20]}})"},
      {{{"lobby", "hosting"}, {"players", "0"}}, R"({"details":"In a multiplayer lobby"})"},
      {{{"lobby", "hosting"}, {"players", "many"}}, R"({"details":"In a multiplayer lobby"})"},
      {{{"lobby", "hosting"}, {"screen", "x/INGAME"}}, R"({"details":"In a multiplayer lobby"})"},
      {{{"screen", "x/InGame"}}, R"({"details":"In the menus"})"},
      {{{"track_name", "Dock \"7\"\tNorth"}, {"track", "dock"}, {"route_name", "Rev"}, {"screen", "ingame"},
        {"mode", "circuit_race"}, {"lobby", "offline"}, {"players", "4"}},
       R"({"details":"Racing: Dock \"7\" North","state":"circuit race","assets":{"large_image":"dock",)"
       R"("large_text":"Dock \"7\" North - Rev"}})"},
      {{{"track_name", "Pont-\xC3\xA9t\xC3\xA9"}, {"lobby", "joined"}},
       "{\"details\":\"In a multiplayer lobby\",\"state\":\"Pont-\xC3\xA9t\xC3\xA9\"}"},
      {{{"track_name", "\xED\xB0\x80"}, {"lobby", "joined"}},
       "{\"details\":\"In a multiplayer lobby\",\"state\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
  };
  for (const Row& row : rows) EXPECT_EQ(discord_activity(row.snapshot), row.activity);
}

TEST(DiscordIpc, CandidateFoldersComeFromTheEnvironment) {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", "/some/dir", 1);
  setenv("TMP", "", 1);
  setenv("TEMP", "/other/", 1);
  // Unset and empty variables add no folder, a missing final slash is added, and /tmp/ closes the
  // list.
  EXPECT_EQ(platform::ipc_folders(), (std::vector<std::string>{"/some/dir/", "/other/", "/tmp/"}));
}

// A Discord desktop client stand-in: listens at a path, answers each handshake as told and records the frames.
class IpcDouble {
 public:
  struct Frame {
    uint32_t op;
    std::string payload;
  };
  explicit IpcDouble(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0)
      throw std::runtime_error("cannot listen at " + path);
    // Started last, since serve() goes straight to accept4 on a descriptor that must already be
    // listening.
    thread_ = std::thread([this] { serve(); });
  }
  ~IpcDouble() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    // Shutting the sockets down wakes the thread from accept4 or read. The listening descriptor is
    // closed only after the join, so the thread cannot use a number that was closed under it.
    shutdown(fd_, SHUT_RDWR);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }
  // The header of the handshake reply, or none at all.
  void reply_with(std::optional<std::pair<uint32_t, uint32_t>> header) {
    std::lock_guard lock(mu_);
    reply_ = header;
  }
  // Ends the current connection.
  void hang_up() {
    std::unique_lock lock(mu_);
    // Shut down, not closed: the serving thread owns the descriptor, sees the stream end and
    // closes it itself.
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
  }
  // Waits (bounded) until n frames arrived; the frames so far.
  std::vector<Frame> frames(size_t n = 0) {
    std::unique_lock lock(mu_);
    // With n at 0 the condition already holds and the call returns at once. After the time-out
    // fewer than n frames may come back, so callers check the size.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= n; });
    return frames_;
  }
  int connections() {
    std::lock_guard lock(mu_);
    return connections_;
  }
  // Waits (bounded) until the current connection was closed by the client.
  bool closed_by_client() {
    std::unique_lock lock(mu_);
    // conn_ is also negative before the first connection, so the answer means something only once
    // a connection has been made.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return conn_ < 0; });
  }

 private:
  static bool read_all(int fd, void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    // A stream may hand over a frame in pieces, hence the loop; false also covers an end in the
    // middle. A length of 0 succeeds without reading.
    while (n > 0) {
      const ssize_t r = read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }
  void serve() {
    for (;;) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      {
        std::lock_guard lock(mu_);
        // The destructor may already have passed its look at conn_, so a connection taken now
        // would not be shut down and its read could block the join.
        if (stop_) {
          close(c);
          return;
        }
        conn_ = c;
        connections_++;
      }
      for (;;) {
        unsigned char header[8];
        if (!read_all(c, header, 8)) break;
        // Both numbers travel low byte first: 1 0 0 0 is op 1. The top byte is made unsigned
        // before its shift, which could otherwise reach the sign bit of int.
        const uint32_t op = header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24;
        const uint32_t len = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
        std::string payload(len, '\0');
        if (!read_all(c, payload.data(), len)) break;
        std::optional<std::pair<uint32_t, uint32_t>> reply;
        {
          std::lock_guard lock(mu_);
          frames_.push_back({op, payload});
          reply = reply_;
        }
        cv_.notify_all();
        if (op == 0 && reply) {
          unsigned char out[8];
          for (int i = 0; i < 4; i++) {
            out[i] = uint8_t(reply->first >> (8 * i));
            out[4 + i] = uint8_t(reply->second >> (8 * i));
          }
          // The body has the announced length if that is below 4096; for 65536 the header goes out
          // with nothing behind it.
          std::string body(reply->second < 4096 ? reply->second : 0, 'x');
          // The client may have given up already: no SIGPIPE for the double.
          (void)!send(c, out, 8, MSG_NOSIGNAL);
          (void)!send(c, body.data(), body.size(), MSG_NOSIGNAL);
        }
      }
      {
        std::lock_guard lock(mu_);
        // Closed and forgotten under one lock, so hang_up cannot reach a descriptor number that
        // has since been reused.
        close(c);
        conn_ = -1;
      }
      cv_.notify_all();
    }
  }

  std::string path_;
  int fd_ = -1;
  int conn_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int connections_ = 0;
  // Op 1 with a 16-byte body is a reply the client accepts, so a test that never calls reply_with
  // gets a connection.
  std::optional<std::pair<uint32_t, uint32_t>> reply_{std::pair<uint32_t, uint32_t>{1, 16}};
  std::vector<Frame> frames_;
};

class DiscordClientTest : public testing::Test {
 protected:
  DiscordClientTest() {
    presence_.allowed = [this] { return allowed_; };
    presence_.client_id = "1234";
    // Only the temporary folder is searched, which keeps a Discord client running on the machine
    // out of the test.
    presence_.folders = {dir_.path + "/"};
    presence_.read_timeout_ms = 200;
  }
  ~DiscordClientTest() override {
    if (presence_.fd >= 0) platform::ipc_close(presence_.fd);
  }
  // Inside the fixture this name hides the system's socket(), which therefore needs a leading ::
  // in the last test.
  std::string socket(int n) const { return dir_ / ("discord-ipc-" + std::to_string(n)); }
  // Runs one pass; what it logged.
  std::string pass() {
    testing::internal::CaptureStderr();
    presence_.pass();
    return testing::internal::GetCapturedStderr();
  }
  std::string command(unsigned nonce, const std::string& activity) const {
    return R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + std::to_string(getpid()) + R"(,"activity":)" + activity +
           R"(},"nonce":")" + std::to_string(nonce) + "\"}";
  }

  TempDir dir_;
  bool allowed_ = true;
  DiscordPresence presence_;
};

TEST_F(DiscordClientTest, ConnectsToTheFirstSocketThatListensAmongTen) {
  IpcDouble one(socket(1));
  const int fd = platform::ipc_connect(presence_.folders);
  ASSERT_GE(fd, 0);
  platform::ipc_close(fd);
  EXPECT_EQ(one.frames().size(), 0u);

  TempDir other;
  IpcDouble ninth(other / "discord-ipc-9");
  // The missing folder is passed over and index 9 is still tried; index 10 lies outside the ten
  // names, 0 to 9.
  const int second = platform::ipc_connect({other.path + "/missing/", other.path + "/"});
  EXPECT_GE(second, 0);
  platform::ipc_close(second);
  TempDir last;
  IpcDouble tenth(last / "discord-ipc-10");
  EXPECT_EQ(platform::ipc_connect({last.path + "/"}), -1);
}

TEST_F(DiscordClientTest, WithoutASocketItTriesAgainFivePassesLater) {
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(presence_.fd, -1);
  IpcDouble d(socket(0));
  // The failed first pass started a wait: four passes leave the new socket alone and the fifth
  // connects.
  for (int i = 0; i < 4; i++) EXPECT_EQ(pass(), "");
  EXPECT_EQ(d.connections(), 0);
  EXPECT_EQ(pass(), "[discord] connected\n");
  EXPECT_EQ(d.connections(), 1);
}

TEST_F(DiscordClientTest, AFailedHandshakeIsLoggedOncePerRunOfFailures) {
  IpcDouble d(socket(0));
  d.reply_with(std::pair<uint32_t, uint32_t>{2, 0});
  EXPECT_EQ(pass(), "[discord] handshake failed (client id 1234)\n");
  d.reply_with(std::nullopt);  // no reply within the time-out
  // Zero makes the next pass try at once. Without it the pass would only wait, and its silence
  // would say nothing about repeated failures.
  presence_.countdown_ms = 0;
  EXPECT_EQ(pass(), "");
  d.reply_with(std::pair<uint32_t, uint32_t>{1, 65536});
  presence_.countdown_ms = 0;
  EXPECT_EQ(pass(), "");
  // An op 1 reply with an empty body is a success. It ends the run of failures, which is why the
  // failure at the end is logged again.
  d.reply_with(std::pair<uint32_t, uint32_t>{1, 0});
  presence_.countdown_ms = 0;
  EXPECT_EQ(pass(), "[discord] connected\n");
  // Four handshakes are certain, one for each attempt. Asking for five gives a later frame time to
  // arrive, but the test does not depend on it.
  const auto frames = d.frames(5);
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[0].op, 0u);
  EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":"1234"})");

  d.hang_up();
  std::string log;
  // Which pass notices the closed connection is left open: up to 20 are run, 10 ms apart, until
  // one logs something.
  for (int i = 0; i < 20 && log.empty(); i++) {
    log = pass();
    if (log.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log, "[discord] disconnected\n");
  d.reply_with(std::pair<uint32_t, uint32_t>{2, 0});
  presence_.countdown_ms = 0;
  EXPECT_EQ(pass(), "[discord] handshake failed (client id 1234)\n");  // logged again after a success
}

TEST_F(DiscordClientTest, SendsTheActivityOnlyWhenItChanged) {
  IpcDouble d(socket(0));
  // The store takes JSON text, so a string carries its own quotes.
  qelt::host::state::set("screen", R"("Menu/Main")");
  EXPECT_EQ(pass(), "[discord] connected\n");
  EXPECT_EQ(pass(), "");
  qelt::host::state::set("lobby", R"("hosting")");
  EXPECT_EQ(pass(), "");
  // The first frame is the handshake. Three passes add two commands, one for each distinct
  // activity, and the nonce counts them from 1.
  const auto frames = d.frames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].op, 1u);
  EXPECT_EQ(frames[1].payload, command(1, R"({"details":"In the menus"})"));
  EXPECT_EQ(frames[2].payload, command(2, R"({"details":"In a multiplayer lobby"})"));
}

TEST_F(DiscordClientTest, SwitchedOffItClosesSilentlyAndConnectsAgainWhenDue) {
  IpcDouble d(socket(0));
  EXPECT_EQ(pass(), "[discord] connected\n");
  allowed_ = false;
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(presence_.fd, -1);
  EXPECT_TRUE(d.closed_by_client());
  allowed_ = true;
  // Closing starts the same wait as a failed connection, so four passes stay silent and the fifth
  // connects. Further down the countdown is cleared while switched off, and the first allowed pass
  // connects.
  for (int i = 0; i < 4; i++) EXPECT_EQ(pass(), "");
  EXPECT_EQ(pass(), "[discord] connected\n");
  allowed_ = false;
  pass();
  presence_.countdown_ms = 0;  // the countdown has run out
  allowed_ = true;
  EXPECT_EQ(pass(), "[discord] connected\n");
  EXPECT_EQ(d.connections(), 3);
}

TEST(DiscordClientId, TheEnvironmentThenTheSetting) {
  TempDir home;
  setenv("HOME", home.path.c_str(), 1);
  qelt::host::settings::set("DiscordClientId", "987");
  unsetenv("QELT_DISCORD_CLIENT_ID");
  EXPECT_EQ(qelt::host::discord_client_id(), "987");
  // An empty variable counts as unset; a filled one wins over the setting.
  setenv("QELT_DISCORD_CLIENT_ID", "", 1);
  EXPECT_EQ(qelt::host::discord_client_id(), "987");
  setenv("QELT_DISCORD_CLIENT_ID", "55", 1);
  EXPECT_EQ(qelt::host::discord_client_id(), "55");
}

TEST_F(DiscordClientTest, AListenerOfAnotherUserIsNotUsed) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string path = socket(0);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The kernel notes a Unix listener's credentials at listen(), so the user has to change before
    // that call. bind() comes earlier, while the child may still create the socket file in the
    // test's folder. The answer tells the parent whether both calls worked.
    const char answer = setresuid(65534, 65534, 65534) == 0 && listen(fd, 4) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  char answer = 0;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  // The child must still be listening here; it is killed only after the attempt, so that a -1
  // cannot come from a dead listener.
  const int fd = answer == 'y' ? platform::ipc_connect(presence_.folders) : -1;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Without the change of user fd is -1 from the line above, and the check below would pass
  // without having tested anything.
  if (answer != 'y') GTEST_SKIP() << "cannot listen as uid 65534 (not root)";
  EXPECT_EQ(fd, -1);
}

}  // namespace
