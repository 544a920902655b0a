// The game-state store: what set announces, the three JSON lines with their envelopes, the plain snapshot,
// quoting, and subscribers that call back into the store. The store is process-wide, so each test uses keys
// of its own and records only what happens after it subscribed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/game/game_state.h"

namespace state = qelt::host::state;

namespace {

using Change = std::pair<std::string, std::string>;

// The changes announced after it was made (subscribers stay for the process, so it is shared).
std::shared_ptr<std::vector<Change>> record_changes() {
  // The vector is shared with the lambda, which the store keeps after the test has ended, so a
  // late announcement still has somewhere to go.
  auto seen = std::make_shared<std::vector<Change>>();
  state::subscribe([seen](const std::string& k, const std::string& v) { seen->emplace_back(k, v); });
  return seen;
}

// Hides every public key from the snapshot and clears the envelope.
void clear_public_state() {
  // The empty value is how a key leaves the snapshot. Keys starting with an underscore are not
  // listed there, so they keep their values.
  for (const auto& [key, value] : state::snapshot_plain()) state::set(key, "");
  // An empty id makes the lines carry neither race field, which the exact comparisons in the tests
  // rely on.
  state::set_race("", -1);
}

struct SetCase {
  const char* what;
  std::string key;
  // Without a value the key is left unset, which is what tells set_new_empty from set_to_empty.
  std::optional<std::string> before;  // set before recording
  std::string value;
  std::string got;                    // get afterwards
  bool announced;
  bool in_snapshot;
};

// A public key is announced when what get answers changes: set_new_empty reads as "" before and
// after, so nothing is said, while set_to_empty goes from "3" to "" and is announced.
const SetCase kSetCases[] = {
    {"dev_ keys are never stored", "dev_x", std::nullopt, "1", "", false, false},
    {"private keys are stored but not announced", "_x", std::nullopt, "1", "1", false, false},
    {"a change", "set_change", "1", "2", "2", true, true},
    {"an unchanged value", "set_same", "2", "2", "2", false, true},
    {"a new key with the empty value", "set_new_empty", std::nullopt, "", "", false, false},
    {"an existing key set to empty", "set_to_empty", "3", "", "", true, false},
};

TEST(GameState, SetStoresAndAnnouncesByKeyClass) {
  for (const SetCase& c : kSetCases) {
    // This must come before record_changes, or the first value would be recorded too and the
    // unchanged row would see one change instead of none.
    if (c.before) state::set(c.key, *c.before);
    const auto seen = record_changes();
    state::set(c.key, c.value);
    EXPECT_EQ(state::get(c.key), c.got) << c.what;
    // The whole list is compared, so a second announcement of the same change fails as well as a
    // missing one.
    const std::vector<Change> expected =
        c.announced ? std::vector<Change>{{c.key, c.value}} : std::vector<Change>{};
    EXPECT_EQ(*seen, expected) << c.what;
    EXPECT_EQ(state::snapshot_plain().count(c.key), c.in_snapshot ? 1u : 0u) << c.what;
    // Searching for the key with its quotes matches whole keys: a bare _x would also be found
    // inside "dev_x".
    EXPECT_EQ(state::snapshot_json().find(state::json_quote(c.key)) != std::string::npos, c.in_snapshot)
        << c.what;
  }
  EXPECT_EQ(state::change_json("set_to_empty", ""), R"({"type":"change","key":"set_to_empty","value":null})");
}

struct EnvelopeCase {
  std::string race_id;
  int race_ms;
  // It starts with its own comma so that it can be spliced in after the type, and is empty when
  // the line has no race fields.
  std::string head;  // what follows {"type":"<type>"
};

// The time counts only beside an id: 500 with an empty id adds nothing. With an id, -1 leaves
// race_ms out but 0 is written.
const EnvelopeCase kEnvelopeCases[] = {
    {"", -1, ""},
    {"", 500, ""},
    {"", 0, ""},
    {"abc", -1, R"(,"race_id":"abc")"},
    {"abc", 0, R"(,"race_id":"abc","race_ms":0)"},
    {"R", 53211, R"(,"race_id":"R","race_ms":53211)"},
    {"a\"b", 7, R"(,"race_id":"a\"b","race_ms":7)"},
};

TEST(GameState, LinesCarryTheEnvelope) {
  clear_public_state();
  auto events = std::make_shared<std::vector<std::string>>();
  state::subscribe_events([events](const std::string& line) { events->push_back(line); });
  for (const EnvelopeCase& c : kEnvelopeCases) {
    const std::string row = c.race_id + "/" + std::to_string(c.race_ms);
    state::set_race(c.race_id, c.race_ms);
    EXPECT_EQ(state::envelope().race_id, c.race_id);
    EXPECT_EQ(state::envelope().race_ms, c.race_ms);
    EXPECT_EQ(state::change_json("k", "1"), R"({"type":"change")" + c.head + R"(,"key":"k","value":1})") << row;
    EXPECT_EQ(state::snapshot_json(), R"({"type":"snapshot")" + c.head + R"(,"state":{}})") << row;
    // An event carries the envelope it is given, not the current one.
    state::set_race("other", 1);
    state::event("hit", R"({"by":1})", {c.race_id, c.race_ms});
    // Nothing waits here, so the line has to arrive before event returns. The assertion also keeps
    // back() from being called on an empty vector.
    ASSERT_FALSE(events->empty());
    EXPECT_EQ(events->back(), R"({"type":"event")" + c.head + R"(,"event":"hit","data":{"by":1}})") << row;
  }
  state::set_race("", -1);
}

TEST(GameState, ThePartExampleLines) {
  clear_public_state();
  EXPECT_EQ(state::snapshot_json(), R"({"type":"snapshot","state":{}})");

  auto forwarded = std::make_shared<std::vector<std::string>>();
  // The line is built inside the callback, so it takes the envelope current during set; that is
  // why set_race comes before the change of lap. The key filter matters because the subscriber
  // stays for later tests.
  state::subscribe([forwarded](const std::string& k, const std::string& v) {
    if (k == "lap") forwarded->push_back(state::change_json(k, v));
  });
  state::set_race("R", 53211);
  state::set("lap", "2");
  EXPECT_EQ(*forwarded, std::vector<std::string>{
                            R"({"type":"change","race_id":"R","race_ms":53211,"key":"lap","value":2})"});

  state::set_race("", -1);
  state::set("lap", "");
  // Values are JSON text, so a string brings its own quotes and escapes and the snapshot repeats
  // them unchanged.
  state::set("lobby", R"("Main \"room\"")");
  // Set after lobby but printed before it: the snapshot goes by key, not by order of arrival.
  state::set("laps", "3");
  state::set("_hidden", "1");
  EXPECT_EQ(state::snapshot_json(), R"({"type":"snapshot","state":{"laps":3,"lobby":"Main \"room\""}})");
  clear_public_state();
}

