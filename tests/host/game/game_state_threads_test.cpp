// The store changed from eight threads while another takes snapshots: snapshots stay whole JSON, and every
// change reaches each subscriber once, in its writer's order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/game/feed_command.h"
#include "host/game/game_state.h"

namespace state = qelt::host::state;

namespace {

constexpr int kWriters = 8;
constexpr int kKeysEach = 4;
constexpr int kRounds = 300;

std::string key_of(int writer, int k) { return "t" + std::to_string(writer) + "k" + std::to_string(k); }

// What one subscriber saw: the values of each key in the order they arrived.
struct Seen {
  std::mutex mu;
  std::map<std::string, std::vector<int>> values;
};

// The values of a snapshot's state, which only holds "key":number members here.
std::map<std::string, int> members_of(const std::string& snapshot) {
  const std::string head = R"({"type":"snapshot","state":{)";
  EXPECT_EQ(snapshot.compare(0, head.size(), head), 0) << snapshot;
  std::map<std::string, int> members;
  size_t at = head.size();
  while (at < snapshot.size() && snapshot[at] == '"') {
    const size_t close = snapshot.find('"', at + 1);
    const std::string key = snapshot.substr(at + 1, close - at - 1);
    char* end = nullptr;
    members[key] = int(std::strtol(snapshot.c_str() + close + 2, &end, 10));
    at = size_t(end - snapshot.c_str());
    if (snapshot[at] == ',') ++at;
  }
  EXPECT_EQ(snapshot.substr(at), "}}") << snapshot;
  return members;
}

TEST(GameStateThreads, EightWritersAndASnapshotReader) {
  std::vector<std::shared_ptr<Seen>> subscribers;
  for (int i = 0; i < 2; ++i) {
    auto seen = std::make_shared<Seen>();
    subscribers.push_back(seen);
    state::subscribe([seen](const std::string& k, const std::string& v) {
      std::lock_guard lock(seen->mu);
      seen->values[k].push_back(std::stoi(v));
    });
  }

  std::atomic<int> writing{kWriters};
  std::atomic<bool> reading{false};
  std::thread reader([&writing, &reading] {
    std::map<std::string, int> last;
    int snapshots = 0;
    while (writing.load() > 0 || snapshots == 0) {
      const std::string snapshot = state::snapshot_json();
      reading.store(true);
      // The feed's own reader takes it as one object of another type: no reply.
      ASSERT_EQ(qelt::host::feed_command::handle_frame(0, true, snapshot), "") << snapshot;
      for (const auto& [key, value] : members_of(snapshot)) {
        ASSERT_GE(value, last[key]) << key;
        last[key] = value;
      }
      ++snapshots;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &writing, &reading] {
      while (!reading.load()) std::this_thread::yield();
      for (int round = 1; round <= kRounds; ++round)
        for (int k = 0; k < kKeysEach; ++k) state::set(key_of(w, k), std::to_string(round));
      writing.fetch_sub(1);
    });
  }
  for (std::thread& t : writers) t.join();
  reader.join();

  std::vector<int> every_round(kRounds);
  for (int round = 1; round <= kRounds; ++round) every_round[size_t(round - 1)] = round;
  for (const auto& seen : subscribers) {
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->values.size(), size_t(kWriters * kKeysEach));
    for (int w = 0; w < kWriters; ++w)
      for (int k = 0; k < kKeysEach; ++k) EXPECT_EQ(seen->values[key_of(w, k)], every_round) << key_of(w, k);
  }
  const auto plain = state::snapshot_plain();
  EXPECT_EQ(plain.size(), size_t(kWriters * kKeysEach));
  for (const auto& [key, value] : plain) EXPECT_EQ(value, std::to_string(kRounds)) << key;
}

}  // namespace
