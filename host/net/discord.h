// Discord presence: the player's activity, sent to the Discord desktop client over its local IPC socket.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qelt::host {

// The activity object (JSON, no white space) of a plain state snapshot: racing, in a lobby or in the menus.
std::string discord_activity(const std::map<std::string, std::string>& snapshot);

// QELT_DISCORD_CLIENT_ID when set and not empty, else the setting DiscordClientId.
std::string discord_client_id();

// The presence thread's state, one pass a second.
struct DiscordPresence {
  std::function<bool()> allowed;     // the option DiscordPresence
  std::string client_id;
  std::vector<std::string> folders;  // where the client's socket may be
  int read_timeout_ms = 2000;        // for the handshake reply
  int fd = -1;
  int countdown_ms = 0;              // until the next connection attempt
  bool handshake_failed = false;
  std::string last_sent;             // the last activity sent on this connection
  unsigned commands = 0;             // never reset within the run

  // One pass: connects when allowed and due, then sends the activity when it changed.
  void pass();
};

// Starts the presence thread unless there is no client id.
void discord_start(std::function<bool()> allowed);

}  // namespace qelt::host
