/*
 * Carries out the guest's Winsock calls on Linux sockets. A typical call checks that the
 * descriptor is in g_socks and that guest pointers lie in the guest window, copies addresses into
 * host structures, makes the host call and reports failure through fail or fail_errno. Connects
 * and sends without an address are first offered to the tunnel, while datagrams with an address
 * pass through the relay when it is active. Calls after which a guest may wait for an event use
 * arm to tell the watcher. init_ws2_32 has to run before the guest calls in.
 */
#include "host/net/ws2_32.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "cpu/thread.h"
#include "host/def.h"
#include "host/net/net_config.h"
#include "host/net/net_interfaces.h"
#include "host/net/ws_errno.h"
#include "host/net/ws_events.h"
#include "host/net/ws_names.h"
#include "host/net/ws_options.h"
#include "host/net/ws_relay.h"
#include "host/net/ws_tunnel.h"
#include "host/win_error.h"

namespace qelt::host {

std::map<int, Sock> g_socks;
std::mutex g_sock_mu;

namespace {

using cpu::Thread;

constexpr const char* kDll = "ws2_32.dll";
constexpr u32 kAfInet = 2;
constexpr u32 kAddrSize = 16;
constexpr u32 kWsaDataSize = 400;
constexpr u32 kFdSetMax = 64;
constexpr u32 kFionread = 0x4004667F;
constexpr u32 kFionbio = 0x8004667E;
// All ones reads the same in either byte order, so it is compared with s_addr without a swap.
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;

// Stores the error in the thread's last-error slot and returns the value that stands for both
// SOCKET_ERROR and INVALID_SOCKET, so socket and accept can use it too.
u32 fail(Thread& t, u32 code) {
  set_last_error(t, code);
  return kSocketError;
}
// Takes errno as an argument, so callers that make other calls in between must save it first.
u32 fail_errno(Thread& t, int err) { return fail(t, wsa_error(err)); }

// The lock is dropped on return, before the caller's host call, so a blocking receive does not
// stop other threads from looking up their sockets.
bool known(int d) {
  std::lock_guard lock(g_sock_mu);
  return g_socks.count(d) != 0;
}

// memcpy because a guest address need not be aligned for a u32. The address is not checked here;
// callers check the window first.
u32 ld32(u32 addr) {
  u32 v;
  std::memcpy(&v, guest(addr), 4);
  return v;
}
void st32(u32 addr, u32 v) { std::memcpy(guest(addr), &v, 4); }

// The guest socket address at addr (16 bytes inside the window) as a host address.
sockaddr_in host_address(u32 addr) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port and address are in network byte order on both sides, so their bytes are copied without a
  // swap.
  std::memcpy(&a.sin_port, guest(addr) + 2, 2);
  std::memcpy(&a.sin_addr, guest(addr) + 4, 4);
  return a;
}

u32 guest_family(u32 addr) {
  u16 family;
  std::memcpy(&family, guest(addr), 2);
  return family;
}

// Writes all 16 bytes, the 8 padding bytes as zeros. The caller must have checked the window.
void put_address(u32 addr, const sockaddr_in& a) {
  u8 bytes[kAddrSize] = {u8(kAfInet), 0};
  std::memcpy(bytes + 2, &a.sin_port, 2);
  std::memcpy(bytes + 4, &a.sin_addr, 4);
  std::memcpy(guest(addr), bytes, sizeof bytes);
}

// Writes a source address through a guest (address, length) pair when both are given and the length holds
// one; returns false when the pair runs past the window (checked before the host call by the caller).
bool pair_in_window(u32 addr, u32 len_at) {
  if (addr == 0 || len_at == 0) return true;
  if (!in_guest_window(len_at, 4)) return false;
  const u32 len = ld32(len_at);
  // A length below 16 passes because put_pair then writes nothing; the call itself still goes
  // ahead.
  return len < kAddrSize || in_guest_window(addr, len);
}
void put_pair(u32 addr, u32 len_at, const sockaddr_in& a) {
  if (addr == 0 || len_at == 0 || ld32(len_at) < kAddrSize) return;
  put_address(addr, a);
  st32(len_at, kAddrSize);
}

void set_connecting(int d, u8 on) {
  std::lock_guard lock(g_sock_mu);
  // Looked up rather than indexed: operator[] would bring back an entry that a closesocket on
  // another thread has just removed.
  if (auto it = g_socks.find(d); it != g_socks.end()) it->second.connecting = on;
}

// The checks bind and connect share: 0 when the address may be used, else the error.
u32 address_error(u32 addr, u32 len) {
  // The pointer and length are checked before the family is read, since reading the family already
  // touches guest memory.
  if (addr == 0 || len < kAddrSize || !in_guest_window(addr, len)) return WSAEFAULT;
  if (guest_family(addr) != kAfInet) return WSAEAFNOSUPPORT;
  return 0;
}

u32 ws_socket(Thread& t, u32 family, u32 type, u32 protocol) {
  // Offline mode refuses the socket at creation, so no descriptor enters g_socks through this
  // call.
  if (net_config().offline) return fail(t, WSAENETDOWN);
  if (family != kAfInet) return fail(t, WSAEAFNOSUPPORT);
  // The guest's type and protocol numbers go to the host as they are; only the close-on-exec flag
  // is added.
  const int d = socket(AF_INET, int(type) | SOCK_CLOEXEC, int(protocol));
  if (d < 0) return fail_errno(t, errno);
  std::lock_guard lock(g_sock_mu);
  // Assignment, not insertion: the host reuses descriptor numbers, and a new socket must start
  // with both flags at 0.
  g_socks[d] = Sock{};
  return u32(d);
}

u32 ws_closesocket(Thread& t, u32 s) {
  const int d = int(s);
  {
    std::lock_guard lock(g_sock_mu);
    // The erase is also the validity check: of two threads closing the same socket, one gets here
    // first and the other gets WSAENOTSOCK.
    if (!g_socks.erase(d)) return fail(t, WSAENOTSOCK);
    g_sels.erase(d);
    wake_watcher();
  }
  // The tunnel and relay drop their state before close. Once close returns, the host may give the
  // same number to a new socket, whose state would then be the one removed.
  tunnel_close(d);
  relay().forget(d);
  close(d);
  return 0;
}

u32 ws_bind(Thread& t, u32 s, u32 addr, u32 len) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (const u32 e = address_error(addr, len)) return fail(t, e);
  const sockaddr_in a = host_address(addr);
  // The host gets exactly one sockaddr_in, even when the guest passed a length above 16.
  if (bind(d, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return fail_errno(t, errno);
  return 0;
}

u32 ws_connect(Thread& t, u32 s, u32 addr, u32 len) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (const u32 e = address_error(addr, len)) return fail(t, e);
  const sockaddr_in a = host_address(addr);
  // The tunnel is asked first, with the address in host byte order. A virtual address is settled
  // here and never reaches the host's connect.
  switch (tunnel_connect(d, ntohl(a.sin_addr.s_addr))) {
    case VirtualConnect::connected: return 0;
    case VirtualConnect::refused: return fail(t, WSAECONNREFUSED);
    case VirtualConnect::not_virtual: break;
  }
  // Marked before the host call, so that the watcher never reads the attempt's error as a receive's.
  set_connecting(d, 1);
  if (connect(d, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    set_connecting(d, 0);
    return 0;
  }
  // Saved at once, because taking the lock in set_connecting could change errno.
  const int err = errno;
  if (err != EINPROGRESS) {
    set_connecting(d, 0);
    return fail_errno(t, err);
  }
  // The attempt goes on in the background, so the connecting mark stays set. The guest sees
  // WSAEWOULDBLOCK, as Winsock reports a non-blocking connect under way.
  arm(d, FD_WRITE | FD_CONNECT);
  return fail(t, WSAEWOULDBLOCK);
}

u32 ws_listen(Thread& t, u32 s, u32 backlog) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (listen(d, host_backlog(backlog)) != 0) return fail_errno(t, errno);
  std::lock_guard lock(g_sock_mu);
  // Set only after listen succeeded, and only if the entry is still there.
  if (auto it = g_socks.find(d); it != g_socks.end()) it->second.listening = 1;
  return 0;
}

u32 ws_accept(Thread& t, u32 s, u32 addr, u32 len_at) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (!pair_in_window(addr, len_at)) return fail(t, WSAEFAULT);
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  // Linux does not pass the listener's non-blocking flag on; BSD and Windows do.
  const int flags = fcntl(d, F_GETFL);
  // If the flags cannot be read, the new socket is made blocking.
  const int nonblock = flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0;
  const int n = accept4(d, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_CLOEXEC | nonblock);
  // arm runs after failures as well as successes and may change errno, so the value is kept first.
  const int err = errno;
  arm(d, FD_ACCEPT);
  if (n < 0) return fail_errno(t, err);
  {
    std::lock_guard lock(g_sock_mu);
    // Registered before the descriptor is returned, so the guest's first call on it passes known.
    g_socks[n] = Sock{};
  }
  put_pair(addr, len_at, from);
  return u32(n);
}

