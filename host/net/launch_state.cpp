/*
 * Redeems a launch code and carries what comes back to where it is used. launch_start posts the
 * code, launch::grant reads the flat JSON reply, and launch_apply spreads its parts over the
 * nickname, the environment, g_one_time_key and g_launch_username. Later on_login, wrapped around
 * the guest's sign-in, takes the pending key from g_one_time_key and writes it into the guest's
 * object. A refused code, address or reply changes none of that state, and the game starts
 * normally.
 */
#include "host/net/launch_state.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "host/core.h"
#include "host/net/net_config.h"
#include "host/ui/cocoa_settings.h"
#include "plat/dialogs.h"
#include "plat/http.h"
#include "plat/instance.h"

namespace qelt::host {

launch::OneTimeKey g_one_time_key;
std::string g_launch_username;

namespace launch {

std::chrono::milliseconds g_request_timeout{15000};

namespace {

// The cast matters: std::isspace is undefined for a negative char.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Three bytes are enough, as the four hex digits of an escape give at most 0xFFFF. For example
// 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | cp >> 6));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {  // surrogate halves too, each on its own
    out.push_back(char(0xE0 | cp >> 12));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

struct Reader {
  const std::string& s;
  size_t i = 0;

  void skip_space() {
    while (i < s.size() && is_space(s[i])) i++;
  }
  bool at(char c) const { return i < s.size() && s[i] == c; }

  // A string from its opening quote through its closing one.
  bool string(std::string& out) {
    // After a false return out may hold part of the string and the cursor may stand inside it, so
    // callers give up on the text.
    if (!at('"')) return false;
    i++;
    out.clear();
    while (i < s.size()) {
      const char c = s[i++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i == s.size()) return false;
      const char e = s[i++];
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (s.size() - i < 4) return false;
          unsigned cp = 0;
          for (int k = 0; k < 4; k++) {
            const int d = hex_digit(s[i++]);
            if (d < 0) return false;
            cp = cp << 4 | unsigned(d);
          }
          append_utf8(out, cp);
          break;
        }
        // Quote, backslash and slash stand for themselves, and so does an unknown escape letter.
        default: out.push_back(e);
      }
    }
    return false;
  }

  // Past a value that is no string: up to the next "," or "}" outside any nested object, array or string,
  // or the end of the text.
  void skip_value() {
    // In [1,{"a":2}],"b" the depth goes 1, 2, 1, 0, so the inner comma is passed and the scan
    // stops at the one after the bracket, which is left for parse_flat to read.
    int depth = 0;
    std::string ignored;
    while (i < s.size()) {
      const char c = s[i];
      // Quoted text goes through string() so that brackets and commas inside it do not count; an
      // unclosed string moves the cursor to the end, which parse_flat turns into a failure.
      if (c == '"') {
        if (!string(ignored)) i = s.size();
        continue;
      }
      if (depth == 0 && (c == ',' || c == '}')) return;
      if (c == '{' || c == '[') depth++;
      if ((c == '}' || c == ']') && depth > 0) depth--;
      i++;
    }
  }
};

}  // namespace

// Nothing is escaped, so the values must hold no quotes or backslashes; good_code ensures this for
// the code.
std::string body(const std::string& code, const std::string& version, const std::string& platform) {
  return "{\"code\":\"" + code + "\",\"version\":\"" + version + "\",\"platform\":\"" + platform + "\"}";
}

// Members are stored as they are read, so a false return can leave earlier ones in out; grant
// passes a local map and drops it then.
bool parse_flat(const std::string& text, std::map<std::string, std::string>* out) {
  Reader r{text};
  r.skip_space();
  if (!r.at('{')) return false;
  r.i++;
  r.skip_space();
  // The empty object is settled here because the loop demands a key each time round, which also
  // makes a comma before the closing brace a failure.
  if (r.at('}')) return true;
  for (;;) {
    r.skip_space();
    std::string key;
    if (!r.string(key)) return false;
    r.skip_space();
    if (!r.at(':')) return false;
    r.i++;
    r.skip_space();
    if (r.at('"')) {
      std::string value;
      if (!r.string(value)) return false;
      (*out)[key] = std::move(value);
    } else {
      r.skip_value();
    }
    r.skip_space();
    if (r.i == text.size()) return false;
    if (r.at('}')) return true;
    if (!r.at(',')) return false;
    r.i++;
  }
}

bool grant(const std::string& reply, Grant* out) {
  std::map<std::string, std::string> members;
  if (!parse_flat(reply, &members)) return false;
  const auto member = [&](const char* name) {
    const auto it = members.find(name);
    return it == members.end() ? std::string() : it->second;
  };
  out->nickname = member("nickname");
  out->username = member("username");
  out->upload_token = member("upload_token");
  const std::string key = member("one_time_key");
  // A missing or malformed key is no failure: has_key stays false while the nickname and token
  // still count. 24 bytes need 48 digits.
  if (out->username.empty() || key.size() != 2 * kKeyBytes) return true;
  // Decoded aside, so a bad digit halfway leaves out->key untouched. The pair "a7" gives 10 << 4 |
  // 7, or 0xA7.
  uint8_t bytes[kKeyBytes];
  for (size_t k = 0; k < kKeyBytes; k++) {
    const char hi = key[2 * k], lo = key[2 * k + 1];
    if (!lower_hex(hi) || !lower_hex(lo)) return true;
    bytes[k] = uint8_t(hex_digit(hi) << 4 | hex_digit(lo));
  }
  std::memcpy(out->key, bytes, kKeyBytes);
  out->has_key = true;
  return true;
}

