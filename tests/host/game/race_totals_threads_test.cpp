// The race totals from the hook's and the feed's threads at once: no count is lost, a collection is inferred
// once, and every json taken meanwhile is a whole text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/game/race_feed.h"

namespace race = qelt::host::race;

namespace {

TEST(RaceTotalsThreads, CountsFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  race::Totals totals;
  std::atomic<int> inferred{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kThreads; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; n < kRounds; ++n) {
        if (totals.use(0, 1)) ++inferred;
        totals.hit({w + 1, 0, 2, false, n % 2 == 0, unsigned(n)});
        totals.poll_wreck(0, false);
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      const std::string text = totals.json(0);
      ASSERT_EQ(text.front(), '{');
      ASSERT_EQ(text.back(), '}');
    }
  });
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();

  EXPECT_EQ(inferred, 1);
  const std::string text = totals.json(0);
  EXPECT_NE(text.find(R"("uses":{"shock":2000})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("hits_taken":{"shunt":2000})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("damage_taken":{"shunt":200000})"), std::string::npos) << text;
}

}  // namespace
