/*
 * Holds the game state in one map behind one mutex and builds its JSON lines by plain
 * concatenation. A write enters through set, which stores the value under the lock, takes a
 * reference to the current subscriber list and runs the callbacks after unlocking, so that a
 * callback can call back in without deadlock. An event takes the same path to its own subscribers
 * but leaves nothing in the map. Values go into the lines unchecked, so callers must pass finished
 * JSON and use json_quote for strings, while keys and event names are quoted here.
 */
#include "host/game/game_state.h"

#include <charconv>
#include <memory>
#include <mutex>
#include <vector>

#include "host/core.h"

namespace qelt::host::state {
namespace {

// Subscriber lists are replaced, never changed in place, so an announcement holds its own copy without
// copying the callbacks.
template <class Fn>
using Subscribers = std::shared_ptr<const std::vector<Fn>>;

struct Store {
  std::mutex mu;  // guards everything below
  // A cleared key keeps its entry with an empty value, so the snapshots have to skip empty values.
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> values;
  Envelope env;
  Subscribers<ChangeFn> changes = std::make_shared<std::vector<ChangeFn>>();
  Subscribers<EventFn> events = std::make_shared<std::vector<EventFn>>();
};

// Never destroyed: feature threads may still publish while the process ends.
Store& store() {
  static Store& s = *new Store;
  return s;
}

bool is_private(std::string_view key) { return key.starts_with('_'); }

// The caller must hold the store's lock. An announcement already running keeps the old list, so a
// callback subscribed meanwhile first hears the next one.
template <class Fn>
void add(Subscribers<Fn>& list, Fn fn) {
  auto grown = std::make_shared<std::vector<Fn>>(*list);
  grown->push_back(std::move(fn));
  list = std::move(grown);
}

// Plain bytes are not copied one by one but as runs. For a"b the run a is written at i = 1, then
// the backslash and the quote; done becomes 2 and the last append writes b.
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t done = 0;  // s[done, i) is appended as it stands once something else has to be written
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      // A positive result is the length of a valid sequence, which stays in the run; a negative
      // one is the number of bad bytes to skip, for which one replacement character is written.
      const int n = utf8_sequence(s, i);
      if (n > 0) {
        i += size_t(n);
        continue;
      }
      out.append(s, done, i - done);
      out += kReplacementChar;
      i += size_t(-n);
      done = i;
      continue;
    }
    out.append(s, done, i - done);
    if (b < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
      out.append(escape, sizeof escape);
    } else {
      out += '\\';
      out += char(b);
    }
    done = ++i;
  }
  out.append(s, done);
  out += '"';
}

void append_int(std::string& out, int v) {
  // The longest int, -2147483648, takes 11 characters, so the conversion cannot run out of room.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// {"type":"<type>", then the envelope's race id when it has one and with it the race time when it has one; the
// caller closes the object.
void append_head(std::string& out, std::string_view type, const Envelope& env) {
  out += R"({"type":")";
  out += type;
  out += '"';
  if (env.race_id.empty()) return;
  out += R"(,"race_id":)";
  append_quoted(out, env.race_id);
  if (env.race_ms >= 0) {
    out += R"(,"race_ms":)";
    append_int(out, env.race_ms);
  }
}

std::string unquoted(const std::string& v) {
  const size_t n = v.size();
  if (n < 2 || v[0] != '"') return v;
  std::string out;
  out.reserve(n - 2);
  for (size_t i = 1; i + 1 < n; ++i) {
    // The bound keeps a backslash just before the closing quote from skipping onto that quote;
    // such a backslash is copied itself.
    if (v[i] == '\\' && i + 2 < n) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

void set(std::string_view key, std::string_view value) {
  if (key.starts_with("dev_")) return;
  Store& s = store();
  Subscribers<ChangeFn> subscribers;
  {
    std::lock_guard lock(s.mu);
    auto it = s.values.find(key);
    if (it == s.values.end()) {
      // Clearing a key that was never set must not leave an entry behind.
      if (value.empty()) return;
      it = s.values.emplace(std::string(key), std::string()).first;
    } else if (it->second == value) {
      return;
    }
    it->second.assign(value);
    if (is_private(key)) return;
    subscribers = s.changes;
  }
  // Built after unlocking and only for an announced change, once for all callbacks.
  const std::string k(key), v(value);
  for (const ChangeFn& fn : *subscribers) fn(k, v);
}

std::string get(std::string_view key) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  const auto it = s.values.find(key);
  return it == s.values.end() ? std::string() : it->second;
}

void subscribe(ChangeFn fn) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  add(s.changes, std::move(fn));
}

void subscribe_events(EventFn fn) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  add(s.events, std::move(fn));
}

// The envelope comes from the caller, not from the store, so an event published late by another
// thread still carries the race it happened in.
void event(std::string_view name, std::string_view data, const Envelope& env) {
  Store& s = store();
  Subscribers<EventFn> subscribers;
  {
    std::lock_guard lock(s.mu);
    subscribers = s.events;
  }
  std::string line;
  append_head(line, "event", env);
  line += R"(,"event":)";
  append_quoted(line, name);
  line += R"(,"data":)";
  line += data;
  line += '}';
  for (const EventFn& fn : *subscribers) fn(line);
}

// Id and time change together under the lock, so envelope never returns a mixed pair. No
// subscriber is told; lines built later show the new race.
void set_race(std::string_view race_id, int race_ms) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  s.env.race_id.assign(race_id);
  s.env.race_ms = race_ms;
}

Envelope envelope() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  return s.env;
}

std::string change_json(std::string_view key, std::string_view value) {
  std::string line;
  // envelope takes the lock itself and the mutex is not recursive, so this must not run with the
  // lock held.
  append_head(line, "change", envelope());
  line += R"(,"key":)";
  append_quoted(line, key);
  line += R"(,"value":)";
  line += value.empty() ? std::string_view("null") : value;
  line += '}';
  return line;
}

std::string snapshot_json() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  // The 64 bytes cover the fixed text with a ten-digit race time; the 4 per key are two quotes, a
  // colon and a comma. Escapes can exceed this, and the string then grows.
  size_t size = 64 + s.env.race_id.size();
  for (const auto& [key, value] : s.values) size += key.size() + value.size() + 4;
  std::string line;
  line.reserve(size);
  append_head(line, "snapshot", s.env);
  line += R"(,"state":{)";
  bool first = true;
  for (const auto& [key, value] : s.values) {
    if (value.empty() || is_private(key)) continue;
    if (!first) line += ',';
    first = false;
    append_quoted(line, key);
    line += ':';
    line += value;
  }
  line += "}}";
  return line;
}

std::map<std::string, std::string> snapshot_plain() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  std::map<std::string, std::string> plain;
  // The source map runs in the same byte order, so the end is the right hint for every insertion.
  for (const auto& [key, value] : s.values)
    if (!value.empty() && !is_private(key)) plain.emplace_hint(plain.end(), key, unquoted(value));
  return plain;
}

std::string json_quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

// Call it once: a second call adds a second subscriber and doubles the log lines.
void enable_log() {
  subscribe([](const std::string& key, const std::string& value) {
    logf("[state] %s=%s", key.c_str(), value.c_str());
  });
}

}  // namespace qelt::host::state
