// The launcher hand-off: a launch code from the command line is redeemed at the community service for the
// player name of this run, the account name, the race-upload token and a one-time sign-in key, which the hook
// on the game's sign-in hands to the matching account once.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "host/game/platform.h"

namespace qelt::host {

namespace launch {

inline constexpr size_t kKeyBytes = 24;

struct Grant {
  std::string nickname;
  std::string username;
  std::string upload_token;
  uint8_t key[kKeyBytes] = {};
  bool has_key = false;  // a valid key came with a non-empty username
};

class OneTimeKey {
 public:
  // Makes the key pending for the account.
  void set(const std::string& account, const uint8_t (&key)[kKeyBytes]);
  // Once, for the pending account (letter case aside): copies the key out, wipes it and ends pending.
  bool take(const std::string& account, uint8_t (&out)[kKeyBytes]);
  bool pending();

 private:
  std::mutex mu_;
  std::string account_;
  uint8_t key_[kKeyBytes] = {};
  bool pending_ = false;
};

// {"code":…,"version":…,"platform":…}, values as they are.
std::string body(const std::string& code, const std::string& version, const std::string& platform);
// A flat JSON object's string members into out (the last of repeated keys wins; other values are skipped);
// false when the text is no such object.
bool parse_flat(const std::string& text, std::map<std::string, std::string>* out);
// The grant of a reply; false only when the reply is no flat JSON object.
bool grant(const std::string& reply, Grant* out);

// The guest's sign-in function: a method (ECX the object) with the account name and a byte pointer.
inline constexpr platform::GameFn kSignIn = platform::GameFn(0xCE9910);
// Where the key goes in the signing-in object.
inline constexpr uint32_t kKeyOffset = 0x150;

// The bound of the request (tests shrink it).
extern std::chrono::milliseconds g_request_timeout;

}  // namespace launch

extern launch::OneTimeKey g_one_time_key;
// The account of the accepted grant; written once before the guest boots, read without a lock afterwards.
extern std::string g_launch_username;

// Redeems the code and hands the grant on; returns after the reply, a failure or the time-out (always false).
bool launch_start(const std::string& code, const std::string& version);
// The run's nickname, QELT_EVENT_TOKEN, the pending key and g_launch_username from the grant, and the line.
void launch_apply(const launch::Grant& grant);
// The hook on the sign-in function: after a successful sign-in of the pending account, writes the key into
// the object and clears the byte of the second argument.
uint32_t on_login(platform::Call& call);

}  // namespace qelt::host
