// Python as the peer: every change and event line the race feed scenarios produce is JSON for Python's json
// module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/game/json_peer.h"
#include "tests/host/game/race_feed_driver.h"

namespace drv = race_feed_driver;

namespace {

TEST(RaceFeedPeer, EveryLineParses) {
  for (const auto* scenarios : {&drv::lifecycle_scenarios(), &drv::timing_scenarios(), &drv::result_scenarios()})
    for (const drv::Scenario& s : *scenarios) {
      drv::fresh_store();
      s.run();
    }
  const std::vector<std::string>& lines = drv::recorded().lines;
  ASSERT_GT(lines.size(), 100u);
  const std::vector<std::string> verdicts = python_json_verdicts(lines);
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(verdicts[i], "ok") << lines[i];
}

}  // namespace
