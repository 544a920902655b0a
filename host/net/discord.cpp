/*
 * Keeps the Discord client informed from a background thread that wakes about once a second. Each
 * pass checks the option, connects and shakes hands if no socket is open and an attempt is due,
 * discards waiting replies, then builds the activity from a state snapshot and sends it if its
 * text has changed. A failure on an open socket closes it and sets fd to -1, which sends later
 * passes back to connecting. The DiscordPresence is moved into that thread, so its own fields need
 * no lock.
 */
#include "host/net/discord.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "host/core.h"
#include "host/game/game_state.h"
#include "host/net/discord_ipc.h"
#include "host/settings.h"

namespace qelt::host {
namespace {

constexpr int kRetryMs = 5000;
constexpr int kPassMs = 1000;
constexpr uint32_t kHandshake = 0;
constexpr uint32_t kFrame = 1;
constexpr uint32_t kMaxReply = 65536;
constexpr int kMaxPartySize = 20;

// A missing key and an empty value look the same to callers.
std::string value_of(const std::map<std::string, std::string>& snapshot, const std::string& key) {
  const auto it = snapshot.find(key);
  return it == snapshot.end() ? std::string() : it->second;
}

std::string underscores_to_spaces(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

std::string lower(std::string s) {
  // Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay
  // intact.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A JSON string the client decodes as UTF-8: ill-formed sequences become U+FFFD, a backslash or quote gets a
// backslash, bytes up to 0x20 become spaces.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : utf8_scrub(text)) {
    if (c == '\\' || c == '"') out += '\\';
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
    // non-ASCII character would turn into spaces.
    out += static_cast<unsigned char>(c) <= 0x20 ? ' ' : c;
  }
  return out + "\"";
}

// The header is the op and then the payload length, each 4 bytes with the lowest first; the length
// leaves out the header itself. A payload of 300 bytes is announced as 2C 01 00 00.
bool write_frame(int fd, uint32_t op, const std::string& payload) {
  std::string frame(8, '\0');
  const uint32_t length = uint32_t(payload.size());
  for (int i = 0; i < 4; i++) {
    frame[size_t(i)] = char(op >> (8 * i));
    frame[size_t(4 + i)] = char(length >> (8 * i));
  }
  frame += payload;
  return platform::ipc_write(fd, frame.data(), frame.size());
}

// The top byte is widened before its shift, because as an int a value of 0x80 or more would reach
// the sign bit.
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

bool handshake(int fd, const std::string& client_id, int timeout_ms) {
  if (!write_frame(fd, kHandshake, R"({"v":1,"client_id":)" + quoted(client_id) + "}")) return false;
  unsigned char header[8];
  if (!platform::ipc_read(fd, header, sizeof header, timeout_ms)) return false;
  const uint32_t length = le32(header + 4);
  // The length comes from the other side, so it is bounded before a buffer of that size is made.
  // An op other than a frame counts as a refusal.
  if (le32(header) != kFrame || length >= kMaxReply) return false;
  std::string reply(length, '\0');
  // The reply's content is not examined, but it is read to its end so that none of it is left in
  // the stream.
  return length == 0 || platform::ipc_read(fd, reply.data(), length, timeout_ms);
}

}  // namespace

std::string discord_activity(const std::map<std::string, std::string>& snapshot) {
  const auto get = [&](const char* key) { return value_of(snapshot, key); };
  std::string track = get("track_name");
  // The display name is preferred; without one, a track of old_town is shown as "old town".
  if (track.empty()) track = underscores_to_spaces(get("track"));
  const std::string route = get("route_name");
  std::string mode = get("race_type");
  if (mode.empty()) mode = get("mode");
  mode = underscores_to_spaces(mode);
  const std::string lobby = get("lobby");
  const bool in_lobby = lobby == "hosting" || lobby == "joined";
  const bool racing = !track.empty() && lower(get("screen")).find("ingame") != std::string::npos;

  std::string details, state;
  bool artwork = true;
  // Racing takes precedence over the lobby, so a multiplayer race shows its track while the party
  // below is still added.
  if (racing) {
    details = "Racing: " + track;
    state = mode;
  } else if (in_lobby) {
    details = "In a multiplayer lobby";
    state = track;
  } else {
    details = "In the menus";
    artwork = false;
  }
  std::string out = R"({"details":)" + quoted(details);
  if (!state.empty()) out += R"(,"state":)" + quoted(state);
  // The image key comes from the raw track value with its underscores kept: Old_Town is shown as
  // "Old Town" but asks for the image old_town.
  const std::string image = lower(get("track"));
  if (artwork && !image.empty()) {
    const std::string text = route.empty() ? track : track + " - " + route;
    out += R"(,"assets":{"large_image":)" + quoted(image) + R"(,"large_text":)" + quoted(text) + "}";
  }
  // atoi gives 0 for empty or non-numeric text, which leaves the party out. A count of 25 is sent
  // as 20 of 20.
  const int players = std::atoi(get("players").c_str());
  if (in_lobby && players > 0)
    out += R"(,"party":{"id":"qelt","size":[)" + std::to_string(std::min(players, kMaxPartySize)) + "," +
           std::to_string(kMaxPartySize) + "]}";
  return out + "}";
}

std::string discord_client_id() {
  const char* env = std::getenv("QELT_DISCORD_CLIENT_ID");
  if (env != nullptr && *env != '\0') return env;
  return settings::get("DiscordClientId");
}

void DiscordPresence::pass() {
  if (!allowed()) {
    // Closing the socket ends the connection as soon as the option is switched off, within one
    // pass.
    if (fd >= 0) platform::ipc_close(fd);
    fd = -1;
    return;
  }
  if (fd < 0) {
    // Starting at 0, the first pass tries at once. After a failure sets 5000, four passes see 5000
    // down to 2000 and return, and the fifth sees 1000 and tries again.
    const int before = countdown_ms;
    countdown_ms -= kPassMs;
    if (before > kPassMs) return;
    fd = platform::ipc_connect(folders);
    if (fd < 0) {
      countdown_ms = kRetryMs;
      return;
    }
    if (!handshake(fd, client_id, read_timeout_ms)) {
      // Logged for the first of a run of failures only; a successful handshake re-arms the
      // message.
      if (!handshake_failed) logf("[discord] handshake failed (client id %s)", client_id.c_str());
      platform::ipc_close(fd);
      fd = -1;
      handshake_failed = true;
      countdown_ms = kRetryMs;
      return;
    }
    // A new connection knows nothing of earlier activities, so the current one has to go out again
    // even if unchanged.
    last_sent.clear();
    logf("[discord] connected");
    handshake_failed = false;
    // Set on success as well, so that a later disconnect waits the full interval before the next
    // attempt.
    countdown_ms = kRetryMs;
  }
  // Replies are not used, but left unread they would pile up in the socket; reading them also
  // shows when the client has gone.
  if (!platform::ipc_drain(fd)) {
    logf("[discord] disconnected");
    platform::ipc_close(fd);
    fd = -1;
    last_sent.clear();
    return;
  }
  const std::string activity = discord_activity(state::snapshot_plain());
  if (activity == last_sent) return;
  commands++;
  // The activity is already a JSON object and goes in unquoted. The running count gives each
  // command of this run its own nonce.
  const std::string command = R"({"cmd":"SET_ACTIVITY","args":{"pid":)" + std::to_string(platform::process_id()) +
                              R"(,"activity":)" + activity + R"(},"nonce":")" + std::to_string(commands) + "\"}";
  if (!write_frame(fd, kFrame, command)) {
    logf("[discord] disconnected");
    platform::ipc_close(fd);
    fd = -1;
    return;
  }
  // Recorded only after a complete write, so a failed send is not taken for delivered.
  last_sent = activity;
}

void discord_start(std::function<bool()> allowed) {
  std::string id = discord_client_id();
  if (id.empty()) return;  // a handshake without an application id can only fail
  DiscordPresence presence;
  presence.allowed = std::move(allowed);
  presence.client_id = std::move(id);
  presence.folders = platform::ipc_folders();
  std::thread([presence = std::move(presence)]() mutable {
    for (;;) {
      presence.pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
    }
  }).detach();
}

}  // namespace qelt::host