u32 ws_shutdown(Thread& t, u32 s, u32 how) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (shutdown(d, int(how)) != 0) return fail_errno(t, errno);
  return 0;
}

// Serves both recv and recvfrom; recv passes 0 for the address pair, which also skips the relay
// step.
u32 recv_common(Thread& t, u32 s, u32 buf, u32 len, u32 flags, u32 from_at, u32 from_len_at) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (!in_guest_window(buf, len) || !pair_in_window(from_at, from_len_at)) return fail(t, WSAEFAULT);
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  u8* bytes = guest(buf);
  // MSG_OOB and MSG_PEEK have the same values in Winsock and Linux; other guest flags are dropped
  // here, since their bits could mean something else to the host.
  const ssize_t n = recvfrom(d, bytes, len, int(flags & (MSG_OOB | MSG_PEEK)),
                             from_at ? reinterpret_cast<sockaddr*>(&from) : nullptr, from_at ? &from_len : nullptr);
  const int err = errno;
  arm(d, FD_READ);
  if (n < 0) return fail_errno(t, err);
  size_t count = size_t(n);
  if (from_at) {
    Relay& r = relay();
    if (r.active()) {
      uint16_t port = ntohs(from.sin_port);
      // The relay works on the received bytes in place and returns the count the guest is to see.
      // The port goes in as host order and is put back in network order, so a port changed by the
      // relay reaches the guest.
      count = r.on_recv(d, bytes, count, from.sin_addr.s_addr, port);
      from.sin_port = htons(port);
      relay_hello(d);
    }
    put_pair(from_at, from_len_at, from);
  }
  return u32(count);
}

