// Spectator commands: rights from the request line, the checks of a frame in their order, the frame reader,
// the queue and the error lines.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/game/feed_command.h"
#include "host/game/game_state.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace fc = qelt::host::feed_command;
namespace state = qelt::host::state;
using fc::Code;
using fc::Value;

namespace {

using Entries = std::vector<std::pair<std::string, Value>>;

// The queue is process-wide: every test starts with it empty and the spectate screen in the given state.
class FeedCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    while (fc::pop()) {
    }
    spectating(true);
  }
  void TearDown() override { spectating(false); }
  static void spectating(bool open) { state::set("_spectate_open", open ? "true" : ""); }

  static std::string error(Code code, const std::string& message = "") { return fc::error_json(code, message); }
  static std::string malformed(const std::string& message) { return error(Code::malformed, message); }
};

struct AuthCase {
  std::string token;  // the configured one
  std::string line;
  int rights;
};

const AuthCase kAuthCases[] = {
    {"s3cret", "GET /feed HTTP/1.1", 0},
    {"s3cret", "GET", 0},
    {"s3cret", "GET /feed?x=1 HTTP/1.1", 0},
    {"s3cret", "GET /feed?tokens=s3cret HTTP/1.1", 0},
    {"s3cret", "GET /feed?x=1&token=s3cret HTTP/1.1", 2},
    {"s3cret", "GET /?token=s3cret", 2},
    {"s3cret", "GET /?token=s3cret&token=wrong HTTP/1.1", 2},
    {"s3cret", "GET /?token=wrong&token=s3cret HTTP/1.1", 1},
    {"s3cret", "GET /?token=s3crex HTTP/1.1", 1},
    {"s3cret", "GET /?token=s3cre HTTP/1.1", 1},
    {"s3cret", "GET /?token=s3cret1 HTTP/1.1", 1},
    {"s3cret", "GET /?token= HTTP/1.1", 1},
    {"s3cret", "GET /?x=1 token=s3cret", 0},  // the target ends at the space
    {"a b", "GET /?token=a%20b HTTP/1.1", 2},
    {"a b", "GET /?token=a+b HTTP/1.1", 1},
    {"a+b", "GET /?token=a+b HTTP/1.1", 2},
    {"a+b", "GET /?token=a%2bb HTTP/1.1", 2},
    {"a+b", "GET /?token=a%2Bb HTTP/1.1", 2},
    {"50%", "GET /?token=50% HTTP/1.1", 2},
    {"%zz", "GET /?token=%zz HTTP/1.1", 2},
    {"%2", "GET /?token=%2 HTTP/1.1", 2},
    {"", "GET /?token=anything HTTP/1.1", 1},
    {"", "GET /?token= HTTP/1.1", 1},
    {"", "GET /feed HTTP/1.1", 0},
};

TEST_F(FeedCommandTest, RightsFromTheRequestLine) {
  for (const AuthCase& c : kAuthCases) {
    fc::set_token(c.token);
    EXPECT_EQ(fc::auth_of(c.line), c.rights) << "token '" << c.token << "', " << c.line;
  }
  fc::set_token("");
}

const std::string kCommand = R"({"type":"command","set":{"a":1}})";

// depth objects, each the member "x" of the one around it.
std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"x":)";
  s.resize(s.size() - 5);
  s += "{}";
  s.append(size_t(depth - 1), '}');
  return s;
}

struct FrameCase {
  const char* what;
  bool allowed;
  std::string frame;
  std::string reply;  // the expected reply; "" means queued or ignored as the queued flag says
  bool queued;
};

