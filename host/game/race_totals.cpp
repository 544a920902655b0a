// The race totals and the lookup in the index:name lists of the game's scripts.
#include <string_view>

#include "host/game/json_text.h"
#include "host/game/race_feed.h"

namespace qelt::host::race {
namespace {

// The mask keeps the shift below 32 for any kind: 3 gives bit 3, -1 gives bit 31. Kinds 32 apart
// share a bit.
std::uint32_t kind_bit(int kind) { return 1u << (unsigned(kind) & 31); }

// {"name":count,...} in ascending kind order; a map may hold "unknown" once per unnamed kind.
void kind_map(std::string& out, const std::map<int, int>& counts) {
  out += '{';
  bool first = true;
  for (const auto& [kind, count] : counts) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += hit::powerup_name(kind);
    out += R"(":)";
    append_int(out, count);
  }
  out += '}';
}

}  // namespace

void Totals::reset() {
  // This also drops the seen bits, pending uses and wrecked flags, so none of them pairs with an
  // event of the next race.
  std::lock_guard lock(mu_);
  racers_.clear();
}

// A use of a kind not yet seen on this racer implies a collection, so one is counted here and
// noted in unconfirmed for collect to match. Returns true just in that case.
bool Totals::use(int racer, int kind) {
  std::lock_guard lock(mu_);
  R& r = racers_[racer];
  ++r.uses[kind];
  ++r.uses_pending[kind];
  if (r.seen & kind_bit(kind)) return false;
  r.seen |= kind_bit(kind);
  ++r.collections[kind];
  ++r.unconfirmed[kind];
  return true;
}

int Totals::collect(int racer, int kind) {
  std::lock_guard lock(mu_);
  R& r = racers_[racer];
  r.seen |= kind_bit(kind);
  // A collection that use already counted only cancels its note. For a new kind, use makes
  // collections 1; the next collect returns 0 and leaves it at 1; the one after returns 1 and
  // makes it 2.
  if (const auto it = r.unconfirmed.find(kind); it != r.unconfirmed.end() && it->second > 0) {
    if (--it->second == 0) r.unconfirmed.erase(it);
    return 0;
  }
  ++r.collections[kind];
  return 1;
}

int Totals::removed(int racer, int kind) {
  std::lock_guard lock(mu_);
  R& r = racers_[racer];
  int& pending = r.uses_pending[kind];
  // A removal with no use pending is a dropped decoy and returns the new total. Otherwise it
  // settles every pending use of the kind at once: after two uses, the first removal returns 0,
  // the second counts a decoy.
  if (pending < 1) return ++r.decoys_dropped;
  pending = 0;
  return 0;
}

void Totals::hit(const hit::Hit& h) {
  const int k = h.powerup;
  const int d = h.shielded ? 0 : hit::damage(k);
  const bool attacker_counts = h.attacker != h.victim && h.attacker != hit::kNoRacer;
  std::lock_guard lock(mu_);
  R& victim = racers_[h.victim];
  // A self-hit stays out of the taken and dealt maps, but the shield and wreck counts below still
  // apply.
  if (h.attacker == h.victim) {
    ++victim.self_hits;
  } else {
    ++victim.hits_taken[k];
    victim.damage_taken[k] += d;
    if (attacker_counts) {
      R& attacker = racers_[h.attacker];
      ++attacker.hits_dealt[k];
      attacker.damage_dealt[k] += d;
    }
  }
  if (h.shielded) ++victim.hits_shielded[k];
  // wrecked_now is shared with poll_wreck: whichever notices the wreck first counts it, and
  // further hits add none until a poll reports the racer not wrecked.
  if (h.wrecked && !victim.wrecked_now) {
    victim.wrecked_now = true;
    ++victim.wrecks_suffered;
    if (attacker_counts) ++racers_[h.attacker].wrecks_dealt;
  }
}

void Totals::decoy_hit(int attacker, int victim) {
  std::lock_guard lock(mu_);
  ++racers_[victim].decoy_hits_taken;
  if (attacker != hit::kNoRacer) ++racers_[attacker].decoy_hits_dealt;
}

void Totals::poll_wreck(int racer, bool wrecked) {
  std::lock_guard lock(mu_);
  R& r = racers_[racer];
  if (wrecked && !r.wrecked_now) ++r.wrecks_suffered;
  r.wrecked_now = wrecked;
}

std::string Totals::json(int racer) {
  static const R kNone;
  std::string out;
  out.reserve(320);
  std::lock_guard lock(mu_);
  // Using find keeps a query for an unknown racer from adding an entry; it reads as kNone.
  const auto it = racers_.find(racer);
  const R& r = it == racers_.end() ? kNone : it->second;
  // The first piece opens the object and the others begin with a comma, so their order matters.
  const std::pair<std::string_view, const std::map<int, int>*> maps[] = {
      {R"({"uses":)", &r.uses},
      {R"(,"collections":)", &r.collections},
      {R"(,"hits_dealt":)", &r.hits_dealt},
      {R"(,"hits_taken":)", &r.hits_taken},
      {R"(,"hits_shielded":)", &r.hits_shielded},
      {R"(,"damage_dealt":)", &r.damage_dealt},
      {R"(,"damage_taken":)", &r.damage_taken},
  };
  for (const auto& [name, counts] : maps) {
    out += name;
    kind_map(out, *counts);
  }
  const std::pair<std::string_view, int> counters[] = {{R"(,"wrecks_dealt":)", r.wrecks_dealt},
                                                       {R"(,"wrecks_suffered":)", r.wrecks_suffered},
                                                       {R"(,"self_hits":)", r.self_hits},
                                                       {R"(,"decoys_dropped":)", r.decoys_dropped},
                                                       {R"(,"decoy_hits_dealt":)", r.decoy_hits_dealt},
                                                       {R"(,"decoy_hits_taken":)", r.decoy_hits_taken}};
  for (const auto& [name, n] : counters) {
    out += name;
    append_int(out, n);
  }
  out += '}';
  return out;
}

Totals& totals() {
  static Totals& t = *new Totals;  // never destroyed: the hit hook's threads may count while the process ends
  return t;
}

std::string lookup_name(const std::string& list, long id) {
  // The colon keeps id 1 from matching 12:blue in 1:red,12:blue.
  std::string key = std::to_string(id);
  key += ':';
  const std::string_view all(list);
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find(',', at);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view entry = all.substr(at, end - at);
    if (entry.starts_with(key)) return std::string(entry.substr(key.size()));
    at = end + 1;
  }
  return {};
}

}  // namespace qelt::host::race