// A limited broadcast goes to the broadcast address of every broadcast-capable interface (only those with the
// adapter address when one has it); the count of the last send that succeeded.
ssize_t fan_out(int d, const u8* bytes, size_t len, int flags, uint16_t port_be) {
  std::vector<IfEntry> entries;
  if (!list_interfaces(entries)) return -1;
  // These point into entries, which must not grow or shrink from here on.
  std::vector<const IfEntry*> candidates;
  for (const IfEntry& e : entries)
    if (e.kind == IfEntry::Kind::ipv4 && (e.flags & IFF_UP) && (e.flags & IFF_BROADCAST) && e.has_broadcast)
      candidates.push_back(&e);
  if (const uint32_t adapter = net_config().adapter_ip) {
    const uint32_t want = htonl(adapter);
    if (std::any_of(candidates.begin(), candidates.end(), [&](const IfEntry* e) { return e->addr == want; }))
      std::erase_if(candidates, [&](const IfEntry* e) { return e->addr != want; });
  }
  ssize_t result = -1;
  // The error reported when there is no candidate at all; a failed send replaces it.
  int last_err = EHOSTUNREACH;
  for (const IfEntry* e : candidates) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port_be;
    to.sin_addr.s_addr = e->broadcast;
    const ssize_t n = sendto(d, bytes, len, flags, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n >= 0)
      result = n;
    else
      last_err = errno;
  }
  // One successful send is enough for success. Otherwise errno is set again here for send_common,
  // which reads it after the return.
  if (result < 0) errno = last_err;
  return result;
}

