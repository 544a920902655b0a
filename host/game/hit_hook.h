// The powerup vocabulary of the race statistics: the game's powerup kinds with their names, which kinds hit and
// how hard, and the record of one hit. Racer indexes in the game's messages run from 0 to 254; kNoRacer stands
// for no racer (a hit without an attacker).
#pragma once
#include <array>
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

}  // namespace qelt::host::hit
