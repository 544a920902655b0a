// Race recording into a temporary folder, driven through the game-state store. The store and the recorder are
// process-wide: ctest runs each test in a process of its own.
#include "host/game/race_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/game/game_state.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace state = qelt::host::state;
namespace race_record = qelt::host::race_record;

// getline drops the newline and would also return a last piece that has none, so the full-disk
// test checks the file's last character separately.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// The subscriptions capture this and are not removed, so the fixture relies on each test having a
// process of its own.
class RaceRecordTest : public testing::Test {
 protected:
  RaceRecordTest() {
    // Every line the store produces, in order, as the recorder receives them.
    state::subscribe([this](const std::string& key, const std::string& value) {
      produced_.push_back(state::change_json(key, value));
    });
    state::subscribe_events([this](const std::string& line) { produced_.push_back(line); });
  }
  // Checks that starting prints its one line and nothing else. The folder is not made yet: the
  // first test finds it missing after a start.
  void start() {
    testing::internal::CaptureStderr();
    race_record::start(folder_);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[race-record] multiplayer races saved to " + folder_ + "\n");
  }
  std::string file(const std::string& race_id) const { return folder_ + "/" + race_id + ".jsonl"; }
  // The lines produced from index `from` on.
  std::vector<std::string> produced_since(size_t from) const {
    return std::vector<std::string>(produced_.begin() + long(from), produced_.end());
  }

  TempDir dir_;
  // Initialized from dir_, which must therefore be declared before it.
  std::string folder_ = dir_ / "races";
  std::vector<std::string> produced_;
};

TEST_F(RaceRecordTest, ARaceIsItsSnapshotThenEveryLineUntilTheLobbyScreen) {
  EXPECT_FALSE(race_record::on());
  start();
  EXPECT_TRUE(race_record::on());
  state::set("lobby", R"("hosting")");
  state::set("screen", R"("Menu/MpLobby")");  // no file open: nothing happens
  EXPECT_FALSE(exists(folder_));
  state::set_race("r1", 0);
  // Taken after the race id is set, as the recording begins with the next line produced.
  const size_t first = produced_.size();
  state::set("speed", "5");
  state::event("collect", R"({"racer":1})", state::envelope());
  // Clearing the race id does not close the file; the lobby screen below does, and its own line is
  // the last one written.
  state::set_race("", -1);
  state::set("speed", "6");  // no race id: goes to the open file
  state::set("screen", R"("Race/MpLobby")");
  state::set("speed", "7");  // after the lobby screen: no file
  std::vector<std::string> expected = produced_since(first);
  // Drops the line of speed 7, which was produced after the file was closed.
  expected.pop_back();
  const std::vector<std::string> lines = lines_of(file("r1"));
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines[0].rfind(R"({"type":"snapshot","race_id":"r1")", 0), 0u) << lines[0];
  // The snapshot is taken after the change that opened the file, so it already holds speed 5, and
  // the change follows as a line of its own.
  EXPECT_NE(lines[0].find(R"("speed":5)"), std::string::npos) << lines[0];
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(lines[i + 1], expected[i]);
  EXPECT_NE(lines.back().find("Race/MpLobby"), std::string::npos);
}

TEST_F(RaceRecordTest, TheLobbyIsLookedAtOncePerRaceId) {
  start();
  state::set("lobby", R"("offline")");
  state::set_race("r2", 0);
  // The first line under r2 finds the lobby offline, and that decides for the whole race id:
  // hosting later opens no file.
  state::set("x", "1");
  state::set("lobby", R"("hosting")");
  state::set("x", "2");
  EXPECT_FALSE(exists(file("r2")));
  state::set_race("r3", 0);  // a new race id in a hosted lobby
  state::set("x", "3");
  // The snapshot and the one change.
  EXPECT_EQ(lines_of(file("r3")).size(), 2u);
}

TEST_F(RaceRecordTest, ANewRaceIdClosesTheFileAndARaceIdSeenAgainAppends) {
  start();
  state::set("lobby", R"("joined")");
  state::set_race("A", 0);
  state::set("x", "1");
  state::set_race("B", 0);
  state::set("x", "2");
  // A is opened a second time without being emptied, so a second snapshot follows the first two
  // lines.
  state::set_race("A", 0);
  state::set("x", "3");
  const std::vector<std::string> a = lines_of(file("A"));
  const std::vector<std::string> b = lines_of(file("B"));
  ASSERT_EQ(a.size(), 4u);  // snapshot, x=1, snapshot, x=3
  EXPECT_EQ(a[2].rfind(R"({"type":"snapshot")", 0), 0u);
  EXPECT_NE(a[3].find(R"("value":3)"), std::string::npos);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(b[1].find(R"("value":2)"), std::string::npos);
}