u32 send_common(Thread& t, u32 s, u32 buf, u32 len, u32 flags, const sockaddr_in* to) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (!in_guest_window(buf, len)) return fail(t, WSAEFAULT);
  const u8* bytes = guest(buf);
  // Without MSG_NOSIGNAL, sending on a broken stream would raise SIGPIPE, which by default ends
  // the process. With it the send fails with EPIPE, which wsa_error turns into WSAECONNRESET.
  const int host_flags = int(flags & (MSG_OOB | MSG_PEEK | MSG_DONTROUTE)) | MSG_NOSIGNAL;
  ssize_t n;
  if (!to) {
    // When the tunnel takes the bytes, the whole length counts as sent and the host's send is
    // skipped.
    if (tunnel_send(d, bytes, len)) return len;
    n = send(d, bytes, len, host_flags);
  } else {
    // Kept per thread so that its storage is reused from one datagram to the next without a lock.
    thread_local std::vector<uint8_t> frame;
    Relay& r = relay();
    if (r.active()) relay_hello(d);
    // The relay is tried before the broadcast test, so a limited broadcast that wrap accepts goes
    // out as one frame and is not fanned out.
    if (r.active() && r.wrap(d, to->sin_addr.s_addr, ntohs(to->sin_port), bytes, len, frame)) {
      sockaddr_in relay_to{};
      relay_to.sin_family = AF_INET;
      relay_to.sin_port = htons(r.relay_port);
      relay_to.sin_addr.s_addr = r.relay_addr;
      n = sendto(d, frame.data(), frame.size(), host_flags, reinterpret_cast<const sockaddr*>(&relay_to),
                 sizeof relay_to);
      // The guest must see the length of its own data, not that of the frame that carried it.
      if (n >= 0) n = len;
    } else if (to->sin_addr.s_addr == kLimitedBroadcast) {
      n = fan_out(d, bytes, len, host_flags, to->sin_port);
    } else {
      n = sendto(d, bytes, len, host_flags, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    }
  }
  if (n >= 0) return u32(n);
  const int err = errno;
  // A full send buffer: the guest gets WSAEWOULDBLOCK, and FD_WRITE is armed so that it can learn
  // when to send again.
  if (err == EAGAIN) arm(d, FD_WRITE);
  return fail_errno(t, err);
}

u32 ws_sendto(Thread& t, u32 s, u32 buf, u32 len, u32 flags, u32 to_at, u32 to_len) {
  // A null address makes this a plain send, whatever to_len says.
  if (to_at == 0) return send_common(t, s, buf, len, flags, nullptr);
  if (to_len < kAddrSize || !in_guest_window(to_at, to_len)) return fail(t, WSAEFAULT);
  if (guest_family(to_at) != kAfInet) return fail(t, WSAEAFNOSUPPORT);
  const sockaddr_in to = host_address(to_at);
  return send_common(t, s, buf, len, flags, &to);
}

u32 ws_getsockname(Thread& t, u32 s, u32 addr, u32 len_at) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (addr == 0 || len_at == 0 || !in_guest_window(len_at, 4) || ld32(len_at) < kAddrSize ||
      !in_guest_window(addr, ld32(len_at)))
    return fail(t, WSAEFAULT);
  // A tunnel's descriptor is a local socket: it reads as 0.0.0.0:0.
  sockaddr_storage name{};
  socklen_t name_len = sizeof name;
  if (getsockname(d, reinterpret_cast<sockaddr*>(&name), &name_len) != 0) return fail_errno(t, errno);
  sockaddr_in a{};
  // Any other family leaves the zeroed address in place.
  if (name.ss_family == AF_INET) std::memcpy(&a, &name, sizeof a);
  put_address(addr, a);
  st32(len_at, kAddrSize);
  return 0;
}

