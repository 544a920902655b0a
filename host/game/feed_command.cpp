/*
 * Checks command frames sent by connections and queues the accepted ones until the consumer pops
 * them. auth_of grades the token in a request line; handle_frame takes the resulting permission as
 * a flag, parses the frame with Reader into a Json tree, validates it and appends a Pending to the
 * queue. Its reply is an error line, or an empty string when there is nothing to report. The token
 * and the queue share one mutex, held only for short steps and not during parsing.
 */
#include "host/game/feed_command.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "host/core.h"
#include "host/game/game_state.h"

namespace qelt::host::feed_command {
namespace {

std::mutex g_mu;  // guards the token and the queue
std::string g_token;
std::deque<Pending> g_queue;

// A value of a frame while it is checked; array elements are read and dropped.
struct Json {
  enum class Kind { null, boolean, number, string, object, array };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<std::pair<std::string, Json>> members;  // an object's, in frame order, repeats kept

  // With repeated keys the first one wins. The pointer refers into this object and is valid only
  // while members stays unchanged.
  const Json* member(std::string_view key) const {
    for (const auto& [k, v] : members)
      if (k == key) return &v;
    return nullptr;
  }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Numbers are read the same whatever locale a library has set for the process.
locale_t c_locale() {
  // Created once on first use and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

// Reads JSON values from a frame. Values nest at most kMaxDepth levels below the top value; literals are
// matched without a look at the byte after them; a number is what strtod reads, starting with "-" or a digit.
class Reader {
 public:
  // Keeps a reference, so the string must outlive the reader. The methods leave pos_ at or before
  // the string's size, and after a failed read the whole parse is given up.
  explicit Reader(const std::string& s) : s_(s) {}

  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool at_end() const { return pos_ == s_.size(); }

  // Expects a fresh Json: "null" and "false" rely on its defaults, and text and members are
  // appended to. The depth limit bounds the recursion: the top value has depth 0, a member of
  // "set" depth 2, and a value at depth 9 is refused.
  bool value(Json& out, int depth) {
    if (depth > kMaxDepth || at_end()) return false;
    switch (s_[pos_]) {
      case '{':
        out.kind = Json::Kind::object;
        return object(out, depth);
      case '[':
        out.kind = Json::Kind::array;
        return array(depth);
      case '"':
        out.kind = Json::Kind::string;
        return string(out.text);
      case 't':
        out.kind = Json::Kind::boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Json::Kind::boolean;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        out.kind = Json::Kind::number;
        return number(out.number);
    }
  }

 private:
  static constexpr int kMaxDepth = 8;

  bool take(char c) {
    if (at_end() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool object(Json& out, int depth) {
    ++pos_;
    skip_space();
    if (take('}')) return true;
    for (;;) {
      std::string key;
      // Also refuses a trailing comma: after the ',' in {"a":1,} the loop comes back here and
      // finds '}' instead of a key.
      if (at_end() || s_[pos_] != '"' || !string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      Json v;
      if (!value(v, depth + 1)) return false;
      out.members.emplace_back(std::move(key), std::move(v));
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  bool array(int depth) {
    ++pos_;
    skip_space();
    if (take(']')) return true;
    for (;;) {
      Json v;
      if (!value(v, depth + 1)) return false;
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  bool hex4(u32& unit) {
    // Cannot wrap around, as pos_ never exceeds the size.
    if (s_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_value(s_[pos_ + i]);
      if (d < 0) return false;
      unit = unit << 4 | u32(d);
    }
    pos_ += 4;
    return true;
  }

  // After "\u": one code point as UTF-8; a high surrogate needs a low-surrogate escape after it, a lone low
  // surrogate is kept in its 3-byte form.
  bool unicode_escape(std::string& out) {
    u32 unit;
    if (!hex4(unit)) return false;
    std::u16string units{char16_t(unit)};
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      u32 low;
      if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      units += char16_t(low);
    }
    out += u16_to_utf8(units);
    return true;
  }

  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      if (at_end()) return false;
      const char c = s_[pos_++];
      if (c == '"') return true;
      // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return false;
      switch (s_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default:
          return false;
      }
    }
  }

  bool literal(std::string_view word) {
    if (std::string_view(s_).substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool number(double& out) {
    const char c = s_[pos_];
    // strtod would also skip leading blanks and take "+1", ".5" or "inf"; this test keeps those
    // out.
    if (c != '-' && (c < '0' || c > '9')) return false;
    const char* start = s_.c_str() + pos_;
    char* end = nullptr;
    // Needs the terminating zero that c_str() provides. Under a locale with a decimal comma, plain
    // strtod would stop after the 1 of "1.5".
    out = strtod_l(start, &end, c_locale());
    if (end == start) return false;
    pos_ += size_t(end - start);
    return true;
  }

  const std::string& s_;
  size_t pos_ = 0;
};

// Turns "a%20b" into "a b". A '%' without two hex digits after it stays as it is, and so does '+'.
std::string percent_decoded(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 && hex_value(v[i + 2]) >= 0) {
      out += char(hex_value(v[i + 1]) << 4 | hex_value(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// Whether supplied equals configured, in a time set by the configured length alone: every configured byte is
// compared whatever the supplied length, without an early exit.
bool same_token(std::string_view configured, std::string_view supplied) {
  // Unequal lengths already make diff nonzero: 3 against 2 gives 1. volatile keeps the compiler
  // from ending the loop once the result is settled.
  volatile size_t diff = configured.size() ^ supplied.size();
  for (size_t i = 0; i < configured.size(); ++i) {
    const unsigned char other = i < supplied.size() ? static_cast<unsigned char>(supplied[i]) : 0;
    diff = diff | (static_cast<unsigned char>(configured[i]) ^ other);
  }
  return diff == 0;
}

std::string malformed(std::string_view message) { return error_json(Code::malformed, message); }

}  // namespace

// An empty token makes auth_of match nothing.
void set_token(std::string_view token) {
  std::lock_guard lock(g_mu);
  g_token.assign(token);
}

// Gives 0 when the request has no token parameter, 1 when it has one that does not match, 2 when
// it matches. In "GET /f?a=1&token=ab%63 HTTP/1.1" the target is cut out between the spaces, "a=1"
// is passed over and "ab%63" is compared as "abc". The first token parameter decides; later ones
// are not looked at.
int auth_of(std::string_view request_line) {
  const size_t space = request_line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view target = request_line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return 0;
  std::string_view query = target.substr(question + 1);
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    if (param.starts_with("token=")) {
      const std::string supplied = percent_decoded(param.substr(6));
      std::lock_guard lock(g_mu);
      // Without this test an empty supplied token would equal an unset one.
      if (g_token.empty()) return 1;
      return same_token(g_token, supplied) ? 2 : 1;
    }
    if (amp == std::string_view::npos) return 0;
    query.remove_prefix(amp + 1);
  }
}

// The order of checks sets which error the sender sees: permission, size, syntax, shape, then
// spectating and queue space. An empty result means the command was queued or the frame has
// another type, which is ignored.
std::string handle_frame(u32 conn, bool allowed, const std::string& frame) {
  if (!allowed) return error_json(Code::read_only, "");
  if (frame.size() > kMaxFrame) return malformed("command too large");
  Reader reader(frame);
  Json top;
  reader.skip_space();
  const bool read = reader.value(top, 0);
  reader.skip_space();
  // Requiring the end of the frame rejects anything but white space after the object, such as a
  // second one.
  if (!read || !reader.at_end() || top.kind != Json::Kind::object) return malformed("not a JSON object");
  const Json* type = top.member("type");
  if (!type || type->kind != Json::Kind::string) return malformed("missing type");
  if (type->text != "command") return {};
  const Json* set = top.member("set");
  if (!set || set->kind != Json::Kind::object || set->members.empty())
    return malformed("set must be a non-empty object");
  if (set->members.size() > kMaxEntries) return malformed("set has more than " + std::to_string(kMaxEntries) + " members");
  // Built completely before the queue is touched, so one bad value drops the whole command.
  // Repeated keys stay separate entries in frame order.
  Pending command{conn, {}};
  for (const auto& [key, v] : set->members) {
    switch (v.kind) {
      case Json::Kind::string: command.entries.emplace_back(key, v.text); break;
      case Json::Kind::number: command.entries.emplace_back(key, v.number); break;
      case Json::Kind::boolean: command.entries.emplace_back(key, v.boolean); break;
      default: return malformed("value of " + key + " must be a boolean, number or string");
    }
  }
  // Asked before the lock is taken, so g_mu is not held during the state lookup.
  if (state::get("_spectate_open").empty()) return error_json(Code::not_spectating, "");
  std::lock_guard lock(g_mu);
  // A full queue refuses the new command and keeps the older ones.
  if (g_queue.size() >= kMaxQueued) return error_json(Code::busy, "");
  g_queue.push_back(std::move(command));
  return {};
}

// Hands out commands in the order they were accepted; nothing when the queue is empty.
std::optional<Pending> pop() {
  std::lock_guard lock(g_mu);
  if (g_queue.empty()) return std::nullopt;
  Pending front = std::move(g_queue.front());
  g_queue.pop_front();
  return front;
}

// Relies on kCodes being in the order of Code, with failed after the codes searched; an unknown
// name therefore also gives failed.
Code code_from_name(std::string_view name) {
  for (size_t i = 0; i < size_t(Code::failed); ++i)
    if (kCodes[i].name == name) return Code(i);
  return Code::failed;
}

std::string error_json(Code code, std::string_view message) {
  // A code beyond failed is read as failed, which keeps the index within the table.
  const CodeText& c = kCodes[std::min(u32(code), u32(Code::failed))];
  std::string line = R"({"type":"error","code":)";
  line += state::json_quote(c.name);
  line += R"(,"message":)";
  // An empty message selects the code's standard text. json_quote supplies the quotation marks,
  // which the literals around it leave out.
  line += state::json_quote(message.empty() ? c.message : message);
  line += '}';
  return line;
}

}  // namespace qelt::host::feed_command
