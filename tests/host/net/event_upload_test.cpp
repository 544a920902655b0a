// The race-result upload: the body, the race's frozen roster, the uploader with a scripted send function, the
// store subscriber on the real store, and the send function against an HTTP(S) double on 127.0.0.1.
#include "host/net/event_upload.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/game/game_state.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/fixtures/test_ca.h"
#include "tests/host/net/http_peer.h"

using namespace qelt::host;
using namespace qelt::host::event_upload;
using namespace std::chrono_literals;

namespace {

// Written without spaces, and that matters: the same kind of result with spaces after the colons
// yields no body in the test below.
const std::string kDone = R"({"final":true,"completed":true,"places":[1,2]})";
const std::string kUnfinished = R"({"final":true,"completed":false,"places":[]})";
const std::string kRunning = R"({"final":false,"completed":false})";

// A complete set that yields a body; tests spoil or replace single keys. Values are JSON text, so
// 7 stays a number and a name carries its quotes.
Keys race_keys() {
  return {{"lobby", "\"hosting\""}, {"race_type", "\"circuit\""}, {"track", "7"}, {"track_name", "\"Canyon\""},
          {"route_name", ""},       {"laps", "3"},                {"roster", "[\"a\",\"b\"]"}, {"race_result", kDone}};
}

TEST(EventUploadBody, WhenAndWhat) {
  // route_name is empty and therefore missing from the body, not sent as an empty string.
  EXPECT_EQ(body("r1", race_keys()),
            R"({"race_id":"r1","lobby":"hosting","race_type":"circuit","track":7,"track_name":"Canyon","laps":3,)"
            R"("roster":["a","b"],"race_result":)" + kDone + "}");
  struct Case {
    const char* what;
    std::string race_id, key, value;
  };
  const Case empty_cases[] = {
      {"no race id", "", "", ""},
      {"no roster", "r1", "roster", ""},
      {"lobby offline", "r1", "lobby", "\"offline\""},
      {"lobby unquoted", "r1", "lobby", "hosting"},
      {"no lobby", "r1", "lobby", ""},
      {"result not completed", "r1", "race_result", kUnfinished},
      {"result not final", "r1", "race_result", kRunning},
      {"result with spaces", "r1", "race_result", R"({"final": true, "completed": true, "p":1})"},
      {"no result", "r1", "race_result", ""},
  };
  for (const Case& c : empty_cases) {
    Keys keys = race_keys();
    // One key is changed in an otherwise good set, so the empty body can only come from that key.
    // The first case changes none, as its fault is the empty race id.
    if (!c.key.empty()) keys[c.key] = c.value;
    EXPECT_EQ(body(c.race_id, keys), "") << c.what;
  }
  Keys joined = race_keys();
  joined["lobby"] = "\"joined\"";
  joined.erase("track");
  joined["other"] = "1";
  // rfind from position 0 tests only how the body starts: with track erased, track_name follows
  // race_type directly.
  EXPECT_EQ(body("r2", joined).rfind(R"({"race_id":"r2","lobby":"joined","race_type":"circuit","track_name")", 0), 0u);
}

TEST(EventUploadBody, FillFrom) {
  Keys keys = {{"lobby", ""}, {"track", "7"}};
  // Only missing or empty keys are filled: the empty lobby takes the new value, track keeps 7
  // although 9 is offered, and laps is added.
  fill_from(keys, {{"lobby", "\"hosting\""}, {"track", "9"}, {"laps", "3"}});
  EXPECT_EQ(keys, (Keys{{"lobby", "\"hosting\""}, {"track", "7"}, {"laps", "3"}}));
}

TEST(EventUploadBody, TheRosterFreezesAtTheFirstFinalResult) {
  Race race;
  Keys keys = race_keys();
  keys["race_result"] = kRunning;
  keys["roster"] = "[\"early\"]";
  EXPECT_EQ(race.body("r1", keys), "");
  EXPECT_EQ(race.roster, "");  // not final yet
  // This result is final but not completed: it gives no body, yet it already freezes the roster,
  // so the later one with late in it is ignored for this race.
  keys["race_result"] = kUnfinished;
  keys["roster"] = "[\"a\"]";
  EXPECT_EQ(race.body("r1", keys), "");
  EXPECT_EQ(race.roster, "[\"a\"]");
  keys["race_result"] = kDone;
  keys["roster"] = "[\"a\",\"late\"]";
  const std::string sent = race.body("", keys);  // no envelope race id: the stored one stays
  EXPECT_NE(sent.find(R"("roster":["a"])"), std::string::npos) << sent;
  EXPECT_NE(sent.find(R"("race_id":"r1")"), std::string::npos) << sent;
  keys["roster"] = "[\"b\"]";
  EXPECT_NE(race.body("r2", keys).find(R"("roster":["b"])"), std::string::npos);  // a new race
}

TEST(EventUploadTiming, BackOffAndHold) {
  // The wait doubles from the base: attempt 0 gives 2 s and attempt 7 gives 256 s. Attempt 8 would
  // give 512 s and is held to 300 s, as are all later ones, up to a count as high as 40.
  const std::pair<int, int> cases[] = {{0, 2}, {1, 4}, {2, 8}, {3, 16}, {4, 32}, {5, 64}, {6, 128}, {7, 256},
                                       {8, 300}, {9, 300}, {11, 300}, {40, 300}};
  for (const auto& [attempt, seconds] : cases)
    EXPECT_EQ(backoff(attempt, 2000ms), std::chrono::seconds(seconds)) << attempt;
  EXPECT_EQ(backoff(3, 1ms), 8ms);
  const Clock::time_point t0{};
  EXPECT_EQ(hold_expiry(t0, 30000ms), t0 + 30s);
}

// A send function that answers from a script (the last status once it is used up) and records every body; a
// closed gate holds each send until it opens.
struct Script {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> statuses;
  std::vector<std::string> bodies;
  bool gate_open = true;

