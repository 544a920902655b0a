// The launcher hand-off: the reply reader, the grant, the key's hand-out, and the whole hand-off against an
// HTTP(S) double on 127.0.0.1.
#include "host/net/launch_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/cocoa_settings.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/fixtures/test_ca.h"
#include "tests/host/net/http_peer.h"

using namespace qelt::host;
using namespace std::chrono_literals;

namespace {

using Members = std::map<std::string, std::string>;

// 48 digits for 24 bytes. The letters are lower case on purpose: the upper-case form is not taken
// as a key.
const std::string kKeyHex = "00112233445566778899aabbccddeeff0123456789abcdef";
const std::string kToken = "tok-7c1e55a0d2";
const std::string kBadCode = "[launch] bad launch code; starting normally";

// Status 0 stands for an attempt without a usable HTTP reply, such as a time-out or a refused
// address.
std::string not_accepted(int status) {
  return "[launch] launch code not accepted (HTTP " + std::to_string(status) + "); starting normally";
}

// Hands out whatever key is pending for the account, so that each case starts without one.
void drop_key(const std::string& account) {
  uint8_t key[launch::kKeyBytes];
  g_one_time_key.take(account, key);
}

TEST(LaunchParse, FlatObjects) {
  struct Case {
    std::string text;
    bool ok;
    Members members;
  };
  // Only string members are kept, and a repeated name takes its last value. Text after the closing
  // brace is ignored. An unknown escape gives its own letter, so \q becomes q. A lone surrogate is
  // encoded like any other code point: D83D becomes the three bytes ED A0 BD.
  const Case cases[] = {
      {"{}", true, {}},
      {" \n\t{ } trailing", true, {}},
      {R"({"a":"1","a":"2"})", true, {{"a", "2"}}},
      {R"({"n":12.5e3,"t":true,"f":false,"z":null,"s":"x"})", true, {{"s", "x"}}},
      {R"({"o":{"a":[1,{"b":"}"}],"c":{}},"s":"y","arr":[[["deep"]]],"u":"z"})", true, {{"s", "y"}, {"u", "z"}}},
      {R"({"s":"x"} {"t":"y"})", true, {{"s", "x"}}},
      {R"({"s":"\ud83d"})", true, {{"s", "\xED\xA0\xBD"}}},
      {R"({"s":"\u00e9\u0041\u20ac"})", true, {{"s", "\xC3\xA9" "A" "\xE2\x82\xAC"}}},
      {R"({"s":"\b\f\n\r\t\"\\\/\q"})", true, {{"s", "\b\f\n\r\t\"\\/q"}}},
      {R"({"s" : "a" , "t":"b" })", true, {{"s", "a"}, {"t", "b"}}},
      {R"({"n":1)", false, {}},  // ends before "}"
      {R"({"s":"open})", false, {}},
      {R"({"s":"x\)", false, {}},
      {R"({"s":"\u12"})", false, {}},
      {R"({"s":"\u12)", false, {}},
      {R"({"s":"\uzzzz"})", false, {}},
      {R"({s:"x"})", false, {}},
      {R"({"s" "x"})", false, {}},
      {R"({"s":"x";"t":"y"})", false, {}},
      {R"({"s":"x",})", false, {}},
      {R"(["s","x"])", false, {}},
      {"", false, {}},
      {"not json", false, {}},
  };
  for (const Case& c : cases) {
    Members m;
    EXPECT_EQ(launch::parse_flat(c.text, &m), c.ok) << c.text;
    // The members are compared only on success; what a failed parse leaves in m is not part of the
    // contract tested here.
    if (c.ok) {
      EXPECT_EQ(m, c.members) << c.text;
    }
  }
}

TEST(LaunchParse, Grants) {
  struct Case {
    std::string reply;
    bool ok, has_key;
    std::string nickname, username, token;
  };
  const std::string upper = "00112233445566778899AABBCCDDEEFF0123456789ABCDEF";
  const auto reply = [](const std::string& user, const std::string& key) {
    return R"({"nickname":"Pat R","username":")" + user + R"(","upload_token":"t","one_time_key":")" + key + "\"}";
  };
  // An unusable key costs just the key: the grant still succeeds with its other members. The cases
  // cover 46 and 50 digits, and 47 digits plus "g", which has the right length and so tests the
  // digit check. A good key without a username is dropped too, as there is no account to hand it
  // to. Only a reply that is no JSON object fails as a whole.
  const Case cases[] = {
      {reply("Pat", kKeyHex), true, true, "Pat R", "Pat", "t"},
      {reply("Pat", upper), true, false, "Pat R", "Pat", "t"},
      {reply("Pat", kKeyHex.substr(0, 46)), true, false, "Pat R", "Pat", "t"},
      {reply("Pat", kKeyHex + "00"), true, false, "Pat R", "Pat", "t"},
      {reply("Pat", kKeyHex.substr(0, 47) + "g"), true, false, "Pat R", "Pat", "t"},
      {reply("", kKeyHex), true, false, "Pat R", "", "t"},
      {R"({"username":"Pat","one_time_key":12})", true, false, "", "Pat", ""},
      {"{}", true, false, "", "", ""},
      {"<html>", false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    launch::Grant g;
    EXPECT_EQ(launch::grant(c.reply, &g), c.ok) << c.reply;
    EXPECT_EQ(g.has_key, c.has_key) << c.reply;
    EXPECT_EQ(g.nickname, c.nickname);
    EXPECT_EQ(g.username, c.username);
    EXPECT_EQ(g.upload_token, c.token);
  }
  // The first two digits become byte 0, so the key keeps the order of the text.
  launch::Grant g;
  ASSERT_TRUE(launch::grant(reply("Pat", kKeyHex), &g));
  const uint8_t expected[launch::kKeyBytes] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
                                               0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(std::memcmp(g.key, expected, sizeof expected), 0);
}

