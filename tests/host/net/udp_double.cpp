#include "tests/host/net/udp_double.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

int udp_socket(uint32_t addr, uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = addr;
  const timeval wait{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

sockaddr_in name_of(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

void send_to(int s, const Bytes& bytes, const sockaddr_in& to) {
  ASSERT_EQ(sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            ssize_t(bytes.size()));
}

Received recv_from(int s) {
  Received got{Bytes(2048), 0, 0};
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(s, got.bytes.data(), got.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  got.bytes.resize(n < 0 ? 0 : size_t(n));
  got.addr = from.sin_addr.s_addr;
  got.port = ntohs(from.sin_port);
  return got;
}

UdpDouble::UdpDouble() {
  for (int n = 2; n <= 254 && addr == 0; n++) {
    const uint32_t a = htonl(0x7F000000u | uint32_t(n));
    nat = udp_socket(a, 3074);
    nat_alt = udp_socket(a, 3075);
    relay = udp_socket(a, 3076);
    if (nat >= 0 && nat_alt >= 0 && relay >= 0)
      addr = a;
    else
      close_all();
  }
}

UdpDouble::~UdpDouble() { close_all(); }

std::string UdpDouble::dotted() const {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

void UdpDouble::close_all() {
  for (int* s : {&nat, &nat_alt, &relay}) {
    if (*s >= 0) close(*s);
    *s = -1;
  }
}
