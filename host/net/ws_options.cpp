/*
 * Translates Winsock option numbers, time-outs and backlogs into what Linux calls take.
 * host_option searches a constant table and the other functions are plain arithmetic, so there is
 * no changing state to guard. Only an option's level and name are translated, not its value: a
 * time-out needs ms_to_timeval or timeval_to_ms as well.
 */
#include "host/net/ws_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>

namespace qelt::host {

namespace {

struct Row {
  uint32_t level, name;
  HostOption host;
};
// Level and name form the key together, since numbers repeat across levels: 1 is IP_OPTIONS at the
// IP level but TCP_NODELAY at the TCP level.
constexpr Row kRows[] = {
    {kWsSolSocket, kWsReuseAddr, {SOL_SOCKET, SO_REUSEADDR}},
    {kWsSolSocket, 0x0008, {SOL_SOCKET, SO_KEEPALIVE}},
    {kWsSolSocket, 0x0010, {SOL_SOCKET, SO_DONTROUTE}},
    {kWsSolSocket, kWsBroadcast, {SOL_SOCKET, SO_BROADCAST}},
    {kWsSolSocket, kWsLinger, {SOL_SOCKET, SO_LINGER}},  // Linux's linger is in seconds already
    {kWsSolSocket, 0x0100, {SOL_SOCKET, SO_OOBINLINE}},
    {kWsSolSocket, 0x1001, {SOL_SOCKET, SO_SNDBUF}},
    {kWsSolSocket, 0x1002, {SOL_SOCKET, SO_RCVBUF}},
    {kWsSolSocket, 0x1003, {SOL_SOCKET, SO_SNDLOWAT}},
    {kWsSolSocket, 0x1004, {SOL_SOCKET, SO_RCVLOWAT}},
    {kWsSolSocket, kWsSendTimeout, {SOL_SOCKET, SO_SNDTIMEO}},
    {kWsSolSocket, kWsReceiveTimeout, {SOL_SOCKET, SO_RCVTIMEO}},
    {kWsSolSocket, kWsError, {SOL_SOCKET, SO_ERROR}},
    {kWsSolSocket, 0x1008, {SOL_SOCKET, SO_TYPE}},
    {kWsIpLevel, 1, {IPPROTO_IP, IP_OPTIONS}},
    {kWsIpLevel, 2, {IPPROTO_IP, IP_HDRINCL}},
    {kWsIpLevel, 3, {IPPROTO_IP, IP_TOS}},
    {kWsIpLevel, 4, {IPPROTO_IP, IP_TTL}},
    {kWsIpLevel, kWsIpMulticastIf, {IPPROTO_IP, IP_MULTICAST_IF}},
    {kWsIpLevel, kWsIpMulticastTtl, {IPPROTO_IP, IP_MULTICAST_TTL}},
    {kWsIpLevel, kWsIpMulticastLoop, {IPPROTO_IP, IP_MULTICAST_LOOP}},
    {kWsIpLevel, kWsIpAddMembership, {IPPROTO_IP, IP_ADD_MEMBERSHIP}},
    {kWsIpLevel, kWsIpDropMembership, {IPPROTO_IP, IP_DROP_MEMBERSHIP}},
    {kWsTcpLevel, 1, {IPPROTO_TCP, TCP_NODELAY}},
};

}  // namespace

std::optional<HostOption> host_option(uint32_t level, uint32_t name) {
  for (const Row& r : kRows)
    if (r.level == level && r.name == name) return r.host;
  return std::nullopt;
}

// 1500 ms gives 1 s and 500000 us.
timeval ms_to_timeval(uint32_t ms) { return {time_t(ms / 1000), suseconds_t(ms % 1000 * 1000)}; }

// Part milliseconds are dropped: 1999 us gives 1.
uint32_t timeval_to_ms(const timeval& tv) { return uint32_t(tv.tv_sec * 1000 + tv.tv_usec / 1000); }

// The 64-bit sum cannot wrap: 3000000 s is 3000000000 ms, which is then cut to INT_MAX.
int select_timeout_ms(uint32_t seconds, uint32_t micros) {
  return int(std::min<uint64_t>(uint64_t(seconds) * 1000 + micros / 1000, INT_MAX));
}

// Compared before the cast, so 0xFFFFFFFF gives 128 and not -1.
int host_backlog(uint32_t backlog) { return backlog > 128 ? 128 : int(backlog); }

}  // namespace qelt::host
