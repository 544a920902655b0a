// The online host's UDP side for the relay tests: datagram sockets on 127.0.0.N ports 3074, 3075 and 3076,
// the first N from 2 to 254 where all three bind, so that parallel runs never collide.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A UDP socket bound to addr:port (network byte order, host order) that waits at most 5 s per receive; -1
// when it cannot bind.
int udp_socket(uint32_t addr, uint16_t port);
sockaddr_in name_of(int s);
// Sends the whole datagram (a failed test assertion otherwise).
void send_to(int s, const Bytes& bytes, const sockaddr_in& to);

// One datagram with its source address (network byte order) and port (host order); empty after 5 s.
struct Received {
  Bytes bytes;
  uint32_t addr;
  uint16_t port;
};
Received recv_from(int s);

struct UdpDouble {
  uint32_t addr = 0;  // network byte order; 0 when no N had the three ports free
  int nat = -1, nat_alt = -1, relay = -1;
  UdpDouble();
  ~UdpDouble();
  std::string dotted() const;

 private:
  void close_all();
};
