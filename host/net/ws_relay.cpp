/*
 * Decides which game datagrams travel through the relay, and frames and unframes them. on_recv
 * learns a socket's mappings from service replies; until the primary one is known, hello and wrap
 * decline that socket. It also remembers the peers heard through the relay, so that in automatic
 * mode the answers to them take the same way back. The socket table and the peers are shared under
 * lock. forget has to follow a socket's close, or a reused descriptor would inherit the old
 * mappings.
 */
#include "host/net/ws_relay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "host/net/net_config.h"
#include "host/net/online_service.h"
#include "plat/time.h"

namespace qelt::host {

namespace {

constexpr uint8_t kReplyKind = 0x15;
constexpr uint8_t kShortReplyKind = 0x1F;
constexpr size_t kReplySize = 9;

// Only the four address bytes count; a port alone does not make a mapping learnt.
bool learnt(const Relay::Mapping& m) { return m[0] | m[1] | m[2] | m[3]; }

// Private, link-local, loopback, multicast, reserved and broadcast destinations are always reached directly.
bool direct_range(uint32_t addr) {
  const uint32_t h = ntohl(addr);
  return (h >> 24) == 10 || (h >> 24) == 127 || (h & 0xFFF00000) == 0xAC100000 || (h >> 16) == 0xC0A8 ||
         (h >> 16) == 0xA9FE || (h >> 24) >= 224;
}

// The first IPv4 datagram address of the online host, network byte order; 0 when there is none.
uint32_t relay_address(const NetConfig& config) {
  if (!config.online_url) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(config.online_host.c_str(), nullptr, &hints, &found) != 0 || !found) return 0;
  const uint32_t addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return addr;
}

}  // namespace

void Relay::Peers::add(uint32_t addr, uint16_t port) {
  // A known pair returns early, so set_ and order_ hold the same keys, and a repeat does not make
  // a pair any newer.
  if (!set_.insert(key(addr, port)).second) return;
  order_.push_back(key(addr, port));
  if (order_.size() > kMax) {
    set_.erase(order_.front());
    order_.pop_front();
  }
}

Relay::Relay(int mode, uint32_t relay_addr, uint16_t relay_port)
    : mode(mode), relay_addr(relay_addr), relay_port(relay_port) {}

int Relay::mode_of(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lower == "off") return 0;
  if (lower == "on") return 2;
  return 1;
}

size_t Relay::on_recv(int d, uint8_t* bytes, size_t count, uint32_t& addr, uint16_t& port) {
  if (!active() || addr != relay_addr) return count;
  std::lock_guard guard(lock);
  if (port == relay_port) {
    // Anything else from the relay's port passes through unchanged. The port is stored low byte
    // first: 0x34, 0x12 gives 0x1234.
    if (count >= kHeaderSize && bytes[0] == 'R' && bytes[1] == 'D') {
      std::memcpy(&addr, bytes + 2, 4);
      port = uint16_t(bytes[6] | bytes[7] << 8);
      peers.add(addr, port);
      // The ranges overlap, hence memmove. A frame that is only a header leaves a count of 0.
      std::memmove(bytes, bytes + kHeaderSize, count - kHeaderSize);
      count -= kHeaderSize;
    }
  } else if ((port == kNatPort || port == kNatAltPort) && count >= kReplySize) {
    const uint8_t kind = bytes[0];
    if (kind == kReplyKind || (kind == kShortReplyKind && count == kReplySize)) {
      Fd& fd = fds[d];
      // The secondary mapping is filled only by a kReplyKind reply from the alternate port; a
      // short reply sets the primary from either port.
      Mapping& m = kind == kReplyKind && port == kNatAltPort ? fd.secondary : fd.primary;
      // Reads bytes 3 to 8, which the kReplySize check above guarantees.
      std::memcpy(m.data(), bytes + 3, m.size());
    }
  }
  return count;
}

bool Relay::hello(int d, uint64_t now, std::array<uint8_t, kHelloSize>& frame) {
  if (!active()) return false;
  std::lock_guard guard(lock);
  auto it = fds.find(d);
  if (it == fds.end() || !learnt(it->second.primary)) return false;
  Fd& fd = it->second;
  // hello_sent makes the first hello due at once, whatever the clock reads. The time is noted
  // before the send, so a failed one also waits out the interval.
  if (fd.hello_sent && now < fd.last_hello + kHelloInterval) return false;
  fd.hello_sent = true;
  fd.last_hello = now;
  frame[0] = 'R';
  frame[1] = 'H';
  std::memcpy(frame.data() + 2, fd.primary.data(), fd.primary.size());
  return true;
}

bool Relay::wrap(int d, uint32_t addr, uint16_t port, const uint8_t* payload, size_t len,
                 std::vector<uint8_t>& frame) {
  if (!active() || addr == relay_addr || direct_range(addr) || len > kMaxPayload) return false;
  {
    std::lock_guard guard(lock);
    auto it = fds.find(d);
    if (it == fds.end() || !learnt(it->second.primary)) return false;
    const Fd& fd = it->second;
    // Automatic mode relays when the two service ports saw different mappings, or when the peer
    // was already heard through the relay. Mode 2 needs neither.
    if (mode != 2 && (!learnt(fd.secondary) || fd.primary == fd.secondary) && !peers.contains(addr, port))
      return false;
  }
  frame.clear();
  frame.push_back('R');
  frame.push_back('D');
  put(frame, addr, port);
  frame.insert(frame.end(), payload, payload + len);
  return true;
}

// Writes the same layout that on_recv reads back after the two marker bytes.
void Relay::put(std::vector<uint8_t>& frame, uint32_t addr, uint16_t port) {
  const auto* a = reinterpret_cast<const uint8_t*>(&addr);
  frame.insert(frame.end(), a, a + 4);
  frame.push_back(uint8_t(port));
  frame.push_back(uint8_t(port >> 8));
}

void Relay::forget(int d) {
  std::lock_guard guard(lock);
  fds.erase(d);
}

Relay& relay() {
  // Never destroyed: guest threads may still send while the process ends.
  static Relay& instance = *new Relay(Relay::mode_of(net_config().relay), relay_address(net_config()), kRelayPort);
  return instance;
}

void relay_hello(int d) {
  Relay& r = relay();
  std::array<uint8_t, Relay::kHelloSize> frame;
  // The frame is filled under the lock but sent without it; the relay's address and port are
  // constant and need no guard.
  if (!r.hello(d, plat::mono_ns(), frame)) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(r.relay_port);
  to.sin_addr.s_addr = r.relay_addr;
  (void)sendto(d, frame.data(), frame.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace qelt::host
