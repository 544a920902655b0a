// The process-wide game-state store: keys holding JSON texts, the current race envelope, and the three JSON
// lines ("snapshot", "change", "event") that leave the process. Keys beginning with "dev_" are never stored;
// keys beginning with "_" are private: readable with get, never announced or put into a snapshot.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qelt::host::state {

struct Envelope {
  std::string race_id;  // empty: no race
  int race_ms = -1;     // race time in milliseconds; negative: none
};

using ChangeFn = std::function<void(const std::string& key, const std::string& value)>;
using EventFn = std::function<void(const std::string& line)>;

// Stores value (one JSON value; empty = not set) under key and announces it to the change subscribers, on
// the calling thread after the lock is released. An unchanged value, or a new key with the empty value,
// announces nothing.
void set(std::string_view key, std::string_view value);
// The stored value, private keys included; empty when never set.
std::string get(std::string_view key);

// Subscribers are called in the order they subscribed and are never removed; they may call into the store.
void subscribe(ChangeFn fn);
void subscribe_events(EventFn fn);

// Hands the event line of name and data (one JSON value, inserted as it is) with env to every event
// subscriber.
void event(std::string_view name, std::string_view data, const Envelope& env);

void set_race(std::string_view race_id, int race_ms);
Envelope envelope();

// The change line of key and value with the current envelope.
std::string change_json(std::string_view key, std::string_view value);
// The snapshot line: every public key with a value, in byte order of the keys, built under the lock.
std::string snapshot_json();
// The public keys with values; a JSON string value comes without its quotes and with each backslash escape
// reduced to the byte after the backslash (\u0041 gives u0041), any other value as stored.
std::map<std::string, std::string> snapshot_plain();

// text as a JSON string: controls as \u00XX, quote and backslash escaped, valid UTF-8 kept, every ill-formed
// UTF-8 subpart replaced by U+FFFD.
std::string json_quote(std::string_view text);

// Logs every public change as "[state] key=value".
void enable_log();

}  // namespace qelt::host::state