std::vector<FrameCase> frame_cases() {
  const std::string not_object = fc::error_json(Code::malformed, "not a JSON object");
  const std::string bad_set = fc::error_json(Code::malformed, "set must be a non-empty object");
  const std::string padded = kCommand + std::string(fc::kMaxFrame - kCommand.size(), ' ');
  return {
      {"read-only comes first, even for a long frame", false, std::string(5000, 'x'),
       fc::error_json(Code::read_only, ""), false},
      {"read-only for a valid command", false, kCommand, fc::error_json(Code::read_only, ""), false},
      {"one byte too many", true, padded + " ", fc::error_json(Code::malformed, "command too large"), false},
      {"the largest frame", true, padded, "", true},
      {"white space around it", true, " \t\r\n" + kCommand + "\n ", "", true},
      {"white space as json.dumps writes it", true, R"({"type": "command", "set": {"a": 1, "b": "x"}})", "",
       true},
      {"empty", true, "", not_object, false},
      {"text after the value", true, kCommand + "x", not_object, false},
      {"an array", true, "[1]", not_object, false},
      {"a literal running on", true, R"({"a":truex})", not_object, false},
      {"a trailing comma", true, R"({"type":"command","set":{"a":1},})", not_object, false},
      {"a trailing comma in an array", true, R"({"type":"command","set":{"a":1},"x":[1,]})", not_object, false},
      {"a syntax error beats a bad set", true, R"({"type":"command","set":{}})" "]", not_object, false},
      {"type not a string", true, R"({"type":1})", fc::error_json(Code::malformed, "missing type"), false},
      {"no type", true, R"({"x":"command"})", fc::error_json(Code::malformed, "missing type"), false},
      {"another type is ignored", true, R"({"type":"ping"})", "", false},
      {"another type is ignored before set is looked at", true, R"({"type":"ping","set":5})", "", false},
      {"the first type counts", true, R"({"type":"ping","type":"command","set":{"a":1}})", "", false},
      {"no set", true, R"({"type":"command"})", bad_set, false},
      {"empty set", true, R"({"type":"command","set":{}})", bad_set, false},
      {"set an array", true, R"({"type":"command","set":[1]})", bad_set, false},
      {"set a number", true, R"({"type":"command","set":1})", bad_set, false},
      {"nine members", true, R"({"type":"command","set":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9}})",
       "", true},
      {"ten members", true,
       R"({"type":"command","set":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":0}})",
       fc::error_json(Code::malformed, "set has more than 9 members"), false},
      {"the first set counts", true, R"({"type":"command","set":{},"set":{"a":1}})", bad_set, false},
      {"a null value", true, R"({"type":"command","set":{"a":null}})",
       fc::error_json(Code::malformed, "value of a must be a boolean, number or string"), false},
      {"an object value, the key as sent", true, R"({"type":"command","set":{"ok":1,"k\u00e9":{}}})",
       fc::error_json(Code::malformed, "value of k\xC3\xA9 must be a boolean, number or string"), false},
      {"an array value", true, R"({"type":"command","set":{"a":[]}})",
       fc::error_json(Code::malformed, "value of a must be a boolean, number or string"), false},
      {"eight levels below the top", true, R"({"type":"command","set":{"a":1},"x":)" + nested(8) + "}", "",
       true},
      {"nine levels below the top", true, R"({"type":"command","set":{"a":1},"x":)" + nested(9) + "}",
       not_object, false},
      {"eight levels of arrays", true, R"({"type":"command","set":{"a":1},"x":)" + std::string(8, '[') +
       std::string(8, ']') + "}", "", true},
      {"nine levels of arrays", true, R"({"type":"command","set":{"a":1},"x":)" + std::string(9, '[') +
       std::string(9, ']') + "}", not_object, false},
      {"a scalar at depth nine", true, R"({"type":"command","set":{"a":1},"x":)" + std::string(8, '[') + "1" +
       std::string(8, ']') + "}", not_object, false},
  };
}

TEST_F(FeedCommandTest, FramesAreCheckedInOrder) {
  for (const FrameCase& c : frame_cases()) {
    EXPECT_EQ(fc::handle_frame(7, c.allowed, c.frame), c.reply) << c.what;
    const auto queued = fc::pop();
    EXPECT_EQ(queued.has_value(), c.queued) << c.what;
    if (queued) {
      EXPECT_EQ(queued->conn, 7u) << c.what;
    }
  }
}

struct ValueCase {
  std::string json;  // the value of "a"
  Value value;
};

const ValueCase kValueCases[] = {
    {"true", true},
    {"false", false},
    {"3", 3.0},
    {"-1.5e2", -150.0},
    {"0.25", 0.25},
    {"1.5", 1.5},
    {R"("x")", std::string("x")},
    {R"("\"\\\/\b\f\n\r\t")", std::string("\"\\/\b\f\n\r\t")},
    {R"("\u0041\u00e9\u20AC")", std::string("A\xC3\xA9\xE2\x82\xAC")},
    {R"("\ud83d\ude00")", std::string("\xF0\x9F\x98\x80")},
    {R"("\uDC00")", std::string("\xED\xB0\x80")},
    {"\"\xFF\xC3\"", std::string("\xFF\xC3")},  // raw bytes of 0x80 and above as they are
};