TEST(LaunchParse, RequestBody) {
  // Compared as text, so the member order and the lack of spaces count as well.
  EXPECT_EQ(launch::body("abc-1_Z", "0.9.0", "macos"), R"({"code":"abc-1_Z","version":"0.9.0","platform":"macos"})");
}

TEST(LaunchKey, HandedOutOnceToTheMatchingAccount) {
  const uint8_t key[launch::kKeyBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  launch::OneTimeKey k;
  uint8_t out[launch::kKeyBytes] = {};
  EXPECT_FALSE(k.pending());
  EXPECT_FALSE(k.take("Pat", out));
  // Setting the key again after it was taken makes it available once more. "Pat2" and "Pa" differ
  // from the account by one letter at the end, which shows that the whole name is compared, while
  // letter case is not. A refused take leaves the key pending.
  for (const char* account : {"pat", "PAT"}) {
    k.set("Pat", key);
    EXPECT_TRUE(k.pending());
    EXPECT_FALSE(k.take("Pat2", out));
    EXPECT_FALSE(k.take("Pa", out));
    EXPECT_FALSE(k.take("", out));
    EXPECT_TRUE(k.pending());
    EXPECT_TRUE(k.take(account, out)) << account;
    EXPECT_EQ(std::memcmp(out, key, sizeof key), 0);
    EXPECT_FALSE(k.pending());
    EXPECT_FALSE(k.take(account, out));
  }
}

TEST(LaunchKey, TwoRacingSignInsGetItOnce) {
  const uint8_t key[launch::kKeyBytes] = {9};
  // One round may well run the two threads one after the other, so many rounds give them a chance
  // to overlap.
  for (int round = 0; round < 200; round++) {
    launch::OneTimeKey k;
    k.set("Pat", key);
    // The threads write separate elements, and the sum is read after both joins, so the test
    // itself needs no lock. A sum of 1 means one take succeeded: 2 would be a key handed out
    // twice, 0 a lost one.
    int got[2] = {0, 0};
    std::thread a([&] {
      uint8_t out[launch::kKeyBytes];
      got[0] = k.take("pat", out);
    });
    std::thread b([&] {
      uint8_t out[launch::kKeyBytes];
      got[1] = k.take("PAT", out);
    });
    a.join();
    b.join();
    ASSERT_EQ(got[0] + got[1], 1);
  }
}

TEST(LaunchApply, TheAcceptanceLine) {
  struct Case {
    std::string token;
    bool key;
    std::string line;
  };
  const Case cases[] = {
      {kToken, true, "[launch] launch code accepted: account Pat (one-time key), event uploads on"},
      {"", true, "[launch] launch code accepted: account Pat (one-time key)"},
      {kToken, false, "[launch] launch code accepted: account Pat, event uploads on"},
      {"", false, "[launch] launch code accepted: account Pat"},
  };
  for (const Case& c : cases) {
    // launch_apply's result goes to the process environment, so a token from the case before would
    // otherwise remain visible here.
    unsetenv("QELT_EVENT_TOKEN");
    launch::Grant g;
    g.username = "Pat";
    g.upload_token = c.token;
    g.has_key = c.key;
    // The bytes are filled even where has_key is false, to show that the flag and not the contents
    // decides whether a key becomes pending.
    std::memset(g.key, 0x5A, sizeof g.key);
    EXPECT_EQ(stderr_lines([&] { launch_apply(g); }), std::vector<std::string>{c.line});
    EXPECT_EQ(g_one_time_key.pending(), c.key);
    EXPECT_EQ(g_launch_username, "Pat");
    // An unset variable is read as empty, which is what the cases without a token expect.
    const char* token = std::getenv("QELT_EVENT_TOKEN");
    EXPECT_EQ(token ? token : "", c.token);
    // The third case expects no pending key, so the one set by the second has to be gone by then.
    drop_key("Pat");
  }
  unsetenv("QELT_EVENT_TOKEN");
  g_launch_username.clear();
}

// The hand-off against the double: QELT_EVENT_URL names it, the request time-out is shrunk for the case that
// needs it, and HOME is a folder of its own (the run's nickname falls back to its empty settings).
class LaunchStart : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    setenv("HOME", home_->path.c_str(), 1);
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(proxy);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  // The hand-off leaves its results in globals and environment variables of the process, so each
  // test starts by clearing what earlier ones may have set.
  void SetUp() override {
    unsetenv("QELT_EVENT_TOKEN");
    unsetenv("SSL_CERT_FILE");
    g_launch_username.clear();
    ui::nickname_for_run("");
    launch::g_request_timeout = 15s;
  }
  void TearDown() override {
    unsetenv("QELT_EVENT_URL");
    unsetenv("QELT_EVENT_TOKEN");
    unsetenv("SSL_CERT_FILE");
    // A key is given up just to its own account; this works because the grants in these tests name
    // Pat.
    drop_key("Pat");
    g_launch_username.clear();
    ui::nickname_for_run("");
    launch::g_request_timeout = 15s;
  }

  // Runs the hand-off with the code; its lines, checked to hold no secret.
  std::vector<std::string> start(const std::string& code) {
    const auto lines = stderr_lines([&] { launch_start(code, "0.9.0"); });
    for (const std::string& line : lines) {
      // A short code such as "abc" could turn up in ordinary log text by chance, so only longer
      // ones are searched for.
      if (code.size() > 3) {
        EXPECT_EQ(line.find(code), std::string::npos) << line;
      }
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      // The first 12 digits are enough to catch a shortened key as well as the full one.
      EXPECT_EQ(line.find(kKeyHex.substr(0, 12)), std::string::npos) << line;
    }
    return lines;
  }

  static TempDir* home_;
};
TempDir* LaunchStart::home_ = nullptr;

