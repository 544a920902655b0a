// The powerup vocabulary of the race statistics: the game's powerup kinds with their names, which kinds hit and
// how hard, and the record of one hit. Racer indexes in the game's messages run from 0 to 254; kNoRacer stands
// for no racer (a hit without an attacker). And the powerup-hit hook on the game's network-message send, which
// turns the powerup messages the game sends into events of the game-state store and race totals.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "recomp/types.h"

namespace qelt::host::hit {

// Names of the kinds 0 to 7, in kind order; every other kind is "unknown".
inline constexpr std::array<std::string_view, 8> kNames = {"nitro", "shock", "shunt",  "bolt",
                                                           "barge", "mine",  "repair", "shield"};
inline constexpr int kNoRacer = 255;

// 50 for shock and bolt, 100 for every other kind.
int damage(int kind);
std::string_view powerup_name(int kind);
// Every kind but nitro and repair hits, unknown ones included.
bool is_hit(int kind);

struct Hit {
  int attacker = 0;  // kNoRacer: none
  int victim = 0;
  int powerup = 0;  // kind
  bool shielded = false;
  bool wrecked = false;
  u32 serial = 0;  // the game's number of the shot
};

// The data object of a "hit" event; empty for the kinds that do not hit.
std::string data_json(const Hit& h);
// The opening of an event's data object naming a racer and a powerup kind, without its closing brace:
// {"racer":R,"powerup":"name"
std::string racer_powerup_json(int racer, int kind);

}  // namespace qelt::host::hit

namespace qelt::host {

// Starts the worker that publishes the hook's events, then hooks the game's network-message send. While a
// feed client is connected or recording is on, every powerup message (id 9) is read before the send runs:
// uses, the collections they imply, hits and decoy hits become events, with the envelope of the moment the
// message was sent, and race totals. Throws std::system_error when the worker cannot start; nothing is hooked
// then.
void init_hit_hook();

}  // namespace qelt::host
