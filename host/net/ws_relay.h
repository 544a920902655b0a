// The UDP relay client: it learns from the NAT-traversal service's replies under which public address the
// online host sees each game socket, registers that address with the relay on the online host ("RH" hello
// frames), wraps datagrams for peers that need it into "RD" data frames and unwraps relayed datagrams, so
// that the game sees them as coming from the peer itself.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qelt::host {

class Relay {
 public:
  // A mapped address (4 bytes) and port (2 bytes) as they stood in the service's reply; not interpreted.
  using Mapping = std::array<uint8_t, 6>;
  struct Fd {
    Mapping primary{}, secondary{};  // an address of 0 means not learnt
    bool hello_sent = false;
    uint64_t last_hello = 0;  // steady-clock nanoseconds
  };

  // The (address, port) pairs relayed datagrams came from, the oldest dropped past a bound.
  class Peers {
   public:
    static constexpr size_t kMax = 1024;
    void add(uint32_t addr, uint16_t port);
    bool contains(uint32_t addr, uint16_t port) const { return set_.count(key(addr, port)) != 0; }
    size_t size() const { return set_.size(); }

   private:
    static uint64_t key(uint32_t addr, uint16_t port) { return uint64_t(addr) << 16 | port; }
    std::set<uint64_t> set_;
    std::deque<uint64_t> order_;  // oldest first
  };

  static constexpr size_t kHelloSize = 8;
  static constexpr size_t kHeaderSize = 8;
  static constexpr size_t kMaxPayload = 1472;
  static constexpr uint64_t kHelloInterval = 15'000'000'000;  // ns

  // mode: 0 off, 1 automatic, 2 on; relay_addr in network byte order, 0 when unknown.
  Relay(int mode, uint32_t relay_addr, uint16_t relay_port);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // "off" gives 0, "on" 2, any other text 1; A to Z compare without case.
  static int mode_of(std::string_view text);
  bool active() const { return mode != 0 && relay_addr != 0; }

  // After a receive with a source address (network byte order) and port (host order): learns the socket's
  // mappings from the service's replies and strips the header of a relayed datagram, giving its peer as the
  // source. Returns the new count.
  size_t on_recv(int d, uint8_t* bytes, size_t count, uint32_t& addr, uint16_t& port);
  // The socket's hello when one is due at now (steady-clock nanoseconds).
  bool hello(int d, uint64_t now, std::array<uint8_t, kHelloSize>& frame);
  // Whether a datagram to addr (network byte order):port (host order) goes through the relay; then frame
  // holds the data frame to send to the relay.
  bool wrap(int d, uint32_t addr, uint16_t port, const uint8_t* payload, size_t len, std::vector<uint8_t>& frame);
  // Appends the address bytes as stored and the port low byte first.
  static void put(std::vector<uint8_t>& frame, uint32_t addr, uint16_t port);
  // Drops the socket's mappings (the socket was closed).
  void forget(int d);

  const int mode;
  const uint32_t relay_addr;
  const uint16_t relay_port;
  std::mutex lock;  // guards fds and peers
  std::map<int, Fd> fds;
  Peers peers;
};

// The process's relay, made at the first use from the network configuration: the mode's text, and the first
// IPv4 datagram address the resolver gives for the online host (0 when online play is off or the look-up
// fails, for the rest of the run).
Relay& relay();
// Sends the socket's hello from the socket to the relay when one is due; a failed send is ignored.
void relay_hello(int d);

}  // namespace qelt::host