// Built from kToken and kKeyHex, so it must stay below them: globals in one source file are
// initialized in order. The nested "extra" member checks that unknown content does not spoil the
// grant.
const std::string kGrantReply = R"({"nickname":"Pat the Racer!","username":"Pat","upload_token":")" + kToken +
                                R"(","one_time_key":")" + kKeyHex + R"(","extra":{"n":[1,2]}})";

TEST_F(LaunchStart, RedeemsTheCode) {
  HttpPeer peer({{200, kGrantReply}});
  ASSERT_TRUE(peer.started());
  // The two added slashes must not reach the request: the path expected below is plain
  // "/api/launch".
  setenv("QELT_EVENT_URL", (peer.url() + "//").c_str(), 1);
  // 5 + 251 characters make 256, the longest code accepted; the next test shows 257 being refused.
  const std::string code = "Ab3_-" + std::string(251, 'z');  // 256 allowed characters
  EXPECT_EQ(start(code),
            std::vector<std::string>{"[launch] launch code accepted: account Pat (one-time key), event uploads on"});
  const auto requests = peer.wait(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/launch");
  EXPECT_EQ(requests[0].body, launch::body(code, "0.9.0", "macos"));
  EXPECT_EQ(requests[0].field("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].field("Accept"), "application/json");
  // field() gives an empty string for a missing header, so this also holds when no cookie is sent.
  EXPECT_EQ(requests[0].field("Cookie"), "");
  // The nickname in the reply ends in "!", which is dropped on the way to the settings.
  EXPECT_EQ(ui::nickname_get(), "Pat the Racer");
  EXPECT_EQ(g_launch_username, "Pat");
  ASSERT_NE(std::getenv("QELT_EVENT_TOKEN"), nullptr);
  EXPECT_EQ(std::string(std::getenv("QELT_EVENT_TOKEN")), kToken);
  EXPECT_TRUE(g_one_time_key.pending());
}

TEST_F(LaunchStart, MalformedCodesSendNothing) {
  HttpPeer peer({{200, kGrantReply}});
  ASSERT_TRUE(peer.started());
  setenv("QELT_EVENT_URL", peer.url().c_str(), 1);
  // One character over the limit, no characters, and then a dot, a space, a non-ASCII letter and a
  // newline, which are outside the allowed set.
  for (const std::string& code : {std::string(257, 'a'), std::string(), std::string("a.b"), std::string("a b"),
                                  std::string("caf\xC3\xA9"), std::string("a\nb")}) {
    EXPECT_EQ(stderr_lines([&] { launch_start(code, "0.9.0"); }), std::vector<std::string>{kBadCode});
  }
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(g_launch_username, "");
  EXPECT_FALSE(g_one_time_key.pending());
}

TEST_F(LaunchStart, RefusedAndFailedReplies) {
  struct Case {
    HttpPeer::Reply reply;
    int status;
  };
  // The 404 and 302 replies carry a complete grant, so the status alone must make them fail. A 200
  // without usable JSON is reported as HTTP 200. The last body is valid JSON but over 70 KiB long,
  // and is treated as if no reply had come: status 0.
  const Case cases[] = {
      {{404, kGrantReply}, 404},
      {{500, ""}, 500},
      {{302, kGrantReply}, 302},
      {{200, "<html>not json</html>"}, 200},
      {{200, ""}, 200},
      {{200, "{\"username\":\"Pat\",\"pad\":\"" + std::string(70 * 1024, 'x') + "\"}"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpPeer peer({c.reply});
    ASSERT_TRUE(peer.started());
    setenv("QELT_EVENT_URL", peer.url().c_str(), 1);
    EXPECT_EQ(start("abc"), std::vector<std::string>{not_accepted(c.status)});
    // The refusal comes after the request: the double did receive one.
    EXPECT_EQ(peer.wait(1).size(), 1u);
    EXPECT_EQ(g_launch_username, "");
    EXPECT_EQ(std::getenv("QELT_EVENT_TOKEN"), nullptr);
    EXPECT_FALSE(g_one_time_key.pending());
  }
}

TEST_F(LaunchStart, NoAnswerWithinTheTimeOut) {
  // The third member holds the reply back, so the server takes the request but does not answer
  // until release().
  HttpPeer peer({{200, kGrantReply, true}});
  ASSERT_TRUE(peer.started());
  setenv("QELT_EVENT_URL", peer.url().c_str(), 1);
  // Far below the 30 s a reply can be held, so the client gives up first. TearDown puts the usual
  // value back.
  launch::g_request_timeout = 300ms;
  EXPECT_EQ(start("abc"), std::vector<std::string>{not_accepted(0)});
  EXPECT_EQ(peer.wait(1).size(), 1u);
  EXPECT_FALSE(g_one_time_key.pending());
  // Frees the held reply before the peer is destroyed, so that the child is not still waiting on
  // it during shutdown.
  peer.release();
}

TEST_F(LaunchStart, AddressesThatMayNotCarryTheCode) {
  HttpPeer peer({{200, kGrantReply}});
  ASSERT_TRUE(peer.started());
  // With the double's own port in the addresses, a request sent in spite of the check would be
  // recorded there and fail the last expectation.
  const std::string port = std::to_string(peer.port());
  // 0.0.0.0 reaches this machine on Linux: a check that let it through would show at the double.
  for (const std::string& url : {"http://0.0.0.0:" + port, "http://user:pw@127.0.0.1:" + port,
                                 "ftp://127.0.0.1:" + port, std::string("http://example.org")}) {
    SCOPED_TRACE(url);
    setenv("QELT_EVENT_URL", url.c_str(), 1);
    EXPECT_EQ(start("abc"), std::vector<std::string>{not_accepted(0)});
  }
  unsetenv("QELT_EVENT_URL");  // and no setting EventServerURL: no address at all
  EXPECT_EQ(start("abc"), std::vector<std::string>{not_accepted(0)});
  EXPECT_TRUE(peer.requests().empty());
}

// The same hand-off over TLS, once with a server certificate that the test's CA file vouches for
// and once with one that is refused.
TEST_F(LaunchStart, OverTls) {
  Certificates certs;
  ASSERT_TRUE(certs.made);
  setenv("SSL_CERT_FILE", (certs.dir / "ca.pem").c_str(), 1);
  {
    // This grant has just a username, so the hand-off succeeds without a key or event uploads. The
    // block ends this server before the second one starts.
    HttpPeer peer({{200, R"({"username":"Pat"})"}}, certs.dir / "srv.pem", certs.dir / "srv.key");
    ASSERT_TRUE(peer.started());
    setenv("QELT_EVENT_URL", peer.url("https").c_str(), 1);
    EXPECT_EQ(start("abc"), std::vector<std::string>{"[launch] launch code accepted: account Pat"});
    EXPECT_EQ(peer.wait(1).size(), 1u);
    EXPECT_FALSE(g_one_time_key.pending());
  }
  HttpPeer untrusted({{200, kGrantReply}}, certs.dir / "self.pem", certs.dir / "self.key");
  ASSERT_TRUE(untrusted.started());
  setenv("QELT_EVENT_URL", untrusted.url("https").c_str(), 1);
  EXPECT_EQ(start("abc"), std::vector<std::string>{not_accepted(0)});
  // The connection fails while the certificate is checked, before the HTTP request, so the code is
  // not sent to this server.
  EXPECT_TRUE(untrusted.requests().empty());
  EXPECT_FALSE(g_one_time_key.pending());
}

}  // namespace
