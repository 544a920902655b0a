// The name table of the former service's host names, and WebSocket tunnels: a guest TCP connection to a
// virtual service address becomes a WebSocket connection to the online address, and the guest keeps its
// socket as a byte stream (the guest end of a local socket pair).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/net/net_config.h"
#include "plat/ws_client.h"

namespace qelt::host {

using DnsMap = std::map<std::string, std::string>;  // host name -> replacement name, exact case

// The table a configuration gives: empty with online play off; else the authentication host to "@auth",
// the lobby host to "@lsg" and the NAT-traversal hosts to the online host.
DnsMap build_dns_map(const NetConfig& config);
// The process's table, built on first use.
const DnsMap& dns_map();
// The address (host byte order) of a name beginning with "@": 192.0.2.77 for "@auth", else 192.0.2.78.
std::optional<uint32_t> replacement_address(const std::string& name);

// The result of connect for a virtual service address.
enum class VirtualConnect { not_virtual, connected, refused };
// With online play on and ip (host byte order) 192.0.2.77 or 192.0.2.78, turns socket d into a tunnel to
// the online address with the service's query, carrying the access key and the user agent.
VirtualConnect tunnel_connect(int d, uint32_t ip);

using HeaderFields = std::vector<std::pair<std::string, std::string>>;
bool tunnel_attach(int d, const std::string& url, const HeaderFields& headers);
// False when d has no tunnel; else sends the bytes as one binary message (also after the tunnel ended).
bool tunnel_send(int d, const void* bytes, size_t len);
// Ends d's tunnel, if any, with close code 1000.
void tunnel_close(int d);

extern std::map<int, std::shared_ptr<plat::WsClient>> g_tunnels;
extern std::mutex g_tunnel_mu;
// The bounds of new tunnels (tests shrink them).
extern plat::WsLimits g_tunnel_limits;

}  // namespace qelt::host
