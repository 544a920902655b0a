// Lua host functions that work on the game's own objects: a spinner's title, a text box's text, a localized
// string, and the elimination of a racer while the player spectates.
#pragma once
#include "host/game/platform.h"

namespace qelt::host {

// Host.title(element id, text): no results.
int host_title(platform::LuaState L);
// Host.text(element id, text): no results.
int host_text(platform::LuaState L);
// Host.string(key, text) -> whether the text was replaced in place.
int host_string(platform::LuaState L);
// Host.eliminate(racer index) -> whether the racer's state is now "eliminated".
int host_eliminate(platform::LuaState L);

}  // namespace qelt::host
