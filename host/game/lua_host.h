// The game's Lua scripts and the host: the Lua patch folder (a script of the same name replaces a game
// script, one with ".post.lua" appended runs after it), the global table Host of host functions, and the
// registration hub that decides which game-integration features run at all. A library of its own above
// host/net, whose services it starts.
#pragma once
#include <array>
#include <string_view>

#include "host/game/platform.h"

namespace qelt::host {

// The names of the Host table's entries: the 18 functions in table order, then the table and its "platform".
inline constexpr std::array<std::string_view, 20> kNames = {
    "get",    "set",       "log", "title",   "tweak", "state", "store",      "update",      "launch", "text",
    "string", "eliminate", "key", "command", "reply", "read",  "race_start", "race_cancel", "Host",   "platform"};
inline constexpr int kHostFunctions = 18;

// The source of the chunk that runs a game chunk, then a post chunk in protected mode (its error goes to the
// log function), and returns the game chunk's results.
inline constexpr std::string_view kJoinChunk =
    "local f, p, log = ... return function(...) return (function(...) local ok, e = pcall(p) if not ok then "
    "log(e) end return ... end)(f(...)) end";

// The registration hub, called once at guest boot: the sign-in hook when a one-time key is pending; with a
// patch folder also the Host functions, the state feed, race recording, the race scanner and the hit hook
// when anyone consumes race data, the tweak pins and the hook on the game's chunk loader.
void init_lua_patch_and_feed();

// The hook on the game's lua_load: patches chunks named after a file of the patch folder.
u32 on_load(platform::Call& call);

// The Lua host functions defined here (the others are in game_ui and tweaks).
int host_get(platform::LuaState L);
int host_set(platform::LuaState L);
int host_log(platform::LuaState L);
int host_state(platform::LuaState L);
int host_store(platform::LuaState L);
int host_update(platform::LuaState L);
int host_launch(platform::LuaState L);
int host_key(platform::LuaState L);
int host_command(platform::LuaState L);
int host_reply(platform::LuaState L);
int host_read(platform::LuaState L);
int host_race_start(platform::LuaState L);
int host_race_cancel(platform::LuaState L);

}  // namespace qelt::host
