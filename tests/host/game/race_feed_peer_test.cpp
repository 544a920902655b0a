// Python as the peer: every change and event line the race feed scenarios produce is JSON for Python's json
// module.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/game/race_feed_driver.h"

namespace drv = race_feed_driver;

namespace {

constexpr const char* kPeer = R"(import json, sys
with open(sys.argv[1], encoding="utf-8") as lines, open(sys.argv[2], "w") as out:
    for line in lines:
        try:
            json.loads(line)
            out.write("ok\n")
        except ValueError as e:
            out.write("bad " + str(e) + "\n")
)";

TEST(RaceFeedPeer, EveryLineParses) {
  for (const auto* scenarios : {&drv::lifecycle_scenarios(), &drv::timing_scenarios(), &drv::result_scenarios()})
    for (const drv::Scenario& s : *scenarios) {
      drv::fresh_store();
      s.run();
    }
  const std::vector<std::string>& lines = drv::recorded().lines;
  ASSERT_GT(lines.size(), 100u);

  TempDir dir;
  std::string text;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.find('\n'), std::string::npos) << line;
    text += line + '\n';
  }
  write_file(dir / "peer.py", kPeer);
  write_file(dir / "lines", text);
  const fixtures::Run run = fixtures::run_program(
      {"/usr/bin/python3", dir / "peer.py", dir / "lines", dir / "verdicts"}, {}, dir.path, dir.path);
  ASSERT_EQ(run.exit.code, 0) << run.err;

  std::istringstream verdicts(read_file(dir / "verdicts"));
  std::string verdict;
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::getline(verdicts, verdict)) << line;
    EXPECT_EQ(verdict, "ok") << line;
  }
}

}  // namespace
