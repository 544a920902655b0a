/*
 * Gathers the network settings into one NetConfig and judges whether an address may carry secrets.
 * make_net_config reads its values through the lookups of NetSources, which process_sources binds
 * to the real environment and settings. net_config builds the shared result once, and online_url
 * and online_key hand out views into it. The two refusal functions share one check and differ only
 * in their schemes. api_base and release_base stand apart: they look their address up at each call
 * and do not check it.
 */
#include "host/net/net_config.h"

#include <cstdlib>
#include <mutex>

#include "host/core.h"
#include "host/net/online_service.h"
#include "host/settings.h"

namespace qelt::host {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits a comma-separated list, trimming each name and dropping empty ones.
std::vector<std::string> host_list(const std::string& text, size_t max) {
  std::vector<std::string> out;
  size_t start = 0;
  // start may equal the size, so the piece after a last comma is still looked at; the step past
  // the end then stops the loop. "a, ,b" gives a and b, and the dropped piece does not count
  // towards max.
  while (start <= text.size() && out.size() < max) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string name = settings::trim(std::string_view(text).substr(start, end - start));
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  return (parse_ipv4(host) >> 24) == 127;
}

std::once_flag g_config_once;
NetConfig g_config;

}  // namespace

uint32_t parse_ipv4(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) i++;
  uint32_t value = 0;
  for (int part = 0; part < 4; part++) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return 0;
      i++;
    }
    uint32_t n = 0;
    size_t digits = 0;
    // Reading stops at four digits, so n can't overflow, and the fourth is taken only to make the
    // length test below fail.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      n = n * 10 + uint32_t(text[i] - '0');
      i++;
      digits++;
    }
    if (digits == 0 || digits > 3 || n > 255) return 0;
    value = value << 8 | n;
  }
  while (i < text.size() && is_space(text[i])) i++;
  return i == text.size() ? value : 0;
}

std::string online_host_of(const std::string& url) {
  const size_t sep = url.find("://");
  const std::string rest = sep == std::string::npos ? url : url.substr(sep + 3);
  return rest.substr(0, rest.find_first_of("/:"));
}

namespace {

// Why url may not carry a secret: it must use the secure scheme, or the plain one to a loopback host.
std::string address_refusal(const std::string& url, const std::string& secure_scheme,
                            const std::string& plain_scheme) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return "space or control byte";
  bool secure;
  size_t start;
  // rfind at position 0 is a starts-with test. With the "://" included, ws does not match a wss
  // address; the comparison is case-sensitive.
  if (url.rfind(secure_scheme + "://", 0) == 0) {
    secure = true;
    start = secure_scheme.size() + 3;
  } else if (url.rfind(plain_scheme + "://", 0) == 0) {
    secure = false;
    start = plain_scheme.size() + 3;
  } else {
    return "not a " + secure_scheme + ":// or " + plain_scheme + ":// address";
  }
  // Without a path, npos minus start is still more than what is left, and substr cuts it to the
  // end of the text.
  const std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (authority.find('@') != std::string::npos) return "user info";
  const std::string host = authority.substr(0, authority.find(':'));
  if (host.empty()) return "no host";
  if (const size_t colon = authority.find(':'); colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // Length and digits are checked before atoi, which therefore sees 99999 at most and can't take
    // 80x for 80.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535)
      return "bad port";
  }
  if (!secure && !is_loopback_host(host)) return plain_scheme + ":// to a host that is not loopback";
  return {};
}

// The value without its trailing "/"s.
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string online_address_refusal(const std::string& url) { return address_refusal(url, "wss", "ws"); }
std::string http_address_refusal(const std::string& url) { return address_refusal(url, "https", "http"); }

std::string api_base(const NetSources& src) {
  const char* v = src.env("QELT_EVENT_URL");
  // An empty QELT_EVENT_URL falls through to the setting, unlike QELT_ONLINE_URL below.
  return without_trailing_slashes(v && *v ? std::string(v) : src.setting("EventServerURL"));
}

std::string release_base(const NetSources& src) { return without_trailing_slashes(src.setting("ReleaseServerURL")); }

NetConfig make_net_config(const NetSources& src) {
  NetConfig c;
  std::string address;  // the built-in address is empty: online play is off until one is named
  // Being set is enough to win over the setting, so an empty QELT_ONLINE_URL turns online play off
  // even when LobbyServerURL names an address.
  if (const char* v = src.env("QELT_ONLINE_URL"))
    address = v;
  else
    address = src.setting("LobbyServerURL");
  if (!address.empty() && address != "off") {
    const std::string refusal = online_address_refusal(address);
    if (refusal.empty()) {
      c.online_url = address;
      c.online_host = online_host_of(address);
    } else {
      logf("[online] online address refused (%s); online play off", refusal.c_str());
    }
  }
  if (const char* v = src.env("QELT_ONLINE_KEY"))
    c.online_key = v;
  else
    c.online_key = src.setting("OnlineKey");
  // The variable counts by its presence: QELT_OFFLINE=0 still means offline. The setting needs a
  // non-zero number.
  c.offline = src.env("QELT_OFFLINE") || settings::int_value(src.setting("Offline"), 0) != 0;
  if (const char* v = src.env("QELT_ADAPTER_IP")) c.adapter_ip = parse_ipv4(v);
  c.auth_host = settings::trim(src.setting("AuthHost"));
  c.lobby_host = settings::trim(src.setting("LobbyHost"));
  c.nat_hosts = host_list(src.setting("NatHosts"), kMaxNatHosts);
  if (const char* v = src.env("QELT_RELAY"))
    c.relay = v;
  else
    c.relay = src.setting("Relay");
  return c;
}

NetSources process_sources() {
  return {[](const char* name) -> const char* { return std::getenv(name); },
          [](const std::string& key) { return settings::get(key); }};
}

const NetConfig& net_config() {
  // Threads that arrive during the first call wait for the finished configuration; later changes
  // to the environment or settings do not reach it.
  std::call_once(g_config_once, [] {
    g_config = make_net_config(process_sources());
  });
  return g_config;
}

void set_net_config(const NetConfig& config) {
  // Uses up the flag with an empty function, or the first net_config() afterwards would build over
  // the given configuration. The assignment itself takes no lock.
  std::call_once(g_config_once, [] {});
  g_config = config;
}

// The pointer leads into the shared configuration, so it holds only until set_net_config replaces
// that.
const char* online_url() {
  const NetConfig& c = net_config();
  return c.online_url ? c.online_url->c_str() : nullptr;
}

const std::string& online_key() { return net_config().online_key; }

}  // namespace qelt::host
