// The powerup vocabulary, the race totals after sequences of hook and feed reports, and the lookup in the
// index:name lists of the game's scripts.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "host/game/hit_hook.h"
#include "host/game/race_feed.h"
#include "tests/host/game/race_cases.h"

namespace hit = qelt::host::hit;
namespace race = qelt::host::race;

namespace {

TEST(PowerupVocabulary, NamesHitsAndDamage) {
  struct Case {
    int kind;
    const char* name;
    bool hits;
    int damage;
  };
  const Case cases[] = {
      {INT_MIN, "unknown", true, 100}, {-1, "unknown", true, 100}, {0, "nitro", false, 100},
      {1, "shock", true, 50},          {2, "shunt", true, 100},    {3, "bolt", true, 50},
      {4, "barge", true, 100},         {5, "mine", true, 100},     {6, "repair", false, 100},
      {7, "shield", true, 100},        {8, "unknown", true, 100},  {INT_MAX, "unknown", true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(hit::powerup_name(c.kind), c.name);
    EXPECT_EQ(hit::is_hit(c.kind), c.hits);
    EXPECT_EQ(hit::damage(c.kind), c.damage);
  }
}

TEST(RaceTotals, Sequences) {
  for (const race_cases::TotalsCase& c : race_cases::totals_cases()) {
    SCOPED_TRACE(c.what);
    std::vector<int> results;
    EXPECT_EQ(race_cases::run(c, &results), c.expected);
    EXPECT_EQ(results, c.results);
  }
}

TEST(RaceTotals, JsonCreatesNoRacer) {
  race::Totals totals;
  totals.json(4);
  // A racer that json had created would already be seen with no kind and wrecked_now clear; a first use of a
  // kind must still infer its collection, and a wrecked poll must still count.
  EXPECT_TRUE(totals.use(4, 2));
  totals.poll_wreck(4, true);
  EXPECT_NE(totals.json(4).find(R"("wrecks_suffered":1)"), std::string::npos);
}

TEST(RaceTotals, ProcessWideInstance) {
  race::Totals& t = race::totals();
  EXPECT_EQ(&t, &race::totals());
  t.reset();
  t.decoy_hit(1, 2);
  EXPECT_NE(race::totals().json(2).find(R"("decoy_hits_taken":1)"), std::string::npos);
  t.reset();
  EXPECT_EQ(race::totals().json(2).find(R"("decoy_hits_taken":1)"), std::string::npos);
}

TEST(RaceLookupName, Entries) {
  struct Case {
    const char* list;
    long id;
    const char* name;
  };
  const Case cases[] = {
      {"12:Alpha,3:Beta", 3, "Beta"},
      {"12:Alpha,3:Beta", 12, "Alpha"},
      {"12:Alpha,3:Beta", 1, ""},
      {"12:Alpha,2:Two", 2, "Two"},
      {"1:,1:later", 1, ""},
      {"5: a b ,6:c", 5, " a b "},
      {"3:Beta:x", 3, "Beta:x"},
      {"-1:none,1:one", -1, "none"},
      {"", 0, ""},
      {",,7:seven,", 7, "seven"},
      {"7", 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + std::to_string(c.id));
    EXPECT_EQ(race::lookup_name(c.list, c.id), c.name);
  }
}

}  // namespace
