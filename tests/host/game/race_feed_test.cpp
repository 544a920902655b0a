// The race feed's tick, results and race ids, driven by scripted scanner samples.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "host/game/race_feed.h"
#include "tests/host/game/race_feed_driver.h"

namespace race = qelt::host::race;
namespace drv = race_feed_driver;

namespace {

void run_all(const std::vector<drv::Scenario>& scenarios) {
  for (const drv::Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    drv::fresh_store();
    s.run();
  }
}

TEST(RaceFeedTick, Lifecycle) { run_all(drv::lifecycle_scenarios()); }
TEST(RaceFeedTick, LapTimingAndPowerupEvents) { run_all(drv::timing_scenarios()); }
TEST(RaceFeedResult, ResultsAndAwards) { run_all(drv::result_scenarios()); }

TEST(RaceId, FormatVersionVariantAndTime) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::int64_t ms = 0x0123456789abLL;
  for (int i = 0; i < 64; ++i) {
    const std::string id = race::uuid7(ms);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_EQ(id.substr(0, 15), "01234567-89ab-7") << id;
  }
}

TEST(RaceId, TenThousandWithoutRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 10000; ++i) ids.insert(race::uuid7(1700000000000LL));
  EXPECT_EQ(ids.size(), 10000u);
}

}  // namespace
