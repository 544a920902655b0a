// Python as the peer: every golden text of the race feed is one JSON value for Python's json module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/game/json_peer.h"
#include "tests/host/game/race_cases.h"

namespace {

TEST(RaceJsonPeer, EveryTextParses) {
  std::vector<std::string> whats, texts;
  for (const race_cases::TotalsCase& c : race_cases::totals_cases()) {
    whats.push_back(c.what);
    texts.push_back(race_cases::run(c));
  }
  for (const auto* table :
       {&race_cases::standings_goldens(), &race_cases::stats_goldens(), &race_cases::roster_goldens()})
    for (const race_cases::Golden& c : *table) {
      whats.push_back(c.what);
      texts.push_back(c.text());
    }
  const std::vector<std::string> verdicts = python_json_verdicts(texts);
  for (size_t i = 0; i < texts.size(); i++) EXPECT_EQ(verdicts[i], "ok") << whats[i] << ": " << texts[i];
}

}  // namespace
