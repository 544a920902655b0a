// The name and address queries: inet_addr, inet_ntoa, gethostname and gethostbyname of ws2_32.dll and
// GetAdaptersInfo of iphlpapi.dll. What Windows returns in static storage lives in guest blocks of the calling
// thread, taken from the process heap at its first call and never freed.
#pragma once
#include "cpu/thread.h"
#include "host/core.h"

namespace qelt::host {

inline constexpr u32 kHostentSize = 344;
inline constexpr u32 kAdapterInfoSize = 648;

u32 ws_inet_addr(cpu::Thread& t, u32 text);
u32 ws_inet_ntoa(cpu::Thread& t, u32 addr);
u32 ws_gethostname(cpu::Thread& t, u32 buf, u32 len);
u32 ws_gethostbyname(cpu::Thread& t, u32 name);
u32 get_adapters_info(cpu::Thread& t, u32 buf, u32 len_at);

}  // namespace qelt::host
