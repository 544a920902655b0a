// qelthost with an upload token, and the sample game's start sending a waiting crash log, against the HTTP
// double.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/fixtures/run_program.h"
#include "tests/host/net/http_peer.h"

namespace {

const std::string kToken = "tok-3f8e02";

fixtures::EnvChanges no_display(const TempDir& home) {
  return {{"HOME", home.path}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
          {"SDL_VIDEODRIVER", "dummy"}, {"QELT_DLL_DIR", std::nullopt}, {"QELT_EVENT_TOKEN", std::nullopt},
          {"QELT_EVENT_URL", std::nullopt}, {"QELT_ONLINE_URL", std::nullopt}};
}

TEST(UploadRun, QelthostWithATokenTurnsUploadsOn) {
  HttpPeer peer({{202, ""}});
  ASSERT_TRUE(peer.started());
  TempDir home;
  fixtures::EnvChanges env = no_display(home);
  env["QELT_EVENT_TOKEN"] = kToken;
  env["QELT_EVENT_URL"] = peer.url() + "/";
  const fixtures::Run r = fixtures::run_program({QELTHOST_PATH, "--game-dir", "/nonexistent"}, env, home.path,
                                                home.path);
  EXPECT_EQ(r.exit.code, 3);
  EXPECT_NE(r.err.find("[event-upload] on: " + peer.url() + "/api/event-uploads\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kToken), std::string::npos);
  EXPECT_TRUE(peer.requests().empty());
}

TEST(UploadRun, TheSampleGamesStartSendsAWaitingCrashLog) {
  HttpPeer peer({{200, ""}});
  ASSERT_TRUE(peer.started());
  TempDir home;
  const std::string game = home.path + "/game";
  std::filesystem::create_directories(game);
  ASSERT_EQ(fixtures::run_program({MAKE_SAMPLE_GAME_PATH, game, "--gate"}, {}, home.path, home.path).exit.code, 0);
  ASSERT_EQ(mkfifo((game + "/gate").c_str(), 0600), 0);
  const std::string data = home.path + "/Library/Application Support/Qelt Ovrix";
  std::filesystem::create_directories(data);
  write_file(data + "/settings.ini", "CrashUpload=1\n");
  const std::string logs = home.path + "/Library/Logs/Qelt Ovrix";
  std::filesystem::create_directories(logs);
  write_file(logs + "/crash-20260101-000000-77.log", "fault in " + home.path + "/game/Qelt.exe\n");

  fixtures::EnvChanges env = no_display(home);
  env["QELT_ONLINE_URL"] = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/ws";
  fixtures::Child child({QELTHOST_SAMPLE_PATH, "--game-dir", game}, env, home.path, home.path + "/stdout",
                        home.path + "/stderr");
  const auto seen = peer.wait(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/crash");
  EXPECT_EQ(seen[0].body, "fault in ~/game/Qelt.exe\n");
  EXPECT_EQ(seen[0].field("X-Qelt-Platform"), "macos");
  EXPECT_EQ(seen[0].field("X-Qelt-Version"), "0.9.0");
  const std::string sent = logs + "/sent/crash-20260101-000000-77.log";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat st;
  while (stat(sent.c_str(), &st) != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(read_file(sent), "fault in " + home.path + "/game/Qelt.exe\n");
  const int fd = open((game + "/gate").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "*", 1), 1);
  close(fd);
  EXPECT_EQ(child.wait().code, '*');
}

}  // namespace