  // The function keeps a pointer to this Script, so the Script has to outlive its use by an
  // Uploader; tests declare it first for that reason.
  SendFn fn() {
    return [this](const std::string& body) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return gate_open; });
      // The count of bodies before this one is the index, so the first send takes the first
      // status. statuses must not be empty, or there is no last entry to fall back on.
      const int status = statuses[std::min(bodies.size(), statuses.size() - 1)];
      bodies.push_back(body);
      cv.notify_all();
      return status;
    };
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mu);
    return bodies;
  }
  void open_gate() {
    std::lock_guard lock(mu);
    gate_open = true;
    cv.notify_all();
  }
};

// An hour's hold and 1 ms back-off base: only release, drain or another race moves a body.
Uploader* uploader_for(Script& s, int attempts = 12) { return new Uploader(s.fn(), 3600s, 1ms, attempts); }

TEST(EventUploader, HoldsUntilReleasedAndQueuesAnEarlierRace) {
  Script s;
  s.statuses = {200};
  {
    Uploader u(s.fn(), 3600s, 1ms, 12);
    u.hold("A", "a1");
    // A second body for the same race replaces the first: only a2 is sent after the release.
    u.hold("A", "a2");
    u.hold("A", "");  // nothing
    EXPECT_TRUE(s.sent().empty());
    u.release();
    EXPECT_TRUE(u.drain(5000ms));
    EXPECT_EQ(s.sent(), std::vector<std::string>{"a2"});

    u.hold("A", "a3");
    u.hold("B", "b1");  // queues a3 at once
    // Polled instead of drained, because drain would push out b1 as well and hide that a3 left on
    // its own.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (s.sent().size() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(s.sent(), (std::vector<std::string>{"a2", "a3"}));
    EXPECT_TRUE(u.drain(5000ms));  // and b1 with it
    EXPECT_EQ(s.sent(), (std::vector<std::string>{"a2", "a3", "b1"}));
    EXPECT_TRUE(u.drain(0ms));  // nothing pending
  }
}

TEST(EventUploader, RetriesByStatus) {
  struct Case {
    std::vector<int> statuses;
    size_t attempts;
  };
  // 200, 202 and the 4xx codes shown alone end the work after one send. In the last row 429, 503,
  // 408, 0, 302 and 100 are each retried, and the 200 comes seventh.
  const Case cases[] = {
      {{200}, 1}, {{202}, 1}, {{404}, 1}, {{400}, 1}, {{499}, 1},
      {{201}, 12},  // another 2xx is no acceptance: retried, then dropped after the twelfth
      {{429, 503, 408, 0, 302, 100, 200}, 7},
  };
  for (const Case& c : cases) {
    Script s;
    s.statuses = c.statuses;
    Uploader u(s.fn(), 3600s, 1ms, 12);
    u.hold("A", "a");
    // True means that nothing is left waiting, not that the body was accepted: the one answered
    // with 201 is dropped and drain still succeeds.
    EXPECT_TRUE(u.drain(10000ms));
    EXPECT_EQ(s.sent().size(), c.attempts) << c.statuses[0];
  }
}

