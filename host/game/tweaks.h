// Tweak overrides: pinned values of the game's tweak registry, written into the game on every presented frame
// and kept in the settings section Tweaks.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/game/platform.h"

namespace qelt::host {

// One pinned tweak name.
struct Override {
  std::vector<u32> entries;  // the registry entries bearing the name; empty until resolved
  double value = 0;          // the pinned value
  double saved = 0;          // the first entry's value before the first override
};

extern std::mutex g_tmu;
extern std::map<std::string, Override> g_overrides;  // guarded by g_tmu

// Writes every pinned value into the game; resolves names the game registered since the last call.
void apply_tweak_overrides();
// The registry entries bearing the name, in list order.
std::vector<u32> find_tweaks(const std::string& name);
// Pins the non-empty entries of the settings section Tweaks.
void load_tweak_overrides();
// Replaces the settings section Tweaks with the pins.
void save_overrides();
// Host.tweak(name [, value]): reads, pins (any value) or releases (an explicit nil) a tweak; pushes the first
// entry's value and whether a pin exists, or nil for a name the game does not have.
int host_tweak(platform::LuaState L);

}  // namespace qelt::host
