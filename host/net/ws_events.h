// Socket event notification: WSAEventSelect ties a socket to a guest event object, one host thread (the
// watcher) polls every registered socket and sets the event when something the guest asked for happens, and
// WSAEnumNetworkEvents reports what happened. Each event is reported once, then disarmed until the guest does
// what re-enables it.
#pragma once
#include <array>
#include <map>
#include <memory>

#include "cpu/thread.h"
#include "host/core.h"

namespace qelt::host {

inline constexpr u32 FD_READ = 1;
inline constexpr u32 FD_WRITE = 2;
inline constexpr u32 FD_OOB = 4;
inline constexpr u32 FD_ACCEPT = 8;
inline constexpr u32 FD_CONNECT = 16;
inline constexpr u32 FD_CLOSE = 32;

struct Sel {
  std::shared_ptr<KObj> event;
  u32 mask = 0;     // the bits the guest selected
  u32 pending = 0;  // reported and not yet read
  u32 armed = 0;    // the bits the watcher may still report
  std::array<u32, 10> errors{};  // by bit number; only FD_CONNECT's is written
};

// The registrations, under g_sock_mu.
extern std::map<int, Sel> g_sels;

// Re-enables bits of the socket's registration (after a receive, a send that would block, an accept or a
// connect in progress).
void arm(int d, u32 bits);
// Wakes the watcher so that it rebuilds its poll list; the caller holds g_sock_mu.
void wake_watcher();

u32 wsa_event_select(cpu::Thread& t, u32 s, u32 handle, u32 bits);
u32 wsa_enum_network_events(cpu::Thread& t, u32 s, u32 handle, u32 out);
u32 wsa_close_event(cpu::Thread& t, u32 handle);

}  // namespace qelt::host
