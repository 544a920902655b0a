// The network configuration: the online address, its access key, the offline switch, the adapter address
// and the host names the name table redirects. Made once from the environment and the settings.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelt::host {

struct NetConfig {
  std::optional<std::string> online_url;  // none: online play off (empty, "off" or refused)
  std::string online_key;                 // sent as X-Qelt-Key
  bool offline = false;                   // socket fails with WSAENETDOWN
  uint32_t adapter_ip = 0;                // QELT_ADAPTER_IP in host byte order, 0 when unset or malformed
  std::string online_host;                // the online address's host, empty when online play is off
  std::string auth_host, lobby_host;      // the former service's host names, empty when not set
  std::vector<std::string> nat_hosts;     // at most four
  std::string relay;                      // the relay mode's text: QELT_RELAY when set, else the setting Relay
};

// Looks up an environment variable (null when unset) and a top-level setting (empty when missing).
struct NetSources {
  std::function<const char*(const char*)> env;
  std::function<std::string(const std::string&)> setting;
};

// The process's environment and settings file.
NetSources process_sources();

// The configuration the sources give; a refused online address logs one line and turns online play off.
NetConfig make_net_config(const NetSources& sources);

// The process's configuration, made from the environment and the settings file on first use.
const NetConfig& net_config();
// Replaces the process's configuration (tests); call before anything reads it.
void set_net_config(const NetConfig& config);

const char* online_url();  // null when online play is off
const std::string& online_key();

// Why an online address may not carry the key and the sign-in stream; empty when it may.
std::string online_address_refusal(const std::string& url);
// The same for an address of the service's HTTP API: https://, or http:// to a loopback host.
std::string http_address_refusal(const std::string& url);

// The service's HTTP API base: QELT_EVENT_URL when set and not empty, else the setting EventServerURL.
std::string api_base(const NetSources& sources = process_sources());
// The release-files host: the setting ReleaseServerURL. Both without trailing "/"; empty when none is named.
std::string release_base(const NetSources& sources = process_sources());
// The text after the first "://" (the whole text without one), up to the first "/" or ":".
std::string online_host_of(const std::string& url);
// Four dotted decimal numbers 0..255 with optional white space around: host byte order; else 0.
uint32_t parse_ipv4(const std::string& text);

}  // namespace qelt::host
