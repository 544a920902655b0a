// The update check: the version order, the reply rules, and the check against an HTTP double that holds its
// answer until released.
#include "host/net/update_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/game/platform.h"
#include "host/settings.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/net/http_peer.h"

using namespace qelt::host;

namespace {

TEST(UpdateCheck, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"0.9.1", "0.9.0", true},        {"v1.0.0", "0.9.0", true},     {"v0.10.0", "0.9.0", true},
      {"v0.9.1", "0.9.0", true},       {"0.9.0", "0.9.0", false},     {"0.8.9", "0.9.0", false},
      {"0.9.0", "0.9.0-beta", true},   {"0.9.0-rc1", "0.9.0", false}, {"0.9.0-rc1", "0.9.0-beta", false},
      {"0.9.0-beta", "0.9.0", false},  {"1.0", "0.9.0", false},       {"release", "0.9.0", false},
      {"", "0.9.0", false},            {"1.0.0", "1.0", false},       {"V1.0.0", "0.9.0", false},
      {"2.0.0.7", "1.9.9", true},      {"0.9.10", "0.9.9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " against " << c.b;
}

TEST(UpdateCheck, ReplyRules) {
  struct Case {
    int status;
    std::string body;
    std::string newer;
  };
  std::string nested(60 * 1024, '[');
  nested += std::string(60 * 1024, ']');
  const Case cases[] = {
      {200, R"({"version":"0.9.1","notes":[1,2]})", "0.9.1"},
      {200, R"({"version":"v1.0.0"})", "v1.0.0"},
      {200, R"({"version":"0.9.0"})", ""},
      {200, R"({"version":0.91})", ""},
      {200, R"(["0.9.1"])", ""},
      {200, R"({"other":"0.9.1"})", ""},
      {200, R"({"version":"0.9.1")", ""},
      {200, "", ""},
      {200, nested, ""},
      {200, R"({"a":)" + nested.substr(0, 30000) + "}", ""},
      {404, R"({"version":"0.9.1"})", ""},
      {0, "", ""},
  };
  for (const Case& c : cases) {
    plat::HttpReply reply;
    reply.status = c.status;
    reply.body = c.body;
    EXPECT_EQ(update_check::newer_version(reply, "0.9.0"), c.newer) << c.body.substr(0, 40);
  }
}

TEST(UpdateCheck, AgainstTheReleaseHost) {
  // Transport outcomes that leave nothing: a 404 and a refused address.
  {
    HttpPeer peer({{404, R"({"version":"9.9.9"})"}});
    ASSERT_TRUE(peer.started());
    update_check::run(peer.url() + "/latest-macos.json", "0.9.0");
    EXPECT_EQ(peer.wait(1).size(), 1u);
    EXPECT_EQ(update_available(), "");
  }

  TempDir home;
  setenv("HOME", home.path.c_str(), 1);
  HttpPeer peer({{200, R"({"version":"0.9.1"})", true}});
  ASSERT_TRUE(peer.started());
  ASSERT_TRUE(settings::set("ReleaseServerURL", "http://0.0.0.0:" + std::to_string(peer.port()) + "/"));
  EXPECT_TRUE(stderr_lines([] { update_check_start("0.9.0"); }).empty());
  ASSERT_TRUE(settings::set("ReleaseServerURL", peer.url() + "/files//"));
  const auto lines = stderr_lines([&] {
    update_check_start("0.9.0");
    const auto requests = peer.wait(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/files/latest-macos.json");
    EXPECT_EQ(platform::update_available(), "");  // the reply is still held
    peer.release();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (update_available().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(update_available(), "0.9.1");
  EXPECT_EQ(platform::update_available(), "0.9.1");
  EXPECT_EQ(peer.requests().size(), 1u);  // the refused address sent nothing
}

}  // namespace
