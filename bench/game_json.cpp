// The feed's JSON texts: json_quote of a player name and of a 4 KiB text, and the snapshot line of a 30-key
// state holding a 20-racer standings text, each against nlohmann-json's dump of a prebuilt value of the same
// document with its "replace" error handler (which checks UTF-8 too).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/game/game_state.h"

namespace state = qelt::host::state;

namespace {

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

const std::string kName = "R\xC3\xA4ttin_Mik\xC3\xA9_07";  // 16 bytes

// 4 KiB of chat-like text: mostly ASCII, some two- and three-byte characters, quotes and line ends.
std::string text_4k() {
  const std::string line = "Lap 3: \"Mik\xC3\xA9\" passes J\xC3\xBCrgen at the harbour \xE2\x80\x94 gap 1.2 s\n";
  std::string s;
  while (s.size() + line.size() <= 4096) s += line;
  s.append(4096 - s.size(), 'x');
  return s;
}

std::string standings_text() {
  std::string s = "[";
  for (int i = 0; i < 20; ++i) {
    if (i) s += ',';
    s += R"({"idx":)" + std::to_string(i) + R"(,"name":)" + state::json_quote("Racer \xC3\xA9 " + std::to_string(i)) +
         R"(,"pos":)" + std::to_string(i + 1) + R"(,"lap":3,"gap_ms":)" + std::to_string(i * 417) +
         R"(,"best_lap_ms":61234,"finished":false,"hits":)" + std::to_string(i % 5) + "}";
  }
  return s + "]";
}

// The store's 30 keys and their JSON values.
std::vector<std::pair<std::string, std::string>> state_keys() {
  std::vector<std::pair<std::string, std::string>> keys{{"standings", standings_text()}};
  for (int i = 0; keys.size() < 30; ++i) {
    keys.emplace_back("key_" + std::to_string(i), i % 3 == 0   ? std::to_string(i * 31)
                                                   : i % 3 == 1 ? state::json_quote("value " + std::to_string(i))
                                                                : std::string(i % 2 ? "true" : "false"));
  }
  return keys;
}

void BM_JsonQuoteName(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(state::json_quote(kName));
}
BENCHMARK(BM_JsonQuoteName);

void BM_DumpName(benchmark::State& s) {
  const nlohmann::json j = kName;
  for (auto _ : s) benchmark::DoNotOptimize(dump(j));
}
BENCHMARK(BM_DumpName);

void BM_JsonQuoteText4K(benchmark::State& s) {
  const std::string text = text_4k();
  for (auto _ : s) benchmark::DoNotOptimize(state::json_quote(text));
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonQuoteText4K);

void BM_DumpText4K(benchmark::State& s) {
  const nlohmann::json j = text_4k();
  for (auto _ : s) benchmark::DoNotOptimize(dump(j));
  s.SetBytesProcessed(int64_t(s.iterations()) * 4096);
}
BENCHMARK(BM_DumpText4K);

void BM_SnapshotJson(benchmark::State& s) {
  for (const auto& [key, value] : state_keys()) state::set(key, value);
  for (auto _ : s) benchmark::DoNotOptimize(state::snapshot_json());
}
BENCHMARK(BM_SnapshotJson);

void BM_DumpSnapshot(benchmark::State& s) {
  nlohmann::json doc = {{"type", "snapshot"}, {"state", nlohmann::json::object()}};
  for (const auto& [key, value] : state_keys()) doc["state"][key] = nlohmann::json::parse(value);
  for (auto _ : s) benchmark::DoNotOptimize(dump(doc));
}
BENCHMARK(BM_DumpSnapshot);

}  // namespace

BENCHMARK_MAIN();
