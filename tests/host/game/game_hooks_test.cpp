// The online library's log hook and the intro skip, hooked under their guest addresses and called by
// translated callers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/game/nx_log.h"
#include "host/game/skip_intro.h"
#include "recomp/guest_mem.h"
#include "tests/host/game/game_hooks_guest.h"

namespace {

using namespace game_hooks_test;

// An argument word or a double (two words) of a call.
struct Arg {
  std::vector<u32> words;
  Arg(u32 w) : words{w} {}  // implicit: table rows list plain words as they are
  static Arg d(double v) {
    u64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return q(bits);
  }
  static Arg q(u64 v) {
    Arg a{u32(v)};
    a.words.push_back(u32(v >> 32));
    return a;
  }
};

class GameHooksTest : public testing::Test {
 protected:
  GameHooksTest() : host_(std::make_unique<qelt::host::Host>()) {
    qelt::host::g_host = host_.get();
    host_->valloc(0x600000, 0x10000, true, 0x10000);
    thread_ = std::make_unique<qelt::cpu::Thread>(*host_, 0x10000);
    qelt::host::init_nx_log();
    qelt::host::init_skip_intro();
  }
  ~GameHooksTest() override {
    recomp::hooks().clear();
    thread_.reset();
    qelt::host::g_host = nullptr;
  }

  recomp::Ctx* ctx() { return thread_->ctx; }
  u32 ld(u32 a) { return recomp::ld32(ctx(), a); }
  void st(u32 a, u32 v) { recomp::st32(ctx(), a, v); }

  // A guest copy of s.
  u32 text(const std::string& s) {
    const u32 at = next_text_;
    next_text_ += u32(s.size() + 4) & ~3u;
    qelt::host::put_cstr(at, u32(s.size() + 1), s);
    return at;
  }

  // Calls rvLogMessage(type, prefix, channel, file, function, line, format, args...) through the translated
  // caller; what it logged.
  std::string log(const std::string& prefix, const std::string& channel, const std::string& function, u32 line,
                  const std::string& format, const std::vector<Arg>& args = {}) {
    std::vector<u32> words = {1, text(prefix), text(channel), text("file.cpp"), text(function), line, text(format)};
    for (const Arg& a : args) words.insert(words.end(), a.words.begin(), a.words.end());
    st(kArgCount, u32(words.size()));
    for (size_t i = 0; i < words.size(); i++) st(kArgs + 4 * u32(i), words[i]);
    testing::internal::CaptureStderr();
    const qelt::cpu::Result r = thread_->call_n(kLogCaller, nullptr, 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.kind, 0);
    return out;
  }

  // The message part of the one "[nx]" line a call of rvLogMessage logs with `format`.
  std::string formatted(const std::string& format, const std::vector<Arg>& args) {
    const std::string line = log("lobby/", "nx", "F", 1, format, args);
    const std::string head = "[nx] lobby/nx F:1 ";
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
    return line.substr(head.size(), line.size() - head.size() - 1);
  }