u32 ws_ioctlsocket(Thread& t, u32 s, u32 command, u32 arg) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (command != kFionread && command != kFionbio) return fail(t, WSAEINVAL);
  if (!in_guest_window(arg, 4)) return fail(t, WSAEFAULT);
  if (command == kFionread) {
    int n = 0;
    if (ioctl(d, FIONREAD, &n) != 0) return fail_errno(t, errno);
    st32(arg, u32(n));
    return 0;
  }
  const int flags = fcntl(d, F_GETFL);
  if (flags < 0) return fail_errno(t, errno);
  // Only the O_NONBLOCK bit changes. It lives in the host descriptor's flags, which is where
  // ws_accept reads it.
  const int want = ld32(arg) ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (fcntl(d, F_SETFL, want) != 0) return fail_errno(t, errno);
  return 0;
}

// The integer a guest option value gives: its 32-bit value from 4 bytes on, its first byte below, 0 for none.
int option_int(u32 value, u32 len) {
  // With len 1 and first byte 5 the result is 5; with len 4 and bytes 01 01 00 00 it is 257.
  if (len >= 4) return int(ld32(value));
  return len > 0 ? *guest(value) : 0;
}

u32 ws_setsockopt(Thread& t, u32 s, u32 level, u32 name, u32 value, u32 len) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  // A null value is accepted only with length 0, which the integer options then read as 0.
  if ((value == 0 && len != 0) || !in_guest_window(value, len)) return fail(t, WSAEFAULT);
  // Reported as done without a host call.
  if (level == kWsSolSocket && name == kWsExclusiveAddrUse) return 0;
  const std::optional<HostOption> host = host_option(level, name);
  if (!host) return fail(t, WSAENOPROTOOPT);
  int rc;
  if (level == kWsSolSocket && (name == kWsSendTimeout || name == kWsReceiveTimeout)) {
    // Winsock gives these time-outs as a count of milliseconds, Linux takes a timeval.
    const timeval tv = ms_to_timeval(u32(option_int(value, len)));
    rc = setsockopt(d, host->level, host->name, &tv, sizeof tv);
  } else if (level == kWsSolSocket && name == kWsLinger) {
    if (len < 4) return fail(t, WSAEFAULT);
    // The guest's linger is two 16-bit fields, the host's two ints, so the fields are widened one
    // by one instead of copying the bytes.
    u16 fields[2];
    std::memcpy(fields, guest(value), sizeof fields);
    const linger l{fields[0], fields[1]};
    rc = setsockopt(d, host->level, host->name, &l, sizeof l);
  } else if (level == kWsIpLevel && (name == kWsIpMulticastTtl || name == kWsIpMulticastLoop)) {
    const u8 byte = u8(option_int(value, len));
    rc = setsockopt(d, host->level, host->name, &byte, 1);
  } else if (level == kWsIpLevel &&
             (name == kWsIpMulticastIf || name == kWsIpAddMembership || name == kWsIpDropMembership)) {
    // The guest's bytes go to the host unchanged, with the guest's length; the host checks that
    // length.
    rc = setsockopt(d, host->level, host->name, len ? guest(value) : nullptr, len);
  } else {
    const int v = option_int(value, len);
    // The result of SO_REUSEPORT is ignored; the SO_REUSEADDR call below decides what the guest
    // sees.
    if (level == kWsSolSocket && name == kWsReuseAddr) (void)setsockopt(d, SOL_SOCKET, SO_REUSEPORT, &v, sizeof v);
    rc = setsockopt(d, host->level, host->name, &v, sizeof v);
  }
  if (rc != 0) return fail_errno(t, errno);
  return 0;
}

