// The race feed's tick, results and race ids, driven by scripted scanner samples.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "host/game/race_feed.h"
#include "tests/host/game/race_feed_driver.h"

namespace race = qelt::host::race;
namespace drv = race_feed_driver;

namespace {

// id against "xxxxxxxx-xxxx-7xxx-vxxx-xxxxxxxxxxxx": x a lower-case hex digit, v one of 8, 9, a and b.
bool uuid7_form(const std::string& id) {
  constexpr std::string_view form = "xxxxxxxx-xxxx-7xxx-vxxx-xxxxxxxxxxxx";
  // The equal length keeps form[i] in range in the loop.
  if (id.size() != form.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // Characters of the form other than x and v, the dashes and the version digit 7, must match as
    // they stand.
    const bool ok = form[i] == 'x' ? hex : form[i] == 'v' ? std::string_view("89ab").find(c) != std::string_view::npos
                                                          : c == form[i];
    if (!ok) return false;
  }
  return true;
}

// A failed ASSERT returns from its own scenario only, so the ones after it still run.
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
  // The time fills the first 12 hex digits; its leading zero shows that they are padded.
  const std::int64_t ms = 0x0123456789abLL;
  for (int i = 0; i < 64; ++i) {
    const std::string id = race::uuid7(ms);
    EXPECT_TRUE(uuid7_form(id)) << id;
    // The 15 characters are 12 time digits, two dashes and the version.
    EXPECT_EQ(id.substr(0, 15), "01234567-89ab-7") << id;
  }
}

TEST(RaceId, TenThousandWithoutRepeat) {
  std::set<std::string> ids;
  // All ids share one millisecond, so the digits after the time must tell them apart; the set
  // drops repeats.
  for (int i = 0; i < 10000; ++i) ids.insert(race::uuid7(1700000000000LL));
  EXPECT_EQ(ids.size(), 10000u);
}

}  // namespace