void OneTimeKey::set(const std::string& account, const uint8_t (&key)[kKeyBytes]) {
  std::lock_guard lock(mu_);
  account_ = account;
  std::memcpy(key_, key, kKeyBytes);
  pending_ = true;
}

// A mismatch leaves the key pending for a later sign-in. Copying and ending pending under one lock
// keeps two callers from both getting it.
bool OneTimeKey::take(const std::string& account, uint8_t (&out)[kKeyBytes]) {
  std::lock_guard lock(mu_);
  if (!pending_ || account.size() != account_.size()) return false;
  for (size_t k = 0; k < account.size(); k++)
    if (std::tolower(static_cast<unsigned char>(account[k])) != std::tolower(static_cast<unsigned char>(account_[k])))
      return false;
  std::memcpy(out, key_, kKeyBytes);
  std::memset(key_, 0, kKeyBytes);
  pending_ = false;
  return true;
}

bool OneTimeKey::pending() {
  std::lock_guard lock(mu_);
  return pending_;
}

}  // namespace launch

namespace {

// The test against 0x80 keeps the locale from admitting further letters, and the allowed
// characters need no JSON escaping.
bool good_code(const std::string& code) {
  if (code.empty() || code.size() > 256) return false;
  for (unsigned char c : code)
    if (!(c < 0x80 && std::isalnum(c)) && c != '_' && c != '-') return false;
  return true;
}

void not_accepted(int status) { logf("[launch] launch code not accepted (HTTP %d); starting normally", status); }

}  // namespace

bool launch_start(const std::string& code, const std::string& version) {
  // Comes before the request, so a start that is about to end does not send its code.
  if (plat::instance_another_runs()) {
    logf("[launch] Qelt is already running; launch code ignored");
    plat::dialogs::alert(plat::dialogs::Desktop{}, "Quit Qelt to use the Launcher",
                         "Qelt is already running. Quit it, then start the game from the Launcher again.");
    terminate_process(0);
  }
  if (!good_code(code)) {
    logf("[launch] bad launch code; starting normally");
    return false;
  }
  // The code and what comes back are secrets: only over TLS, or to this machine.
  const std::string base = api_base();
  // An empty base is refused too, having no scheme, so nothing is sent when no service is named;
  // the log then shows status 0.
  if (!http_address_refusal(base).empty()) {
    not_accepted(0);
    return false;
  }
  plat::HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/launch";
  req.fields = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = launch::body(code, version, "macos");
  req.timeout = launch::g_request_timeout;
  const plat::HttpReply reply = plat::http_request(req);
  launch::Grant grant;
  if (reply.status != 200 || !launch::grant(reply.body, &grant)) {
    not_accepted(reply.status);
    return false;
  }
  launch_apply(grant);
  return false;
}

// An empty nickname or token leaves the present one alone, but g_launch_username is overwritten
// even with an empty name.
void launch_apply(const launch::Grant& grant) {
  if (!grant.nickname.empty()) ui::nickname_for_run(grant.nickname);
  // Replaces a token already in the environment; event_upload_start depends on this variable, so
  // it has to run afterwards.
  if (!grant.upload_token.empty()) setenv("QELT_EVENT_TOKEN", grant.upload_token.c_str(), 1);
  if (grant.has_key) g_one_time_key.set(grant.username, grant.key);
  g_launch_username = grant.username;
  logf("[launch] launch code accepted: account %s%s%s", grant.username.c_str(),
       grant.has_key ? " (one-time key)" : "", grant.upload_token.empty() ? "" : ", event uploads on");
}

uint32_t on_login(platform::Call& call) {
  const auto word = [](uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, platform::mem(addr), sizeof w);
    return w;
  };
  // The arguments are read before the original runs, while the stack is as the caller left it: the
  // return address at esp, the account at esp + 4, the byte pointer at esp + 8.
  const std::string account = a2s(word(call.esp + 4));
  const uint32_t flag = word(call.esp + 8);
  const uint32_t result = call.run_orig(call.orig);
  uint8_t key[launch::kKeyBytes];
  // Success is judged by the low byte alone, so 0x100 counts as failure. It is tested first, so a
  // failed sign-in does not use up the key.
  if ((result & 0xFF) != 0 && g_one_time_key.take(account, key)) {
    std::memcpy(platform::mem(call.ecx + launch::kKeyOffset), key, sizeof key);
    // flag is a guest address, and zero means the caller passed no pointer.
    if (flag != 0) *platform::mem(flag) = 0;
    std::memset(key, 0, sizeof key);
    logf("[launch] signing in %s with the one-time key", account.c_str());
  }
  return result;
}

}  // namespace qelt::host
