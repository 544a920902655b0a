// Winsock option levels and names as Linux's, and the conversions of time-outs and backlogs.
#pragma once
#include <sys/time.h>

#include <cstdint>
#include <optional>

namespace qelt::host {

// The guest's level and option numbers that setsockopt and getsockopt handle by name.
inline constexpr uint32_t kWsSolSocket = 0xFFFF;
inline constexpr uint32_t kWsIpLevel = 0;
inline constexpr uint32_t kWsTcpLevel = 6;
inline constexpr uint32_t kWsReuseAddr = 0x0004;
inline constexpr uint32_t kWsBroadcast = 0x0020;
inline constexpr uint32_t kWsLinger = 0x0080;
inline constexpr uint32_t kWsSendTimeout = 0x1005;
inline constexpr uint32_t kWsReceiveTimeout = 0x1006;
inline constexpr uint32_t kWsError = 0x1007;
inline constexpr uint32_t kWsExclusiveAddrUse = 0xFFFFFFFB;
inline constexpr uint32_t kWsIpMulticastIf = 9;
inline constexpr uint32_t kWsIpMulticastTtl = 10;
inline constexpr uint32_t kWsIpMulticastLoop = 11;
inline constexpr uint32_t kWsIpAddMembership = 12;
inline constexpr uint32_t kWsIpDropMembership = 13;

struct HostOption {
  int level, name;
  bool operator==(const HostOption&) const = default;
};
// Linux's level and option for a guest level and option; none for one Linux has no counterpart of.
std::optional<HostOption> host_option(uint32_t level, uint32_t name);

// Milliseconds as a time value and back.
timeval ms_to_timeval(uint32_t ms);
uint32_t timeval_to_ms(const timeval& tv);
// select's time-out (seconds, microseconds) as poll's milliseconds, at most INT_MAX.
int select_timeout_ms(uint32_t seconds, uint32_t micros);
// The listen backlog: the guest's value as unsigned, at most 128.
int host_backlog(uint32_t backlog);

}  // namespace qelt::host
