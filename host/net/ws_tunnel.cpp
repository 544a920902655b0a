#include "host/net/ws_tunnel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/core.h"
#include "host/net/online_service.h"

namespace qelt::host {

std::map<int, std::shared_ptr<plat::WsClient>> g_tunnels;
std::mutex g_tunnel_mu;
plat::WsLimits g_tunnel_limits;

DnsMap build_dns_map(const NetConfig& config) {
  DnsMap map;
  if (!config.online_url) return map;
  if (!config.auth_host.empty()) map[config.auth_host] = kAuthName;
  if (!config.lobby_host.empty()) map[config.lobby_host] = kLobbyName;
  for (const std::string& nat : config.nat_hosts) map[nat] = config.online_host;
  return map;
}

const DnsMap& dns_map() {
  static const DnsMap map = build_dns_map(net_config());
  return map;
}

std::optional<uint32_t> replacement_address(const std::string& name) {
  if (name.empty() || name[0] != '@') return std::nullopt;
  return name == kAuthName ? kAuthAddress : kLobbyAddress;
}

VirtualConnect tunnel_connect(int d, uint32_t ip) {
  const char* url = online_url();
  if (!url || (ip != kAuthAddress && ip != kLobbyAddress)) return VirtualConnect::not_virtual;
  const std::string address = std::string(url) + (ip == kAuthAddress ? kAuthQuery : kLobbyQuery);
  const HeaderFields headers = {{kKeyField, online_key()}, {"User-Agent", kUserAgent}};
  return tunnel_attach(d, address, headers) ? VirtualConnect::connected : VirtualConnect::refused;
}

bool tunnel_attach(int d, const std::string& url, const HeaderFields& headers) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  const int flags = fcntl(d, F_GETFL);
  // dup3 keeps close-on-exec on d, which dup2 would drop; d's own socket is closed by it.
  if (flags < 0 || dup3(pair[0], d, O_CLOEXEC) < 0) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  close(pair[0]);
  fcntl(d, F_SETFL, flags);
  // Linux has no no-SIGPIPE socket option: the host end is written with MSG_NOSIGNAL, and the guest's
  // sends on d go to the tunnel, not into the pair.
  const int host_end = pair[1];
  // Room for whole 64 KiB pieces in flight: the default pair buffers halve the receive rate.
  const int room = 1 << 20;
  for (int fd : {d, host_end}) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  fcntl(host_end, F_SETFL, fcntl(host_end, F_GETFL) | O_NONBLOCK);
  const std::string host = online_host_of(url);
  auto task = plat::WsClient::open(url, headers, host_end, g_tunnel_limits, [host](const plat::WsFailure& f) {
    logf("[online] websocket %s failed: HTTP %ld, %s", host.c_str(), f.http_status, f.what.c_str());
  });
  if (!task) {
    close(host_end);
    shutdown(d, SHUT_RDWR);
    return false;
  }
  std::shared_ptr<plat::WsClient> replaced;
  {
    std::lock_guard lock(g_tunnel_mu);
    replaced = std::exchange(g_tunnels[d], task);
  }
  // A second tunnel on d ends the first, which would otherwise keep its connection.
  if (replaced) replaced->close(1000);
  return true;
}

bool tunnel_send(int d, const void* bytes, size_t len) {
  std::lock_guard lock(g_tunnel_mu);
  auto it = g_tunnels.find(d);
  if (it == g_tunnels.end()) return false;
  it->second->send(std::string(static_cast<const char*>(bytes), len));
  return true;
}

void tunnel_close(int d) {
  std::shared_ptr<plat::WsClient> task;
  {
    std::lock_guard lock(g_tunnel_mu);
    auto it = g_tunnels.find(d);
    if (it == g_tunnels.end()) return;
    task = std::move(it->second);
    g_tunnels.erase(it);
  }
  task->close(1000);
}

}  // namespace qelt::host
