/*
 * Turns poll results on registered sockets into guest event signals and network-event records.
 * wsa_event_select makes a registration; one detached thread polls it, moves the reported bits
 * from armed to pending and signals the event; wsa_enum_network_events hands pending out and
 * clears it. arm puts bits back afterwards. Registrations and socket states are shared under
 * g_sock_mu. A change to what should be polled must be followed by wake_watcher, because the
 * thread sleeps in poll without a time-out on a list it built earlier.
 */
#include "host/net/ws_events.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host/def.h"
#include "host/kernel32/k32_sync.h"
#include "host/net/ws2_32.h"
#include "host/net/ws_errno.h"
#include "host/win_error.h"
#include "plat/thread_name.h"

namespace qelt::host {

std::map<int, Sel> g_sels;

namespace {

constexpr u32 kAllArmed = 0xFFFFFFFF;
// FD_CONNECT is 16, or 1 << 4, so its error has index 4.
constexpr u32 kConnectIndex = 4;
// One u32 of event bits and ten u32 error codes: 4 + 10 * 4 = 44.
constexpr u32 kNetworkEventsSize = 44;

int g_wake[2] = {-1, -1};  // under g_sock_mu until the watcher starts
std::once_flag g_watcher_once;

// The events a socket's registration may report now.
u32 active_of(const Sel& s) { return s.mask & s.armed; }

// A result of 0 keeps the socket out of the poll list. Otherwise a disarmed socket with unread
// data would make poll return at once, round after round.
short poll_events(u32 active) {
  short events = 0;
  if (active & (FD_WRITE | FD_CONNECT)) events |= POLLOUT;
  if (active & (FD_READ | FD_ACCEPT | FD_CLOSE)) events |= POLLIN;
  return events;
}

// The events one poll result gives a socket; the caller holds g_sock_mu.
u32 report(int d, short revents, Sel& sel) {
  const u32 active = active_of(sel);
  u32 bits = 0;
  auto sock = g_socks.find(d);
  if (revents & (POLLOUT | POLLERR | POLLHUP)) {
    if (sock != g_socks.end() && sock->second.connecting && (active & FD_CONNECT)) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(d, SOL_SOCKET, SO_ERROR, &err, &len);
      // A poll result from before the connect began (an unconnected socket reads as writable and hung up)
      // does not end it: the attempt ends with an error or with a peer.
      sockaddr_storage peer;
      socklen_t peer_len = sizeof peer;
      if (err != 0 || getpeername(d, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0) {
        sel.errors[kConnectIndex] = err ? wsa_error(err) : 0;
        // Cleared before the readable part below, so the same poll result can still go on to the
        // receive check there.
        sock->second.connecting = 0;
        bits |= FD_CONNECT;
      }
    }
    if ((revents & POLLOUT) && (active & FD_WRITE)) bits |= FD_WRITE;
  }
  if (revents & (POLLIN | POLLERR | POLLHUP)) {
    if (sock != g_socks.end() && sock->second.listening) {
      bits |= active & FD_ACCEPT;
    } else if (sock != g_socks.end() && sock->second.connecting && (active & FD_CONNECT)) {
      // Linux's receive takes the pending error even when it peeks: it belongs to the connect's report.
    } else {
      char byte;
      // Peeking leaves the byte for the guest's own receive, and MSG_DONTWAIT keeps the watcher
      // from blocking while g_sock_mu is held.
      const ssize_t n = recv(d, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN))
        bits |= active & FD_CLOSE;
      else if (n == 1)
        bits |= active & FD_READ;
    }
  }
  return bits;
}

[[noreturn]] void watcher() {
  plat::set_thread_name("ws-watcher");
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<KObj>> to_signal;
  for (;;) {
    // Entry 0 is always the wake pipe, so the sockets start at index 1.
    fds.assign(1, pollfd{g_wake[0], POLLIN, 0});
    {
      std::lock_guard lock(g_sock_mu);
      for (const auto& [d, sel] : g_sels)
        if (const short events = poll_events(active_of(sel))) fds.push_back({d, events, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      // A lasting failure would otherwise spin a core.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[0].revents) {
      char drain[64];
      (void)read(g_wake[0], drain, sizeof drain);
    }
    {
      std::lock_guard lock(g_sock_mu);
      for (size_t i = 1; i < fds.size(); i++) {
        if (!fds[i].revents) continue;
        // poll ran without the lock, so the registration may be gone by now and is looked up
        // again.
        auto it = g_sels.find(fds[i].fd);
        if (it == g_sels.end()) continue;
        if (const u32 bits = report(fds[i].fd, fds[i].revents, it->second)) {
          it->second.pending |= bits;
          // Without this, a condition that lasts, such as unread data, would be reported again in
          // every round.
          it->second.armed &= ~bits;
          to_signal.push_back(it->second.event);
        }
      }
    }
    // Pending was set first, so a guest woken here finds its bits. The shared pointers keep the
    // events alive if a registration is replaced or erased meanwhile.
    for (const auto& event : to_signal) signal_event(*event);
    to_signal.clear();
  }
}

// Both pipe ends are stored before the thread starts, because the watcher reads g_wake[0] without
// the lock.
void start_watcher() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  {
    std::lock_guard lock(g_sock_mu);  // wake_watcher reads the write end under it
    g_wake[0] = wake[0];
    g_wake[1] = wake[1];
  }
  std::thread(watcher).detach();
}

}  // namespace

void wake_watcher() {
  if (g_wake[1] < 0) return;
  const char byte = 1;
  // Non-blocking: a full pipe already wakes the watcher.
  (void)write(g_wake[1], &byte, 1);
}

void arm(int d, u32 bits) {
  std::lock_guard lock(g_sock_mu);
  auto it = g_sels.find(d);
  // Bits that are all armed already change nothing in the poll list, so the watcher is left
  // asleep.
  if (it == g_sels.end() || (bits & ~it->second.armed) == 0) return;
  it->second.armed |= bits;
  wake_watcher();
}

u32 wsa_event_select(cpu::Thread& t, u32 s, u32 handle, u32 bits) {
  const int d = int(s);
  {
    std::lock_guard lock(g_sock_mu);
    if (!g_socks.count(d)) {
      set_last_error(t, WSAENOTSOCK);
      return kSocketError;
    }
  }
  std::shared_ptr<KObj> event;
  if (bits != 0) {
    event = g_host->get(handle);
    if (!event || event->type != KObj::Type::Event) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return kSocketError;
    }
  }
  const int flags = fcntl(d, F_GETFL);
  if (flags >= 0) fcntl(d, F_SETFL, flags | O_NONBLOCK);
  // start_watcher takes g_sock_mu itself, so it has to run before the lock below.
  std::call_once(g_watcher_once, start_watcher);
  std::lock_guard lock(g_sock_mu);
  if (bits != 0) {
    Sel& sel = g_sels[d];
    sel.event = std::move(event);
    sel.mask = bits;
    sel.pending = 0;
    // With every bit armed, a condition that already holds is reported in the next round.
    sel.armed = kAllArmed;
  } else {
    g_sels.erase(d);
  }
  wake_watcher();
  return 0;
}