u32 ws_getsockopt(Thread& t, u32 s, u32 level, u32 name, u32 value, u32 len_at) {
  const int d = int(s);
  if (!known(d)) return fail(t, WSAENOTSOCK);
  if (value == 0 || len_at == 0 || !in_guest_window(len_at, 4) || ld32(len_at) < 4 ||
      !in_guest_window(value, 4))
    return fail(t, WSAEFAULT);
  const std::optional<HostOption> host = host_option(level, name);
  if (!host) return fail(t, WSAENOPROTOOPT);
  u32 result;
  if (level == kWsSolSocket && (name == kWsSendTimeout || name == kWsReceiveTimeout)) {
    timeval tv{};
    socklen_t l = sizeof tv;
    if (getsockopt(d, host->level, host->name, &tv, &l) != 0) return fail_errno(t, errno);
    result = timeval_to_ms(tv);
  } else {
    int v = 0;
    socklen_t l = sizeof v;
    if (getsockopt(d, host->level, host->name, &v, &l) != 0) return fail_errno(t, errno);
    // A pending socket error is itself an errno and is translated: ECONNREFUSED reads as 10061.
    // Zero must bypass wsa_error, which would turn "no error" into WSAEINVAL.
    result = level == kWsSolSocket && name == kWsError && v != 0 ? wsa_error(v) : u32(v);
  }
  st32(value, result);
  st32(len_at, 4);
  return 0;
}

// An fd set's count of used entries (at most 64); false when the set runs past the window.
bool set_count(u32 set, u32& count) {
  if (!in_guest_window(set, 4)) return false;
  // The cap comes before the size check, so a count of 1000 is taken as 64 and needs 4 + 4 * 64 =
  // 260 bytes in the window.
  count = std::min(ld32(set), kFdSetMax);
  return in_guest_window(set, 4 + 4 * u64(count));
}

// Builds one poll entry per set member, polls, then rewrites the guest's sets in place. A socket
// in two sets has two entries and can add 2 to the result. Error returns come before the first
// write, so the sets are then unchanged.
u32 ws_select(Thread& t, u32, u32 read_set, u32 write_set, u32 except_set, u32 timeout) {
  const u32 sets[3] = {read_set, write_set, except_set};
  const short kinds[3] = {POLLIN, POLLOUT, POLLPRI};
  u32 counts[3] = {};
  for (int k = 0; k < 3; k++)
    if (sets[k] && !set_count(sets[k], counts[k])) return fail(t, WSAEFAULT);
  if (timeout && !in_guest_window(timeout, 8)) return fail(t, WSAEFAULT);
  thread_local std::vector<pollfd> fds;
  fds.clear();
  for (int k = 0; k < 3; k++)
    for (u32 i = 0; i < counts[k]; i++) fds.push_back({int(ld32(sets[k] + 4 + 4 * i)), kinds[k], 0});
  if (fds.empty()) return fail(t, WSAEINVAL);
  // Without a timeout the wait is -1, which lets poll block until something happens.
  const int ms = timeout ? select_timeout_ms(ld32(timeout), ld32(timeout + 4)) : -1;
  if (poll(fds.data(), fds.size(), ms) < 0) return fail_errno(t, errno);
  // One descriptor that is not open fails the whole call.
  for (const pollfd& p : fds)
    if (p.revents & POLLNVAL) return fail(t, WSAENOTSOCK);
  u32 total = 0;
  size_t at = 0;
  for (int k = 0; k < 3; k++) {
    u32 kept = 0;
    for (u32 i = 0; i < counts[k]; i++, at++) {
      const pollfd& p = fds[at];
      // Ready members move to the front: if a set holds 5 and 7 and only 7 is ready, 7 goes to
      // slot 0 and the count becomes 1. An error or hang-up counts as ready in whichever set the
      // socket is. Overwriting slots is fine because the descriptors were already copied into fds.
      if (p.revents & (p.events | POLLERR | POLLHUP)) st32(sets[k] + 4 + 4 * kept++, u32(p.fd));
    }
    // After a time-out this writes 0, leaving the set empty.
    if (sets[k]) st32(sets[k], kept);
    total += kept;
  }
  return total;
}

