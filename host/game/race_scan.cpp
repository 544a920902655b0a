#include "host/game/race_scan.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "host/core.h"
#include "host/game/game_state.h"
#include "plat/thread_name.h"

namespace qelt::host {

std::array<std::atomic<u32>, 256> g_racer_addr{};

namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(200);
constexpr unsigned kPruneEvery = 25;  // idle ticks

// The lobby: a pointer at a fixed address to a list of player nodes.
constexpr u32 kLobbyPtr = 0x11B4530;
constexpr u32 kLobbyFirstPlayer = 0x18;
constexpr u32 kPlayerNext = 0x4;
constexpr u32 kPlayerName = 0x58;  // UTF-16, ended by a 0 unit or after kNameUnits
constexpr u32 kNameUnits = 16;
constexpr u32 kPlayerJoinRef = 0x11C;  // byte
constexpr u32 kPlayerCar = 0x138;
constexpr u32 kPlayerMods = 0x150;  // three ids
constexpr int kMaxPlayers = 32;

// An award-statistics block: the tag, the player's join reference and the 48 values in kStatNames order.
constexpr u32 kAwardTagAt = 0x14;
constexpr u32 kAwardTag = 0xD0036;
constexpr u32 kAwardJoinRef = 0x1B;  // byte
constexpr u32 kAwardValues = 0x30;
constexpr u32 kLapsCompleted = kAwardValues + 7 * 4;

// A racer object, at one of the first word offsets of its block.
constexpr u32 kRacerVtable = 0xE72AC8;
constexpr u32 kRacerLastOffset = 0x40;
constexpr u32 kRacerIndex = 0x314;  // byte
constexpr u32 kRacerSlots = 0xEAC;  // address of the powerup slots
constexpr u32 kRacerFilled = 0xEB4;
constexpr u32 kSlotBytes = 0x18;  // the first word is the powerup kind
constexpr u32 kMaxFilled = 3;
constexpr u32 kRacerPosition = 0xEFC;  // signed byte
constexpr u32 kRacerDist = 0xF08;
constexpr u32 kRacerSpeed = 0xF18;
constexpr u32 kRacerLap = 0xF44;  // byte
constexpr u32 kRacerLapTime = 0xF48;
constexpr u32 kRacerBestLap = 0xF4C;

// The racers' state table, one entry per racer index 0 to 19.
constexpr u32 kStateTable = 0x12260D4;
constexpr u32 kStateEntry = 212;
constexpr unsigned kStateRacers = 20;
constexpr u32 kStateSpectating = 5, kStateLeft = 4, kStateRacing = 1;

// The race settings: a pointer at a fixed address; the lap count byte.
constexpr u32 kRaceSettingsPtr = 0x111EDBC;
constexpr u32 kLapCount = 0x74;

// The leading decimal integer of text, saturated at the int range; 0 when there is none.
int leading_int(const std::string& text) {
  const long v = std::strtol(text.c_str(), nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

// Floats from the game go into JSON and into conversions: one that is not finite counts as 0.
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// The absolute speed truncated toward zero, saturated at the int range.
int mph(float speed) {
  const double v = std::fabs(double(finite(speed)));
  return v >= double(INT_MAX) ? INT_MAX : int(v);
}

std::string player_name(const platform::GuestReader& guest, u32 node) {
  std::u16string units;
  for (u32 i = 0; i < kNameUnits; ++i) {
    const u16 unit = guest.unit(node + kPlayerName + 2 * i);
    if (unit == 0) break;
    units.push_back(char16_t(unit));
  }
  return u16_to_utf8(units);
}

std::vector<race::Player> lobby_players(const platform::GuestReader& guest) {
  std::vector<race::Player> players;
  const u32 lobby = guest.word(kLobbyPtr);
  if (lobby == 0) return players;
  const std::string roster = state::get("_roster");
  const std::string cars = state::get("_car_names");
  const std::string mods = state::get("_mod_names");
  u32 node = guest.word(lobby + kLobbyFirstPlayer);
  for (int n = 0; node != 0 && n < kMaxPlayers; ++n, node = guest.word(node + kPlayerNext)) {
    race::Player& p = players.emplace_back();
    p.join_ref = guest.byte(node + kPlayerJoinRef);
    const std::string racer = race::lookup_name(roster, p.join_ref);
    p.racer = racer.empty() ? -1 : leading_int(racer);
    p.name = player_name(guest, node);
    p.car = race::lookup_name(cars, i32(guest.word(node + kPlayerCar)));
    for (u32 m = 0; m < 3; ++m) {
      std::string name = race::lookup_name(mods, i32(guest.word(node + kPlayerMods + 4 * m)));
      if (!name.empty()) p.mods.push_back(std::move(name));
    }
  }
  return players;
}

std::map<int, std::vector<float>> award_stats(const platform::GuestReader& guest, const std::vector<u32>& live,
                                              const std::vector<race::Player>& players) {
  std::map<int, int> slot;  // join reference -> racer index
  for (const race::Player& p : players)
    if (p.racer >= 0) slot[p.join_ref] = p.racer;
  std::map<int, std::vector<float>> stats;
  if (slot.empty()) return stats;
  for (const u32 a : live) {
    if (guest.word(a + kAwardTagAt) != kAwardTag) continue;
    const int join_ref = guest.byte(a + kAwardJoinRef);
    if (join_ref == 0) continue;
    const auto racer = slot.find(join_ref);
    if (racer == slot.end() || !(guest.real(a + kLapsCompleted) >= 1.0f)) continue;
    std::vector<float>& values = stats[racer->second];
    values.resize(race::kStatNames.size());
    for (u32 i = 0; i < values.size(); ++i) values[i] = guest.real(a + kAwardValues + 4 * i);
  }
  return stats;
}

// The racer object in the block at a: the first offset of 0 to kRacerLastOffset holding the vtable; 0 for none.
u32 racer_object(const platform::GuestReader& guest, u32 a) {
  for (u32 off = 0; off <= kRacerLastOffset; off += 4)
    if (guest.word(a + off) == kRacerVtable) return a + off;
  return 0;
}

race::Racer racer_at(const platform::GuestReader& guest, u32 r, bool elimination) {
  race::Racer s;
  s.id = guest.byte(r + kRacerIndex);
  s.position = i8(guest.byte(r + kRacerPosition));
  s.lap = guest.byte(r + kRacerLap);
  s.lap_time = finite(guest.real(r + kRacerLapTime));
  s.mph = mph(guest.real(r + kRacerSpeed));
  s.best_lap = finite(guest.real(r + kRacerBestLap));
  s.dist = finite(guest.real(r + kRacerDist));
  const u32 filled = guest.word(r + kRacerFilled);
  const u32 slots = guest.word(r + kRacerSlots);
  if (filled == 0) {
    s.has_powerups = true;
  } else if (slots != 0 && filled <= kMaxFilled) {
    s.has_powerups = true;
    for (u32 i = 0; i < filled; ++i) s.powerups.push_back(int(guest.word(slots + kSlotBytes * i)));
  }
  s.wrecked = i32(guest.word(r + kRacerHealth)) < 1;
  const u32 st = unsigned(s.id) < kStateRacers ? guest.word(kStateTable + kStateEntry * u32(s.id)) : 0;
  s.spectating = st == kStateSpectating && !elimination;
  s.left = st == kStateLeft;
  s.racing = st == kStateRacing;
  return s;
}

std::int64_t steady_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RaceSample race_sample(const std::vector<u32>& live) {
  const platform::GuestReader guest;
  const bool elimination = state::get("race_type").find("Eliminat") != std::string::npos;
  RaceSample s;
  s.players = lobby_players(guest);
  s.award_stats = award_stats(guest, live, s.players);
  for (const u32 a : live) {
    const u32 r = racer_object(guest, a);
    if (r == 0) continue;
    race::Racer racer = racer_at(guest, r, elimination);
    g_racer_addr[unsigned(racer.id)].store(r, std::memory_order_release);
    if (const auto stats = s.award_stats.find(racer.id); stats != s.award_stats.end())
      racer.award_stats = stats->second;
    s.racers.push_back(std::move(racer));
  }
  return s;
}

unsigned race_scan_racer(int i) {
  if (unsigned(i) >= g_racer_addr.size()) return 0;
  const u32 r = g_racer_addr[unsigned(i)].load(std::memory_order_acquire);
  if (r == 0) return 0;
  const platform::GuestReader guest;
  return guest.word(r) == kRacerVtable && guest.byte(r + kRacerIndex) == unsigned(i) ? r : 0;
}

RaceScanner::RaceScanner(std::function<bool()> wanted, LiveFn live)
    : wanted_(std::move(wanted)), live_(std::move(live)) {}

void RaceScanner::tick(std::int64_t now) {
  if (wanted_()) {
    scan(now);
    was_idle_ = false;
    return;
  }
  if (!was_idle_) feed_.reset();
  race::cancel_start();
  if (++idle_ticks_ % kPruneEvery == 0) live_();
  was_idle_ = true;
}

void RaceScanner::scan(std::int64_t now) {
  RaceSample s = race_sample(live_());
  feed_.set_players(std::move(s.players));
  feed_.merge_stats(s.award_stats);
  std::string awards = state::get("_awards");
  std::string stats = state::get("_award_stats");
  if (awards != awards_ || stats != award_stats_) {
    awards_ = std::move(awards);
    award_stats_ = std::move(stats);
    feed_.set_awards(awards_, award_stats_);
  }
  const platform::GuestReader guest;
  const u32 settings = guest.word(kRaceSettingsPtr);
  const int lap_count = settings != 0 ? guest.byte(settings + kLapCount) : 0;
  feed_.update(std::move(s.racers), leading_int(state::get("racer")), lap_count, state::get("_car"),
               state::get("_mods"), now);
}

void race_scan_start(std::function<bool()> wanted) {
  platform::track_large_objects();
  std::thread([wanted = std::move(wanted)]() mutable {
    plat::set_thread_name("race-scan");
    RaceScanner scanner(std::move(wanted));
    for (;;) {
      std::this_thread::sleep_for(kTickPeriod);
      scanner.tick(steady_ns());
    }
  }).detach();
}

}  // namespace qelt::host