TEST(GameState, SnapshotPlainUnquotesStringsLeniently) {
  clear_public_state();
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\"b")", R"(a"b)"},
      {R"("\u0041")", "u0041"},
      {R"("a\")", R"(a\)"},  // a backslash just before the last byte stays
      {R"("")", ""},
      {"\"", "\""},
      {R"("xy)", "x"},       // the last byte is dropped unseen
      {"3", "3"},
      {R"({"a":"b"})", R"({"a":"b"})"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) state::set("plain" + std::to_string(i), cases[i].first);
  const auto plain = state::snapshot_plain();
  ASSERT_EQ(plain.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(plain.at("plain" + std::to_string(i)), cases[i].second) << cases[i].first;
  clear_public_state();
}

TEST(GameState, JsonQuote) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {std::string("\0\x01\x1f\n", 4), R"("\u0000\u0001\u001f\u000a")"},
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
      {"\t\xC3", "\"\\u0009" + R + "\""},
      {"\t\xC3\xA9", "\"\\u0009\xC3\xA9\""},
      {"\xED\xB0\x80", "\"" + R + R + R + "\""},  // a lone surrogate as a "\udc00" key is stored
      {"n\xC3\"", "\"n" + R + "\\\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(state::json_quote(in), out) << in;
}

TEST(GameState, SubscribersRunInOrderAndMayCallBackIntoTheStore) {
  auto calls = std::make_shared<std::vector<std::string>>();
  auto added = std::make_shared<bool>(false);
  state::subscribe([calls](const std::string& k, const std::string&) {
    if (k.starts_with("reent_")) calls->push_back("first " + k);
  });
  state::subscribe([calls, added](const std::string& k, const std::string& v) {
    if (!k.starts_with("reent_")) return;
    calls->push_back("second " + k);
    if (k == "reent_a") {
      state::set("reent_b", v);  // announced to everyone before this call returns
      calls->push_back("snapshot has b: " + std::to_string(state::snapshot_plain().count("reent_b")));
    }
    // The nested set of reent_b gets here first, so the late subscriber is added during that
    // announcement, and the flag stops the outer call from adding another. It sees neither reent_b
    // nor reent_a.
    if (!*added) {
      *added = true;  // a subscriber added now sees the next change
      state::subscribe([calls](const std::string& k2, const std::string&) {
        if (k2.starts_with("reent_")) calls->push_back("late " + k2);
      });
    }
  });
  state::subscribe([calls](const std::string& k, const std::string&) {
    if (k.starts_with("reent_")) calls->push_back("third " + k);
  });

  state::set("reent_a", "1");
  // The nested change runs through all three subscribers before the outer one reaches the third.
  EXPECT_EQ(*calls, (std::vector<std::string>{"first reent_a", "second reent_a", "first reent_b", "second reent_b",
                                              "third reent_b", "snapshot has b: 1", "third reent_a"}));
  EXPECT_EQ(state::get("reent_b"), "1");
  calls->clear();
  state::set("reent_c", "1");
  EXPECT_EQ(*calls, (std::vector<std::string>{"first reent_c", "second reent_c", "third reent_c", "late reent_c"}));
  for (const char* k : {"reent_a", "reent_b", "reent_c"}) state::set(k, "");
}

TEST(GameState, EnableLogWritesPublicChanges) {
  state::enable_log();
  // Capturing starts after enable_log, so the text holds just what the three sets print.
  testing::internal::CaptureStderr();
  state::set("logged", "\"on\"");
  state::set("_unlogged", "1");
  state::set("dev_unlogged", "1");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[state] logged=\"on\"\n");
  state::set("logged", "");
}

}  // namespace