u32 ws_fd_is_set(Thread&, u32 s, u32 set) {
  u32 count;
  if (set == 0 || !set_count(set, count)) return 0;
  for (u32 i = 0; i < count; i++)
    if (ld32(set + 4 + 4 * i) == s) return 1;
  return 0;
}

// Only the low 16 bits count: 0x00000C02 gives 0x020C, and the upper half of the result is 0.
u32 swap16(u32 v) { return u32(__builtin_bswap16(u16(v))); }

}  // namespace

void init_ws2_32() {
  net_config();  // read once at start-up, before any guest call
  def(kDll, "WSAStartup", [](Thread&, u32 version, u32 data) -> u32 {
    // The error is the return value itself and does not go into the last-error slot.
    if (!in_guest_window(data, kWsaDataSize)) return WSAEFAULT;
    u8 bytes[kWsaDataSize] = {};
    // The version asked for is echoed first and 2.2 follows as the highest supported, so a request
    // for 0x0101 gives the bytes 01 01 02 02. The rest of the block is zeroed.
    const u16 versions[2] = {u16(version), 0x0202};
    std::memcpy(bytes, versions, sizeof versions);
    std::memcpy(guest(data), bytes, sizeof bytes);
    return 0;
  });
  def(kDll, "WSACleanup", [](Thread&) -> u32 { return 0; });
  def(kDll, "WSAGetLastError", [](Thread& t) -> u32 { return recomp::ld32(t.ctx, t.teb + cpu::teb::kLastError); });
  def(kDll, "WSASetLastError", [](Thread& t, u32 code) -> u32 {
    set_last_error(t, code);
    return 0;
  });
  def(kDll, "htons", [](Thread&, u32 v) -> u32 { return swap16(v); });
  def(kDll, "ntohs", [](Thread&, u32 v) -> u32 { return swap16(v); });
  def(kDll, "htonl", [](Thread&, u32 v) -> u32 { return __builtin_bswap32(v); });
  def(kDll, "ntohl", [](Thread&, u32 v) -> u32 { return __builtin_bswap32(v); });
  def(kDll, "socket", ws_socket);
  def(kDll, "closesocket", ws_closesocket);
  def(kDll, "bind", ws_bind);
  def(kDll, "connect", ws_connect);
  def(kDll, "listen", ws_listen);
  def(kDll, "accept", ws_accept);
  def(kDll, "shutdown", ws_shutdown);
  def(kDll, "recv", [](Thread& t, u32 s, u32 buf, u32 len, u32 flags) -> u32 {
    return recv_common(t, s, buf, len, flags, 0, 0);
  });
  def(kDll, "recvfrom", recv_common);
  def(kDll, "send", [](Thread& t, u32 s, u32 buf, u32 len, u32 flags) -> u32 {
    return send_common(t, s, buf, len, flags, nullptr);
  });
  def(kDll, "sendto", ws_sendto);
  def(kDll, "getsockname", ws_getsockname);
  def(kDll, "ioctlsocket", ws_ioctlsocket);
  def(kDll, "setsockopt", ws_setsockopt);
  def(kDll, "getsockopt", ws_getsockopt);
  def(kDll, "select", ws_select);
  def(kDll, "__WSAFDIsSet", ws_fd_is_set);
  def(kDll, "inet_addr", ws_inet_addr);
  def(kDll, "inet_ntoa", ws_inet_ntoa);
  def(kDll, "gethostname", ws_gethostname);
  def(kDll, "gethostbyname", ws_gethostbyname);
  def(kDll, "WSAEventSelect", wsa_event_select);
  def(kDll, "WSAEnumNetworkEvents", wsa_enum_network_events);
  def(kDll, "WSACloseEvent", wsa_close_event);
  def("iphlpapi.dll", "GetAdaptersInfo", get_adapters_info);
}

}  // namespace qelt::host
