// The golden texts of the race feed: each case builds its text from a small scene; the tests compare it with
// the expected text, and the peer test reads every one of them with Python's json module.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/game/race_feed.h"

namespace race_cases {

struct Golden {
  const char* what;
  std::function<std::string()> text;
  std::string expected;
};

// A sequence of totals operations, each giving its result (0 or 1 for the bool ones, 0 for the void ones),
// and the json of one racer afterwards.
struct TotalsCase {
  const char* what;
  std::vector<std::function<int(qelt::host::race::Totals&)>> ops;
  std::vector<int> results;
  int racer;
  std::string expected;
};

const std::vector<TotalsCase>& totals_cases();
const std::vector<Golden>& standings_goldens();
const std::vector<Golden>& stats_goldens();
const std::vector<Golden>& roster_goldens();

// The json of the racer after the case's operations on fresh totals; results receives what each gave.
std::string run(const TotalsCase& c, std::vector<int>* results = nullptr);

}  // namespace race_cases
