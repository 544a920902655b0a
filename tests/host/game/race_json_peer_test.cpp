// Python as the peer: every golden text of the race feed is one JSON value for Python's json module.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/game/race_cases.h"

namespace {

constexpr const char* kPeer = R"(import json, sys
with open(sys.argv[1], encoding="utf-8") as texts, open(sys.argv[2], "w") as out:
    for text in texts:
        try:
            json.loads(text)
            out.write("ok\n")
        except ValueError as e:
            out.write("bad " + str(e) + "\n")
)";

TEST(RaceJsonPeer, EveryTextParses) {
  std::vector<std::pair<std::string, std::string>> texts;  // what, text
  for (const race_cases::TotalsCase& c : race_cases::totals_cases()) texts.emplace_back(c.what, race_cases::run(c));
  for (const auto* table :
       {&race_cases::standings_goldens(), &race_cases::stats_goldens(), &race_cases::roster_goldens()})
    for (const race_cases::Golden& c : *table) texts.emplace_back(c.what, c.text());

  TempDir dir;
  std::string lines;
  for (const auto& [what, text] : texts) {
    ASSERT_EQ(text.find('\n'), std::string::npos) << what;
    lines += text + '\n';
  }
  write_file(dir / "peer.py", kPeer);
  write_file(dir / "texts", lines);
  const fixtures::Run run = fixtures::run_program(
      {"/usr/bin/python3", dir / "peer.py", dir / "texts", dir / "verdicts"}, {}, dir.path, dir.path);
  ASSERT_EQ(run.exit.code, 0) << run.err;

  std::istringstream verdicts(read_file(dir / "verdicts"));
  std::string verdict;
  for (const auto& [what, text] : texts) {
    ASSERT_TRUE(std::getline(verdicts, verdict)) << what;
    EXPECT_EQ(verdict, "ok") << what << ": " << text;
  }
}

}  // namespace