  std::unique_ptr<qelt::host::Host> host_;
  std::unique_ptr<qelt::cpu::Thread> thread_;
  u32 next_text_ = kTexts;
};

TEST_F(GameHooksTest, FormatsThePrintfSubsetOverTheGuestStack) {
  struct Row {
    const char* format;
    std::vector<Arg> args;
    std::string expected;
  };
  const u32 guest_text = text("guest text");
  const std::vector<Row> rows = {
      {"%I64d %d", {Arg::q(u64(-5)), 7}, "-5 7"},
      {"%llu|%I64x", {Arg::q(1ull << 40), Arg::q(0xABCDEF0123ull)}, "1099511627776|abcdef0123"},
      {"%5.2f", {Arg::d(3.14159)}, " 3.14"},
      {"%g %f", {Arg::d(0.5), Arg::d(-2.0)}, "0.5 -2.000000"},
      {"%*d %d", {9}, "%*d 9"},
      {"100%%", {}, "100%"},
      {"%q", {}, "%q"},
      {"%lx", {255}, "ff"},
      {"%hd", {65535}, "65535"},
      {"%p %i %X %u %c", {0xABC, u32(-3), 0xBEEF, u32(-1), 'Z'}, "abc -3 BEEF 4294967295 Z"},
      {"%+05d|%-4d|% d|%#x", {42, 7, 3, 16}, "+0042|7   | 3|0x10"},
      {"%s", {guest_text}, "guest text"},
      {"[%s]", {0}, "[]"},
      {"ab%-0", {}, "ab"},
      {"%I64s and %I64f", {guest_text, Arg::d(2.5)}, "guest text and 2.500000"},
  };
  for (const Row& row : rows) EXPECT_EQ(formatted(row.format, row.args), row.expected) << row.format;
  EXPECT_EQ(ld(kLogRan), rows.size());
}

TEST_F(GameHooksTest, OneConversionYieldsAtMost511Bytes) {
  EXPECT_EQ(formatted("%600d|%d", {1, 2}), std::string(511, ' ') + "|2");  // 599 spaces and "1" cut
}

TEST_F(GameHooksTest, FiltersRoutineMessagesAndAlwaysRunsTheGamesFunction) {
  struct Row {
    const char* prefix;
    const char* channel;
    const char* function;
    const char* message;
    bool logged;
  };
  const Row rows[] = {
      {"info/", "lobby", "Connect", "Login failed", true},
      {"info/", "lobby", "Connect", "Login failed. This is ok", false},
      {"info/", "lobby", "Connect", "Connected", false},
      {"info/", "lobby", "Connect", "request timed out", true},
      {"info/", "lobby", "Connect", "Closing socket", true},
      {"warn/", "lobby", "Connect", "Connected", true},
      {"", "lobby", "Connect", "This is ok", true},
      {"warn/", "http", "Get", "Login failed", false},
      {"warn/", "lobby", "rvSocketRouter::getStatus", "Login failed", false},
  };
  u32 runs = 0;
  for (const Row& row : rows) {
    const std::string out = log(row.prefix, row.channel, row.function, 77, row.message);
    const std::string line = std::string("[nx] ") + row.prefix + row.channel + " " + row.function + ":77 " +
                             row.message + "\n";
    EXPECT_EQ(out, row.logged ? line : "") << row.message;
    EXPECT_EQ(ld(kLogRan), ++runs) << row.message;
  }
}

TEST_F(GameHooksTest, TrailingLineFeedsAreRemoved) {
  EXPECT_EQ(log("warn/", "lobby", "F", 3, "two\n\n"), "[nx] warn/lobby F:3 two\n");
  EXPECT_EQ(log("warn/", "lobby", "F", 3, "inner\nline\n"), "[nx] warn/lobby F:3 inner\nline\n");
}

class SkipIntroTest : public GameHooksTest {
 protected:
  ~SkipIntroTest() override { unsetenv("QELT_SKIP_INTRO"); }

  void call_logos() {
    st(kLogosObj + 56, 1);
    const qelt::cpu::Result r = thread_->call_n(kLogosCaller, nullptr, 0);
    ASSERT_EQ(r.kind, 0);
  }
};

TEST_F(SkipIntroTest, OnReturnsToTheCallerAtOnce) {
  setenv("QELT_SKIP_INTRO", "1", 1);
  call_logos();
  EXPECT_EQ(ld(kLogosRan), 0u);
  EXPECT_EQ(ld(kLogosObj + 56), 0u);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));  // the callee took only its return address
  EXPECT_EQ(ld(kEaxAfter), kEaxMarker);
}

TEST_F(SkipIntroTest, OffRunsTheGamesFunctionAndTheOptionIsReadAtEveryCall) {
  setenv("QELT_SKIP_INTRO", "0", 1);
  call_logos();
  EXPECT_EQ(ld(kLogosRan), 1u);
  EXPECT_EQ(ld(kLogosObj + 56), 1u);
  EXPECT_EQ(ld(kEaxAfter), kBodyEax);
  EXPECT_EQ(ld(kEspAfter), ld(kEspBefore));

  setenv("QELT_SKIP_INTRO", "1", 1);
  call_logos();
  EXPECT_EQ(ld(kLogosRan), 1u);
  setenv("QELT_SKIP_INTRO", "0", 1);
  call_logos();
  EXPECT_EQ(ld(kLogosRan), 2u);
}

}  // namespace