TEST_F(RaceRecordTest, AFolderThatCannotBeMadeIsReportedOncePerRaceId) {
  // A plain file takes the folder's path, so the folder cannot be made.
  write_file(folder_, "a file where the folder should be");
  start();
  state::set("lobby", R"("hosting")");
  testing::internal::CaptureStderr();
  state::set_race("r4", 0);
  state::set("x", "1");
  // The second change under r4 fails silently; the new id r5 is reported again.
  state::set("x", "2");
  state::set_race("r5", 0);
  state::set("x", "3");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[race-record] cannot write " + file("r4") + "\n[race-record] cannot write " + file("r5") + "\n");
}

TEST_F(RaceRecordTest, AFullDiskLeavesWholeLinesAndOneLogLine) {
  // The file size limit holds for the whole process and its hard part cannot simply be raised
  // again, so the test runs in a child.
  const auto [status, err] = fixtures::in_child(dir_ / "err", [&] {
    // Writing past the limit raises SIGXFSZ, which ends a process by default. Ignored, it lets the
    // write fail with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    race_record::start(folder_);
    state::set("lobby", R"("hosting")");
    state::set_race("big", 0);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // 40 values of 60 letters come to 2400 bytes before any JSON around them, well past the limit
    // of 1000.
    for (int i = 0; i < 40; i++) state::set("line", "\"" + std::string(60, char('a' + i % 26)) + "\"");
  });
  ASSERT_TRUE(WIFEXITED(status));
  const std::string text = read_file(file("big"));
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), 1000u);
  // A line cut off at the limit would leave the file without a newline at its end.
  EXPECT_EQ(text.back(), '\n');
  for (const std::string& line : lines_of(file("big"))) EXPECT_EQ(line.back(), '}') << line;
  // Many of the 40 changes come after the limit is reached, yet one report is expected.
  EXPECT_EQ(fixtures::occurrences(err, "[race-record] cannot write " + file("big")), 1u) << err;
}

TEST_F(RaceRecordTest, EveryLineIsInTheFileWhenTheProcessEndsAtOnce) {
  const auto [status, err] = fixtures::in_child(dir_ / "err", [&] {
    race_record::start(folder_);
    state::set("lobby", R"("hosting")");
    state::set_race("quick", 0);
    for (int i = 0; i < 100; i++) state::set("n", std::to_string(i));
    // The process ends inside the callback, so the lines must have reached the file by then: one
    // snapshot and 100 changes.
    qelt::host::terminate_process(0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<std::string> lines = lines_of(file("quick"));
  ASSERT_EQ(lines.size(), 101u) << err;
  EXPECT_NE(lines.back().find(R"("value":99)"), std::string::npos);
}

TEST_F(RaceRecordTest, EveryLineIsUtf8Json) {
  start();
  state::set("lobby", R"("hosting")");
  state::set_race("utf", 0);
  // ED B0 80 would encode U+DC80, which valid UTF-8 does not allow.
  state::set("name", "\"\xED\xB0\x80 x\"");  // a raw value holding a lone surrogate's bytes
  // C3 A9 is a valid character, while FF occurs nowhere in UTF-8.
  state::event("award", "{\"who\":\"\xC3\xA9\xFF\"}", state::envelope());
  state::set_race("utf2", 0);
  state::set("name", R"("plain")");
  const std::string check = dir_ / "check.py";
  // Strict decoding raises an exception on a bad byte, as json.loads does on bad JSON, and either
  // one makes the exit code nonzero.
  write_file(check, "import json, sys\nfor path in sys.argv[1:]:\n"
                    "    for line in open(path, encoding='utf-8', errors='strict'):\n        json.loads(line)\n");
  const fixtures::Run r =
      fixtures::run_program({"/usr/bin/python3", check, file("utf"), file("utf2")}, {}, dir_.path, dir_.path);
  EXPECT_EQ(r.exit.code, 0) << r.err;
  // The snapshot, the name and the award: the lines with bad bytes are still written, not dropped.
  EXPECT_EQ(lines_of(file("utf")).size(), 3u);
}

}  // namespace