TEST(EventUploader, ExitWaitsForTheSendOnlyUpToItsLimit) {
  Script s;
  s.statuses = {200};
  Uploader u(s.fn(), 3600s, 1ms, 12);
  EXPECT_TRUE(stderr_lines([&] { EXPECT_TRUE(finish(u, 5000ms)); }).empty());  // nothing pending: at once
  {
    // The gate is closed before the body is handed over, so the send cannot slip through before
    // the limit is tested.
    std::lock_guard lock(s.mu);
    s.gate_open = false;
  }
  u.hold("A", "a");
  // The send is stuck at the gate, so finish gives up after 50 ms with false and one line. The
  // body is not lost: once the gate opens, it goes out exactly once.
  EXPECT_EQ(stderr_lines([&] { EXPECT_FALSE(finish(u, 50ms)); }),
            std::vector<std::string>{"[event-upload] quit with races unsent"});
  s.open_gate();
  EXPECT_TRUE(u.drain(5000ms));
  EXPECT_EQ(s.sent().size(), 1u);
}

// The subscriber on the real store: store subscribers are never removed, so one watcher serves the test.
TEST(EventUploadWatcher, FollowsTheStore) {
  Script s;
  s.statuses = {200};
  Uploader* uploader = uploader_for(s);
  // Static storage lets the subscriber use the watcher without capturing it, and keeps the pointer
  // valid after the test body ends.
  static Watcher* watcher = nullptr;
  watcher = new Watcher(*uploader);
  state::subscribe([](const std::string& key, const std::string& value) { watcher->on_change(key, value); });

  // A finished race in a hosted lobby: held, then sent on the return to the lobby; track_name comes from
  // what was seen when the store no longer holds it.
  state::set_race("race-1", 1000);
  state::set("lobby", "\"hosting\"");
  state::set("race_type", "\"circuit\"");
  state::set("roster", "[\"p1\",\"p2\"]");
  state::set("track_name", "\"Canyon\"");
  state::set("track_name", "");
  EXPECT_EQ(stderr_lines([] { state::set("race_result", kDone); }),
            std::vector<std::string>{"[event-upload] race race-1 finished; sends on return to the lobby"});
  // Only the lobby screen releases the held body; the results screen leaves it waiting.
  state::set("screen", "\"/Menus/Results\"");
  EXPECT_TRUE(s.sent().empty());
  state::set("screen", "\"/Menus/MpLobby\"");
  EXPECT_TRUE(uploader->drain(5000ms));
  ASSERT_EQ(s.sent().size(), 1u);
  EXPECT_EQ(s.sent()[0], R"({"race_id":"race-1","lobby":"hosting","race_type":"circuit","track_name":"Canyon",)"
                         R"("roster":["p1","p2"],"race_result":)" + kDone + "}");

  // The same result again: no second line for the race.
  state::set("race_result", "");
  EXPECT_TRUE(stderr_lines([] { state::set("race_result", kDone); }).empty());
  state::set("race_result", "");
  EXPECT_TRUE(uploader->drain(5000ms));
  // The log line appears once for a race, the upload does not: setting the result again holds a
  // second body, which drain sends.
  EXPECT_EQ(s.sent().size(), 2u);

  // Offline: the line once, nothing posted.
  state::set_race("race-2", 1000);
  state::set("lobby", "\"offline\"");
  // The reason quotes the lobby as the store has it, JSON quotes included. Repeating the result
  // adds neither a line nor a body, so the count stays at 2.
  EXPECT_EQ(stderr_lines([] { state::set("race_result", kDone); }),
            std::vector<std::string>{
                "[event-upload] race race-2 not sent: not in a multiplayer lobby (lobby \"offline\")"});
  state::set("race_result", "");
  EXPECT_TRUE(stderr_lines([] { state::set("race_result", kDone); }).empty());
  EXPECT_TRUE(uploader->drain(5000ms));
  EXPECT_EQ(s.sent().size(), 2u);
}

