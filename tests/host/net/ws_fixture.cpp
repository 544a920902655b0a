/*
 * Gives the Winsock tests host sockets to talk to and a 1 MB scratch area in guest memory.
 * HostOnce is a base class, so the stubs are registered before WsTest's own members are built and
 * its constructor reserves memory. A test lays arguments out in the scratch area, passes their
 * guest addresses through call, and reads results back with ld and read.
 */
#include "tests/host/net/ws_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "host/kernel32/k32_sync.h"
#include "host/net/ws2_32.h"

namespace ws_test {

using qelt::host::g_host;

int host_socket(int type, uint32_t addr, uint16_t port) {
  const int d = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (d < 0) return -1;
  // Both directions time out, so a datagram that never comes fails a test rather than hanging it.
  const timeval wait{5, 0};
  setsockopt(d, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(d, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  const sockaddr_in a = sockaddr_of(addr, port);
  if (bind(d, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(d);
    return -1;
  }
  return d;
}

uint16_t port_of(int d) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(d, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

sockaddr_in sockaddr_of(uint32_t addr, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  return a;
}

HostOnce::HostOnce() {
  static qelt::host::Host* host = [] {
    auto* h = new qelt::host::Host();  // never destroyed: the watcher thread may still use it at exit
    // g_host comes first because init_ws2_32 registers its stubs in the Host it points to.
    g_host = h;
    qelt::host::init_k32_sync();
    qelt::host::init_ws2_32();
    return h;
  }();
  (void)host;
}

WsTest::WsTest() {
  next_ = g_host->valloc(0, 0x100000, false, 0x10000);
  end_ = next_ + 0x100000;
}

WsTest::~WsTest() {
  for (u32 s : opened_) call("closesocket", {s});
}

u32 WsTest::alloc(u32 n) {
  const u32 at = next_;
  // Rounds up to 16 bytes: 5 advances by 16, 17 by 32.
  next_ += (n + 15) & ~15u;
  EXPECT_LE(next_, end_);
  std::memset(qelt::host::guest(at), 0, n);
  return at;
}

u32 WsTest::bytes(const std::string& s) {
  // The extra byte stays zero from alloc and terminates the string.
  const u32 at = alloc(u32(s.size()) + 1);
  std::memcpy(qelt::host::guest(at), s.data(), s.size());
  return at;
}

u32 WsTest::ld(u32 addr) {
  u32 v;
  std::memcpy(&v, qelt::host::guest(addr), 4);
  return v;
}

void WsTest::st(u32 addr, u32 v) { std::memcpy(qelt::host::guest(addr), &v, 4); }

std::string WsTest::read(u32 addr, u32 n) { return std::string(reinterpret_cast<char*>(qelt::host::guest(addr)), n); }

u32 WsTest::address(uint32_t addr, uint16_t port, uint16_t family) {
  const u32 at = alloc(16);
  uint8_t* p = qelt::host::guest(at);
  // The family is stored in host order, unlike the port and address after it.
  std::memcpy(p, &family, 2);
  const uint16_t port_be = htons(port);
  const uint32_t addr_be = htonl(addr);
  std::memcpy(p + 2, &port_be, 2);
  std::memcpy(p + 4, &addr_be, 4);
  return at;
}

uint16_t WsTest::port_at(u32 address) {
  uint16_t port_be;
  std::memcpy(&port_be, qelt::host::guest(address) + 2, 2);
  return ntohs(port_be);
}

u32 WsTest::sock(u32 type) {
  const u32 s = call("socket", {2, type, 0});
  EXPECT_NE(s, 0xFFFFFFFFu) << error();
  if (s != 0xFFFFFFFFu) opened_.push_back(s);
  return s;
}

u32 WsTest::bound(u32 type, uint32_t addr, uint16_t port) {
  const u32 s = sock(type);
  EXPECT_EQ(call("bind", {s, address(addr, port), 16}), 0u) << error();
  return s;
}

// Works because a guest socket handle is the host descriptor's number.
uint16_t WsTest::sock_port(u32 s) { return port_of(int(s)); }

}  // namespace ws_test
