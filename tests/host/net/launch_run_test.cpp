// qelthost with a launch code, against the HTTP double.
#include <gtest/gtest.h>

#include "tests/fixtures/run_program.h"
#include "tests/host/net/http_peer.h"

namespace {

// The missing game folder gives exit code 3, yet the code has still been redeemed: the acceptance
// line is logged and the request reaches the double. The reply holds no key, so the line names
// none.
TEST(LaunchRun, QelthostRedeemsTheCodeBeforeItLooksForTheGame) {
  HttpPeer peer({{200, R"({"username":"Pat","upload_token":"tok-91x"})"}});
  ASSERT_TRUE(peer.started());
  TempDir home;
  const fixtures::Run r = fixtures::run_program(
      {QELTHOST_PATH, "--launch-code", "abc", "--game-dir", "/nonexistent"},
      {{"HOME", home.path}, {"QELT_EVENT_URL", peer.url()}, {"QELT_EVENT_TOKEN", std::nullopt},
       {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
      home.path, home.path);
  EXPECT_EQ(r.exit.code, 3);
  EXPECT_NE(r.err.find("[launch] launch code accepted: account Pat, event uploads on\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/nonexistent/Qelt.exe not found\n"), std::string::npos) << r.err;
  // The upload token must not show up in the log, although uploads are reported as on.
  EXPECT_EQ(r.err.find("tok-91x"), std::string::npos);
  // The double's reader thread records requests on its own schedule, hence the wait even after the
  // program has ended.
  const auto requests = peer.wait(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"code":"abc","version":"0.9.0","platform":"macos"})");
}

}  // namespace