u32 wsa_enum_network_events(cpu::Thread& t, u32 s, u32 handle, u32 out) {
  const int d = int(s);
  u32 record[kNetworkEventsSize / 4] = {};
  {
    std::lock_guard lock(g_sock_mu);
    if (!g_socks.count(d)) {
      set_last_error(t, WSAENOTSOCK);
      return kSocketError;
    }
    // Checked before pending is cleared, so a bad output address loses no events.
    if (out == 0 || !in_guest_window(out, kNetworkEventsSize)) {
      set_last_error(t, WSAEFAULT);
      return kSocketError;
    }
    if (auto it = g_sels.find(d); it != g_sels.end()) {
      record[0] = it->second.pending;
      std::memcpy(record + 1, it->second.errors.data(), sizeof it->second.errors);
      it->second.pending = 0;
    }
  }
  std::memcpy(guest(out), record, sizeof record);
  // A handle of 0 leaves the event as it is, and one that names no object is passed over without
  // an error.
  if (handle != 0) {
    if (auto obj = g_host->get(handle)) {
      std::lock_guard lock(g_host->wait_mu);
      obj->signalled.store(0);
    }
  }
  return 0;
}

// Success is 1 and failure 0, unlike the two calls above, where 0 is success.
u32 wsa_close_event(cpu::Thread& t, u32 handle) {
  if (g_host->close(handle)) return 1;
  set_last_error(t, ERROR_INVALID_HANDLE);
  return 0;
}

}  // namespace qelt::host