class EventUploadHttp : public testing::Test {
 protected:
  void SetUp() override {
    // A proxy taken from the environment could divert the requests meant for the double on
    // 127.0.0.1.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(proxy);
    g_request_timeout = 15000ms;
  }
  void TearDown() override {
    // The environment and the time-out are shared by the whole process, so values left behind
    // would reach later tests.
    unsetenv("QELT_EVENT_URL");
    unsetenv("QELT_EVENT_TOKEN");
    unsetenv("SSL_CERT_FILE");
    g_request_timeout = 15000ms;
  }
};

const std::string kToken = "tok-55ab9e1";
const std::string kBody = R"({"race_id":"r-9","lobby":"joined"})";

TEST_F(EventUploadHttp, SendsWithTheBearerToken) {
  Certificates certs;
  ASSERT_TRUE(certs.made);
  // The double's certificate comes from an authority made for the test; the client has to be told
  // of it before the https round can succeed.
  setenv("SSL_CERT_FILE", (certs.dir / "ca.pem").c_str(), 1);
  for (const char* scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    HttpPeer peer({{202, "{\"ok\":true}"}}, scheme == std::string("https") ? certs.dir / "srv.pem" : "",
                  certs.dir / "srv.key");
    ASSERT_TRUE(peer.started());
    int status = 0;
    const SendFn send = sender(peer.url(scheme) + "/api/event-uploads", "Bearer " + kToken);
    const auto lines = stderr_lines([&] { status = send(kBody); });
    EXPECT_EQ(status, 202);
    // The log line names the race id, which is taken from the body being sent.
    EXPECT_EQ(lines, std::vector<std::string>{"[event-upload] POST r-9 -> 202"});
    const auto requests = peer.wait(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/event-uploads");
    EXPECT_EQ(requests[0].field("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(requests[0].field("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].field("Accept"), "application/json");
    EXPECT_EQ(requests[0].body, kBody);
  }
}

TEST_F(EventUploadHttp, NoAnswerGivesZeroAndTheError) {
  HttpPeer peer({{200, "", true}});
  ASSERT_TRUE(peer.started());
  // Shortened so that the missing answer costs 300 ms instead of 15 s; TearDown restores it.
  g_request_timeout = 300ms;
  int status = -1;
  const SendFn send = sender(peer.url() + "/api/event-uploads", "Bearer " + kToken);
  // This body has no race_id, so the log line has two spaces where the id would stand.
  const auto lines = stderr_lines([&] { status = send("{}"); });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[event-upload] POST  -> 0 ", 0), 0u) << lines[0];
  // Something must follow the status 0: the error text, whose wording is left open.
  EXPECT_GT(lines[0].size(), std::string("[event-upload] POST  -> 0 ").size());
  EXPECT_EQ(lines[0].find(kToken), std::string::npos);
  peer.release();
}

TEST_F(EventUploadHttp, StaysOffWithoutTokenOrWithARefusedAddress) {
  HttpPeer peer({{200, ""}});
  ASSERT_TRUE(peer.started());
  setenv("QELT_EVENT_URL", peer.url().c_str(), 1);
  unsetenv("QELT_EVENT_TOKEN");
  // A missing token, like an empty one, keeps the upload off without a log line, although the
  // address is set.
  EXPECT_TRUE(stderr_lines([] { event_upload_start(); }).empty());
  EXPECT_FALSE(event_upload_on());
  setenv("QELT_EVENT_TOKEN", "", 1);
  EXPECT_TRUE(stderr_lines([] { event_upload_start(); }).empty());
  EXPECT_FALSE(event_upload_on());

  // With a token in place, only the address can now keep the upload off, and each refusal logs its
  // own reason.
  setenv("QELT_EVENT_TOKEN", kToken.c_str(), 1);
  // Linux connects 0.0.0.0 to 127.0.0.1: a check that let it through would show at the double.
  setenv("QELT_EVENT_URL", ("http://0.0.0.0:" + std::to_string(peer.port())).c_str(), 1);
  EXPECT_EQ(stderr_lines([] { event_upload_start(); }),
            std::vector<std::string>{
                "[event-upload] off: upload address refused (http:// to a host that is not loopback)"});
  // The host is loopback this time, so the refusal comes from the user info alone.
  setenv("QELT_EVENT_URL", ("http://u:p@127.0.0.1:" + std::to_string(peer.port())).c_str(), 1);
  EXPECT_EQ(stderr_lines([] { event_upload_start(); }),
            std::vector<std::string>{"[event-upload] off: upload address refused (user info)"});
  EXPECT_FALSE(event_upload_on());
  EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