TEST_F(FeedCommandTest, ValuesAreQueuedInFrameOrder) {
  for (const ValueCase& c : kValueCases) {
    ASSERT_EQ(fc::handle_frame(1, true, R"({"type":"command","set":{"a":)" + c.json + R"(,"z":false}})"), "")
        << c.json;
    const auto queued = fc::pop();
    ASSERT_TRUE(queued) << c.json;
    EXPECT_EQ(queued->entries, (Entries{{"a", c.value}, {"z", false}})) << c.json;
  }
}

TEST_F(FeedCommandTest, BadStringsAndNumbersAreNotJson) {
  const char* const bad[] = {
      R"("\ud83d")",   R"("\ud83dx")",    R"("\ud83d\u0041")", R"("\ud83d\n")", R"("\ud83d\ud83d")",
      R"("\u12")",     R"("\u12G4")",     R"("\x")",           R"("abc)",       "\"a\x01\"",
      "\"a\nb\"",      "+1",              ".5",                "-",             "tru",
      "nul",           "x",
  };
  for (const char* json : bad)
    EXPECT_EQ(fc::handle_frame(1, true, R"({"type":"command","set":{"a":)" + std::string(json) + "}}"),
              malformed("not a JSON object"))
        << json;
  EXPECT_FALSE(fc::pop());
}

TEST_F(FeedCommandTest, NumbersIgnoreTheProcessLocale) {
  // A locale whose decimal point is a comma, made in a temporary folder.
  TempDir dir;
  write_file(dir / "comma.def", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n");
  fixtures::run_program({"/usr/bin/localedef", "-c", "-i", dir / "comma.def", dir / "comma"}, {}, dir.path,
                        dir.path);
  setenv("LOCPATH", dir.path.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "comma"), nullptr);
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale took hold
  const std::string reply = fc::handle_frame(1, true, R"({"type":"command","set":{"a":1.5}})");
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  ASSERT_EQ(reply, "");
  const auto queued = fc::pop();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->entries, (Entries{{"a", 1.5}}));
}

TEST_F(FeedCommandTest, OnlyOnTheSpectateScreen) {
  spectating(false);
  EXPECT_EQ(fc::handle_frame(1, true, kCommand), error(Code::not_spectating));
  // Frame errors still come before it.
  EXPECT_EQ(fc::handle_frame(1, true, R"({"type":"command","set":{"a":null}})"),
            malformed("value of a must be a boolean, number or string"));
  EXPECT_FALSE(fc::pop());
  spectating(true);
  EXPECT_EQ(fc::handle_frame(1, true, kCommand), "");
  EXPECT_TRUE(fc::pop());
}

TEST_F(FeedCommandTest, TheQueueHoldsTwoHundredFiftySixInArrivalOrder) {
  for (u32 i = 0; i < fc::kMaxQueued; ++i)
    ASSERT_EQ(fc::handle_frame(i, true, R"({"type":"command","set":{"n":)" + std::to_string(i) + "}}"), "");
  EXPECT_EQ(fc::handle_frame(999, true, kCommand), error(Code::busy));
  for (u32 i = 0; i < fc::kMaxQueued; ++i) {
    const auto queued = fc::pop();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->conn, i);
    EXPECT_EQ(queued->entries, (Entries{{"n", double(i)}}));
    if (i == 0) {
      EXPECT_EQ(fc::handle_frame(1000, true, kCommand), "");  // room again after a pop
    }
  }
  const auto last = fc::pop();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->conn, 1000u);
  EXPECT_FALSE(fc::pop());
}

TEST_F(FeedCommandTest, ErrorLinesAndCodeNames) {
  EXPECT_EQ(error(Code::unknown_key), R"({"type":"error","code":"unknown_key","message":"unknown key"})");
  EXPECT_EQ(error(Code::bad_token),
            R"({"type":"error","code":"bad_token","message":"wrong command token; connected read-only"})");
  EXPECT_EQ(error(Code::not_spectatable, "racer 3 \"out\""),
            R"({"type":"error","code":"not_spectatable","message":"racer 3 \"out\""})");
  EXPECT_EQ(error(Code(9)), R"({"type":"error","code":"failed","message":"command failed"})");
  EXPECT_EQ(error(Code(0xFFFFFFFF), "x"), R"({"type":"error","code":"failed","message":"x"})");

  for (u32 i = 0; i < fc::kCodes.size(); ++i) EXPECT_EQ(fc::code_from_name(fc::kCodes[i].name), Code(i));
  for (const char* other : {"", "BUSY", "busy ", "failed", "nope"})
    EXPECT_EQ(fc::code_from_name(other), Code::failed) << other;
}

}  // namespace
