// Winsock through its stubs: one Host per process (the socket watcher outlives any test) with kernel32's
// synchronisation functions and ws2_32 registered, a guest thread calling them, scratch guest memory and
// helpers for addresses and loopback peers. Each test runs in a process of its own, so it may set the network
// configuration before its first call.
#pragma once
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/core.h"
#include "tests/host/kernel32/k32_sync_fixture.h"

namespace ws_test {

using u32 = unsigned;

// An IPv4 address in host byte order.
constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// A UDP or TCP socket of the test itself, bound to addr:port (host order), receives bounded by 5 s; -1 when it
// cannot bind.
int host_socket(int type, uint32_t addr, uint16_t port);
uint16_t port_of(int d);
sockaddr_in sockaddr_of(uint32_t addr, uint16_t port);

struct HostOnce {
  HostOnce();
};

class WsTest : public testing::Test, private HostOnce {
 protected:
  WsTest();
  ~WsTest() override;

  u32 call(const char* name, const std::vector<u32>& args) { return g.call("ws2_32.dll", name, args); }
  u32 k32(const char* name, const std::vector<u32>& args) { return g.call(name, args); }
  u32 error() { return g.last_error(); }

  // Guest memory: n zeroed bytes of the scratch area, bytes given, and words.
  u32 alloc(u32 n);
  u32 bytes(const std::string& s);
  u32 ld(u32 addr);
  void st(u32 addr, u32 v);
  std::string read(u32 addr, u32 n);
  // A guest socket address (16 bytes) for addr:port (host order), with another family when asked.
  u32 address(uint32_t addr, uint16_t port, uint16_t family = 2);
  // The port of a guest socket address.
  uint16_t port_at(u32 address);

  // Guest sockets; every one still open is closed by the destructor.
  u32 sock(u32 type = 1);
  u32 bound(u32 type, uint32_t addr = ip4(127, 0, 0, 1), uint16_t port = 0);
  uint16_t sock_port(u32 s);

  k32_sync_test::Guest g;

 private:
  u32 next_ = 0, end_ = 0;
  std::vector<u32> opened_;
};

}  // namespace ws_test
