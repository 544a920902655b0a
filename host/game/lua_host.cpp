/*
 * Swaps or extends the game's Lua chunks while they load and gives the scripts a global table of
 * native functions. init_lua_patch_and_feed prepares the guest copies of the names and the
 * function stubs, starts the optional features and hooks lua_load last. From then on on_load maps
 * a chunk's name to files in the patch directory and either lets the game's load run or loads the
 * chunk itself. The host functions run later, when scripts call them: they take arguments from the
 * Lua stack, pass the work to the store, the command queue or the platform layer, and return the
 * number of results they pushed.
 */
#include "host/game/lua_host.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "host/core.h"
#include "host/game/feed_command.h"
#include "host/game/game_state.h"
#include "host/game/game_ui.h"
#include "host/game/hit_hook.h"
#include "host/game/race_feed.h"
#include "host/game/race_record.h"
#include "host/game/race_scan.h"
#include "host/game/state_ws.h"
#include "host/game/tweaks.h"
#include "host/net/launch_state.h"
#include "host/settings.h"
#include "plat/files.h"

namespace qelt::host {
namespace {

using platform::LuaState;

// Lua's own type tags for boolean, number and string, as lua_type returns them.
constexpr int kLuaBoolean = 1;
constexpr int kLuaNumber = 3;
constexpr int kLuaString = 4;
// Counted with the leading '@' or '='.
constexpr size_t kMaxChunkName = 256;
constexpr size_t kMaxStoreKey = 64;
constexpr u32 kHostRecords = kHostFunctions + 1;  // the functions and "platform"
// kNames lists the function names first, in the order of kFns, then these two; the assertion below
// stops the build when the positions move.
constexpr int kHostIndex = kHostFunctions;
constexpr int kPlatformIndex = kHostFunctions + 1;
constexpr int kLogIndex = 2;
static_assert(kNames[kHostIndex] == "Host" && kNames[kPlatformIndex] == "platform" && kNames[kLogIndex] == "log");

// Stub i is named after kNames[i] and runs kFns[i], so both lists need the same order. Two swapped
// entries would still compile and bind functions to wrong names.
const std::array<int (*)(LuaState), kHostFunctions> kFns = {
    host_get,   host_set,     host_log,    host_title, host_tweak,      host_state,
    host_store, host_update,  host_launch, host_text,  host_string,     host_eliminate,
    host_key,   host_command, host_reply,  host_read,  host_race_start, host_race_cancel};

// Set by the hub before the game runs; only read afterwards.
std::string g_patch_dir;
// Lua calls take their keys as guest addresses, so the copies are made once and kept for the run.
std::array<u32, kNames.size()> g_names{};  // guest copies of kNames
std::array<u32, kHostFunctions> g_stubs{};
u32 g_join_name = 0;  // "=patch-join"

// The post chunks' names ("@" + base + ".post.lua"), one guest copy each for the run.
std::mutex g_post_names_mu;
std::map<std::string, u32> g_post_names;

// Set while this file loads a chunk through the game's luaL_loadbuffer, so that the hooked lua_load passes it.
thread_local bool g_inside = false;

// A negative index passes as its two's complement, -2 as 0xFFFFFFFE. settop with -2 drops the top
// value, and insert with -2 swaps the top two.
void settop(LuaState L, int index) { platform::call(platform::kLuaSettop, {L, u32(index)}); }
void insert(LuaState L, int index) { platform::call(platform::kLuaInsert, {L, u32(index)}); }
void setfield(LuaState L, int index, u32 key) { platform::call(platform::kLuaSetfield, {L, u32(index), key}); }
void push_function(LuaState L, u32 stub) { platform::call(platform::kLuaPushcclosure, {L, stub, 0}); }

// The script a chunk name stands for; empty when the chunk is never patched.
std::string script_name(u32 chunk_name) {
  // g_inside lets the chunks loaded by load_text through untouched.
  if (g_inside || !platform::can_call() || chunk_name == 0) return {};
  std::string name = a2s(chunk_name);
  // Lua marks file names with '@' and custom names with '='. A chunk loaded from a string can have
  // its source as its name, which these tests turn away.
  if (name.empty() || name.size() > kMaxChunkName || (name[0] != '@' && name[0] != '=') ||
      name.find('\n') != std::string::npos)
    return {};
  name.erase(0, 1);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (name.size() > 2 && name[1] == ':') name.erase(0, 2);  // a drive letter
  // Also strips the slash left after a drive letter: "@C:\game\a.lua" becomes "C:/game/a.lua",
  // then "/game/a.lua", then "game/a.lua". A name of only dots and slashes becomes empty and is
  // not patched.
  name.erase(0, name.find_first_not_of("./"));
  // The name becomes part of a file path, and ".." could lead out of the patch directory. Leading
  // dots are gone by now, so "@../a.lua" passes as "a.lua" while "a/../b.lua" is refused.
  if (name.find("..") != std::string::npos) return {};
  return name;
}

// The game's chunk text, pulled through its reader with a 4-byte guest cell for the piece sizes.
std::string read_chunk(LuaState L, u32 reader, u32 data) {
  // The reader returns the address of a piece and writes its size into the cell; a null piece or
  // size 0 ends the text. A piece is copied before the next call, since the reader may reuse its
  // buffer.
  const u32 cell = platform::alloc(4);
  std::string text;
  for (;;) {
    const u32 piece = platform::call(platform::GameFn(reader), {L, data, cell});
    const u32 size = platform::GuestReader().word(cell);
    if (piece == 0 || size == 0) break;
    text.append(reinterpret_cast<const char*>(platform::mem(piece)), size);
  }
  platform::free(cell);
  return text;
}

// Loads text through the game's luaL_loadbuffer under the chunk name; its result. The chunk (or the error
// message) is on the Lua stack then.
u32 load_text(LuaState L, const std::string& text, u32 chunk_name) {
  const u32 copy = platform::alloc(u32(text.size() + 1));
  std::memcpy(platform::mem(copy), text.data(), text.size());
  // luaL_loadbuffer itself calls the hooked lua_load. Without the flag on_load would find the same
  // patch files again and recurse without end.
  g_inside = true;
  const u32 r = platform::call(platform::kLuaLLoadbuffer, {L, copy, u32(text.size()), chunk_name});
  g_inside = false;
  platform::free(copy);
  return r;
}

// The global table Host: the host functions and "platform".
void install_host_table(LuaState L) {
  // lua_setfield pops the value it stores, so the table is at -2 whenever a value lies on top, and
  // the last call pops the table itself. The stack ends as it began. This runs for every patched
  // chunk and puts a new table in place of the old, so fields a script added to Host do not last.
  platform::call(platform::kLuaCreatetable, {L, 0, kHostRecords});
  for (int i = 0; i < kHostFunctions; ++i) {
    push_function(L, g_stubs[i]);
    setfield(L, -2, g_names[i]);
  }
  platform::lua_push_text(L, platform::name());
  setfield(L, -2, g_names[kPlatformIndex]);
  setfield(L, platform::kLuaGlobalsIndex, g_names[kHostIndex]);
}

// A new map entry starts as 0, which means no guest copy yet. A chunk loaded many times thus
// reuses one copy.
u32 post_chunk_name(const std::string& post_name) {
  std::lock_guard lock(g_post_names_mu);
  u32& copy = g_post_names[post_name];
  if (copy == 0) copy = platform::strdup("@" + post_name);
  return copy;
}

// Starts a feature that runs a thread of its own; one whose thread cannot be made stays off.
void start_feature(const char* name, const std::function<void()>& start) {
  // std::thread reports a failed start with std::system_error; other exceptions pass through to
  // the caller.
  try {
    start();
  } catch (const std::system_error& e) {
    logf("[lua] %s is off: %s", name, e.what());
  }
}

// Handed to the race scanner as a function and not as a fixed answer, because feed clients come
// and go.
bool race_data_wanted() { return platform::event_upload_on() || state_ws_clients() > 0 || race_record::on(); }

}  // namespace

void init_lua_patch_and_feed() {
  // Comes before the check of the patch directory, so the sign-in hook is set even when there is
  // none. Everything after that check, the state feed included, needs the directory.
  if (g_one_time_key.pending()) platform::hook(launch::kSignIn, on_login, 0);
  const std::string dir = platform::patch_dir();
  struct stat st;
  if (dir.empty() || stat(dir.c_str(), &st) != 0) return;
  g_patch_dir = dir;
  if (g_host->config.verbosity >= 1) state::enable_log();

  for (size_t i = 0; i < kNames.size(); ++i) g_names[i] = platform::strdup(std::string(kNames[i]));
  g_join_name = platform::strdup("=patch-join");
  for (int i = 0; i < kHostFunctions; ++i)
    g_stubs[i] = platform::lua_function("Host." + std::string(kNames[i]), kFns[i]);

  // The environment variable wins over the setting, even when it is empty. atoi makes 0 of text
  // that is no number, and a port outside 1 to 65535 leaves the feed off.
  const char* env_port = std::getenv("QELT_STATE_WS");
  const int port = env_port ? std::atoi(env_port) : settings::get_int("StateFeedPort", 0);
  // Set before the feed starts, so that the first connection is already judged by it.
  feed_command::set_token(settings::get("FeedCommandToken"));
  const bool feed = port >= 1 && port <= 65535;
  if (feed) start_feature("the state feed", [port] { state_ws_start(port, settings::get("StateFeedListen")); });
  // The races folder lies beside the settings file. Recording starts before the next check, which
  // asks race_record::on().
  if (settings::get_int("RecordRaces", 0) != 0)
    race_record::start((std::filesystem::path(settings::path()).parent_path() / "races").string());
  // Without upload, feed or recording nobody could use race data, so neither the scanner nor the
  // hit hook is started.
  if (platform::event_upload_on() || feed || race_record::on()) {
    start_feature("the race scanner", [] { race_scan_start(race_data_wanted); });
    start_feature("the powerup-hit hook", init_hit_hook);
  }
  load_tweak_overrides();
  // Hooked last: on_load uses the patch directory, the names and the stubs from its first call on.
  platform::hook(platform::kLuaLoad, on_load, 0);
  logf("[lua] patch dir %s, dump -", dir.c_str());
}

u32 on_load(platform::Call& call) {
  const platform::GuestReader guest;
  // At the hook esp points to the return address, so lua_load's four arguments begin at esp + 4.
  const LuaState L = guest.word(call.esp + 4);
  const u32 reader = guest.word(call.esp + 8);
  const u32 data = guest.word(call.esp + 12);
  const u32 chunk_name = guest.word(call.esp + 16);
  const std::string name = script_name(chunk_name);
  if (name.empty()) return call.run_orig(call.orig);
  // "ui/menu.lua" and "ui/menu" both give the base "ui/menu" and so share the patch files.
  const std::string base = name.size() > 4 && name.ends_with(".lua") ? name.substr(0, name.size() - 4) : name;
  // Both files are read at every load, so an edited script takes effect when the game next loads
  // that chunk.
  const std::optional<std::string> replacement = plat::read_file(g_patch_dir + "/" + base + ".lua");
  const std::optional<std::string> post = plat::read_file(g_patch_dir + "/" + base + ".post.lua");
  if (!replacement && !post) return call.run_orig(call.orig);

  // This uses up the game's reader, so the original lua_load can no longer serve this chunk; from
  // here on it has to be loaded from text.
  std::string text = read_chunk(L, reader, data);
  install_host_table(L);
  if (replacement) {
    logf("[lua] patched %s (replace)", name.c_str());
    text = *replacement;
  }
  // The game's own chunk name is kept, so Lua errors still name the script the game asked for. On
  // failure the message is on the stack and the code goes back, as lua_load would do it.
  const u32 r = load_text(L, text, chunk_name);
  if (!post || r != 0) return r;

  if (load_text(L, std::string(kJoinChunk), g_join_name) != 0) {
    logf("[lua] join chunk failed: %s", platform::lua_text(L, -1).c_str());
    // Drops the error message. The game's chunk is on top again and the load counts as successful,
    // only without the post script.
    settop(L, -2);
    return 0;
  }
  insert(L, -2);  // the join function below the game's chunk
  const std::string post_name = base + ".post.lua";
  if (load_text(L, *post, post_chunk_name(post_name)) != 0) {
    logf("[lua] %s: %s", post_name.c_str(), platform::lua_text(L, -1).c_str());
    // The stack holds join, chunk and message. Dropping the message leaves join and chunk, the
    // insert turns them into chunk and join, and the last settop removes join.
    settop(L, -2);
    insert(L, -2);
    settop(L, -2);  // the game's chunk alone
    return 0;
  }
  push_function(L, g_stubs[kLogIndex]);
  // Calls the join function with the game's chunk, the post chunk and Host.log. Its single result
  // takes the place where the game expects the loaded chunk.
  const u32 joined = platform::call(platform::kLuaPcall, {L, 3, 1, 0});
  // The call has consumed the game's chunk, so there is nothing to fall back on as above; the game
  // gets the error code and the message.
  if (joined != 0) {
    logf("[lua] join %s: %s", post_name.c_str(), platform::lua_text(L, -1).c_str());
    return joined;
  }
  logf("[lua] patched %s (post)", post_name.c_str());
  return 0;
}

// nil tells a script that the option has no value, which differs from the value 0.
int host_get(LuaState L) {
  const std::optional<int> value = platform::option_get(platform::lua_text(L, 1));
  if (value)
    platform::lua_push_integer(L, *value);
  else
    platform::lua_push_nil(L);
  return 1;
}

int host_set(LuaState L) {
  const int value =
      platform::lua_type(L, 2) == kLuaBoolean ? int(platform::lua_boolean(L, 2)) : platform::lua_integer(L, 2);
  platform::option_set(platform::lua_text(L, 1), value);
  return 0;
}

int host_log(LuaState L) {
  logf("[lua] %s", platform::lua_text(L, 1).c_str());
  return 0;
}

int host_state(LuaState L) {
  const std::string key = platform::lua_text(L, 1);
  std::string value;
  switch (platform::lua_type(L, 2)) {
    case kLuaBoolean:
      value = platform::lua_boolean(L, 2) ? "true" : "false";
      break;
    case kLuaNumber:
      value = std::to_string(platform::lua_integer(L, 2));
      break;
    case kLuaString:
      // A public string goes into JSON lines and must be quoted; a private one never leaves the
      // process and is kept as it is, so host_read returns the same text.
      value = key.starts_with("_") ? platform::lua_text(L, 2) : state::json_quote(platform::lua_text(L, 2));
      break;
    default:
      break;  // clears the key
  }
  state::set(key, value);
  return 0;
}

int host_store(LuaState L) {
  const std::string key = platform::lua_text(L, 1);
  // The key becomes a file name, so neither a slash nor a dot may occur in it.
  const bool good =
      !key.empty() && key.size() <= kMaxStoreKey &&
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
  if (!good) {
    logf("[lua] Host.store: bad key '%s'", key.c_str());
    return 0;
  }
  const std::string folder = platform::store_dir();
  // Only a string as second argument writes; with a number or nothing there the call reads the
  // key.
  if (platform::lua_type(L, 2) == kLuaString) {
    // Written whole through a temporary file, so a failed write keeps the old value. A "." is in no key, so the
    // temporary name is never a key's own file.
    plat::mkdirs(folder);
    if (!plat::replace_file(folder + "/" + key, platform::lua_text(L, 2), 0600, true))
      logf("[lua] Host.store: cannot write %s", key.c_str());
    return 0;
  }
  const std::optional<std::string> text = plat::read_file(folder + "/" + key);
  if (text)
    platform::lua_push_text(L, *text);
  else
    platform::lua_push_nil(L);
  return 1;
}

int host_update(LuaState L) {
  const std::string version = platform::update_available();
  if (version.empty())
    platform::lua_push_nil(L);
  else
    platform::lua_push_text(L, version);
  return 1;
}

// Gives nil alone without a launch user name, otherwise the name and whether the one-time key is
// still pending.
int host_launch(LuaState L) {
  if (g_launch_username.empty()) {
    platform::lua_push_nil(L);
    return 1;
  }
  platform::lua_push_text(L, g_launch_username);
  platform::lua_push_boolean(L, g_one_time_key.pending());
  return 2;
}

int host_key(LuaState L) {
  platform::lua_push_boolean(L, platform::key_down(platform::lua_integer(L, 1)));
  return 1;
}

int host_command(LuaState L) {
  const std::optional<feed_command::Pending> command = feed_command::pop();
  // No results means an empty queue, so a script can call again until it gets none.
  if (!command) return 0;
  platform::lua_push_integer(L, int(command->conn));
  for (const auto& [key, value] : command->entries) {
    platform::lua_push_text(L, key);
    if (const bool* b = std::get_if<bool>(&value))
      platform::lua_push_boolean(L, *b);
    else if (const double* d = std::get_if<double>(&value))
      platform::lua_push_number(L, *d);
    else
      platform::lua_push_text(L, std::get<std::string>(value));
  }
  // The id and two values per member: 9 members give 19 results, within the limit of 20.
  return 1 + 2 * int(command->entries.size());
}

int host_reply(LuaState L) {
  // The id is the one host_command returned first.
  const u32 conn = u32(platform::lua_integer(L, 1));
  const feed_command::Code code = feed_command::code_from_name(platform::lua_text(L, 2));
  state_ws_send(conn, feed_command::error_json(code, platform::lua_text(L, 3)));
  return 0;
}

// A public string comes back with its JSON quotes, a private one without. A cleared key and one
// never set both give nil.
int host_read(LuaState L) {
  const std::string value = state::get(platform::lua_text(L, 1));
  if (value.empty())
    platform::lua_push_nil(L);
  else
    platform::lua_push_text(L, value);
  return 1;
}

int host_race_start(LuaState) {
  race::start_race();
  return 0;
}

int host_race_cancel(LuaState) {
  race::cancel_start();
  return 0;
}

}  // namespace qelt::host
