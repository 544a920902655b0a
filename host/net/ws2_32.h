// Winsock on Linux sockets: a guest socket is the host descriptor itself, every call runs on the calling guest
// thread and goes straight to the host socket, host errors become Winsock errors in the last-error slot.
#pragma once
#include <map>
#include <mutex>

#include "recomp/types.h"

namespace qelt::host {

struct Sock {
  u8 listening = 0;   // a successful listen: the watcher reports readability as FD_ACCEPT
  u8 connecting = 0;  // a non-blocking connect in progress, until the watcher reports FD_CONNECT
};

// A descriptor is a guest socket exactly while it is in g_socks. g_sock_mu guards g_socks, the event
// registrations and the watcher's wake writes; it is held only around map look-ups and updates.
extern std::map<int, Sock> g_socks;
extern std::mutex g_sock_mu;

inline constexpr u32 kSocketError = 0xFFFFFFFF;  // SOCKET_ERROR and INVALID_SOCKET

// Registers the ws2_32.dll functions (with the name queries and the socket event functions) and iphlpapi.dll's
// GetAdaptersInfo in their export order.
void init_ws2_32();

}  // namespace qelt::host
