// Spectator commands from feed clients: the command token, a connection's rights, the check of command frames
// ({"type":"command","set":{...}}) with a small JSON reader of its own, the queue the Lua scripts take them
// from, and the error lines sent back.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "recomp/types.h"

namespace qelt::host::feed_command {

enum class Code : u32 {
  bad_token = 0,
  read_only = 1,
  malformed = 2,
  not_spectating = 3,
  unknown_key = 4,
  bad_value = 5,
  not_spectatable = 6,
  busy = 7,
  failed = 8,
};

struct CodeText {
  std::string_view name;
  std::string_view message;  // the default message
};

inline constexpr std::array<CodeText, 9> kCodes{{
    {"bad_token", "wrong command token; connected read-only"},
    {"read_only", "commands need the command token"},
    {"malformed", "not a command"},
    {"not_spectating", "commands only work on the spectate screen"},
    {"unknown_key", "unknown key"},
    {"bad_value", "bad value"},
    {"not_spectatable", "racer not spectatable"},
    {"busy", "too many queued commands"},
    {"failed", "command failed"},
}};

inline constexpr size_t kMaxFrame = 4096;  // bytes of one command frame
inline constexpr size_t kMaxQueued = 256;
// Members of one command's set: Host.command hands the game's Lua the connection id and a key and a value per
// member, and a host function may push at most 20 values onto the game's Lua stack.
inline constexpr size_t kMaxEntries = 9;

using Value = std::variant<bool, double, std::string>;

// One queued command: the members of its "set" object in frame order.
struct Pending {
  u32 conn = 0;
  std::vector<std::pair<std::string, Value>> entries;
};

void set_token(std::string_view token);

// The rights of a feed connection from the request line of its upgrade request: 0 without a "token" query
// parameter, 1 with a wrong one (or when no command token is set), 2 with the command token.
int auth_of(std::string_view request_line);

// Checks one frame of connection conn and queues it when it is a valid command; returns the line to send back
// (an error line) or the empty text.
std::string handle_frame(u32 conn, bool allowed, const std::string& frame);

// The oldest queued command, removed from the queue.
std::optional<Pending> pop();

// The code named exactly name; failed for any other text.
Code code_from_name(std::string_view name);

// {"type":"error","code":...,"message":...}; an empty message gives the code's default, a code above 8 is
// failed.
std::string error_json(Code code, std::string_view message);

}  // namespace qelt::host::feed_command
