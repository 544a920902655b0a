// The limited-broadcast fan-out over a fake interface list whose broadcast addresses are loopback receivers,
// from a guest socket bound to 127.0.0.1; and over the host's own listing inside a network namespace.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/net/net_config.h"
#include "host/net/net_interfaces.h"
#include "tests/host/net/net_namespace.h"
#include "tests/host/net/ws_fixture.h"

namespace ws_test {
namespace {

using qelt::host::IfEntry;

constexpr u32 kError = 0xFFFFFFFF;

IfEntry candidate(const char* name, uint32_t addr, uint32_t broadcast, unsigned flags = IFF_UP | IFF_BROADCAST) {
  IfEntry e;
  e.name = name;
  e.flags = flags;
  e.kind = IfEntry::Kind::ipv4;
  e.addr = htonl(addr);
  e.broadcast = htonl(broadcast);
  e.has_broadcast = true;
  return e;
}

class WsFanOut : public WsTest {
 protected:
  ~WsFanOut() override {
    qelt::host::set_interface_lister({});
    for (int d : receivers_) close(d);
  }

  void use(std::vector<IfEntry> list, uint32_t adapter = 0) {
    qelt::host::set_interface_lister([list](std::vector<IfEntry>& out) {
      out = list;
      return true;
    });
    qelt::host::NetConfig c;
    c.adapter_ip = adapter;
    qelt::host::set_net_config(c);
  }

  // Datagram receivers on 127.0.0.2 and 127.0.0.3 with one port; false when no common port was free.
  bool receivers() {
    for (int attempt = 0; attempt < 20; attempt++) {
      const int a = host_socket(SOCK_DGRAM, ip4(127, 0, 0, 2), 0);
      const int b = a < 0 ? -1 : host_socket(SOCK_DGRAM, ip4(127, 0, 0, 3), port_of(a));
      if (a >= 0 && b >= 0) {
        receivers_ = {a, b};
        port_ = port_of(a);
        return true;
      }
      if (a >= 0) close(a);
    }
    return false;
  }

  // The datagram waiting at receiver i, "(none)" without one (loopback delivers before sendto returns).
  std::string waiting(int i) {
    char buf[64];
    const ssize_t n = recv(receivers_[i], buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? "(none)" : std::string(buf, size_t(n));
  }

  u32 broadcast(u32 s) { return call("sendto", {s, bytes("hello"), 5, 0, address(0xFFFFFFFF, port_), 16}); }

  std::vector<int> receivers_;
  uint16_t port_ = 0;
};

TEST_F(WsFanOut, EveryCandidateOrTheAdaptersOne) {
  ASSERT_TRUE(receivers());
  const std::vector<IfEntry> list = {
      candidate("eth0", ip4(10, 1, 0, 5), ip4(127, 0, 0, 2)),
      candidate("down0", ip4(10, 3, 0, 5), ip4(127, 0, 0, 9), IFF_BROADCAST),
      candidate("p2p0", ip4(10, 4, 0, 5), ip4(127, 0, 0, 9), IFF_UP),
      candidate("eth1", ip4(10, 2, 0, 5), ip4(127, 0, 0, 3)),
  };
  struct Case {
    const char* what;
    uint32_t adapter;
    bool first, second;
  };
  const Case cases[] = {
      {"all candidates", 0, true, true},
      {"the adapter address picks eth1", ip4(10, 2, 0, 5), false, true},
      {"the adapter address picks eth0", ip4(10, 1, 0, 5), true, false},
      {"an address neither has", ip4(10, 9, 9, 9), true, true},
      {"a down interface's address", ip4(10, 3, 0, 5), true, true},
  };
  for (const Case& c : cases) {
    use(list, c.adapter);
    const u32 s = bound(2);
    EXPECT_EQ(broadcast(s), 5u) << c.what;
    EXPECT_EQ(waiting(0), c.first ? "hello" : "(none)") << c.what;
    EXPECT_EQ(waiting(1), c.second ? "hello" : "(none)") << c.what;
    EXPECT_EQ(call("closesocket", {s}), 0u);
  }
}

TEST_F(WsFanOut, NoCandidateOrAFailedListing) {
  ASSERT_TRUE(receivers());
  IfEntry without_broadcast = candidate("eth0", ip4(10, 1, 0, 5), ip4(127, 0, 0, 2));
  without_broadcast.has_broadcast = false;
  IfEntry link;
  link.name = "eth0";
  link.flags = IFF_UP | IFF_BROADCAST;
  link.kind = IfEntry::Kind::link;
  for (const auto& list : {std::vector<IfEntry>{}, std::vector<IfEntry>{without_broadcast, link}}) {
    use(list);
    const u32 s = bound(2);
    EXPECT_EQ(broadcast(s), kError);
    EXPECT_EQ(error(), 10065u);
  }
  qelt::host::set_interface_lister([](std::vector<IfEntry>&) {
    errno = ENOBUFS;
    return false;
  });
  const u32 s = bound(2);
  EXPECT_EQ(broadcast(s), kError);
  EXPECT_EQ(error(), 10055u);
  EXPECT_EQ(waiting(0), "(none)");
}

TEST_F(WsFanOut, BroadcastAddressNeedsTheOption) {
  ASSERT_TRUE(receivers());
  // Loopback's own broadcast address reaches the receiver bound to it only with SO_BROADCAST.
  const int all = host_socket(SOCK_DGRAM, ip4(127, 255, 255, 255), port_);
  ASSERT_GE(all, 0);
  receivers_.push_back(all);
  use({candidate("lo", ip4(127, 0, 0, 1), ip4(127, 255, 255, 255))});
  const u32 s = bound(2);
  EXPECT_EQ(broadcast(s), kError);
  EXPECT_EQ(error(), 10013u);
  const u32 on = alloc(4);
  st(on, 1);
  EXPECT_EQ(call("setsockopt", {s, 0xFFFF, 0x20, on, 4}), 0u);
  EXPECT_EQ(broadcast(s), 5u);
  EXPECT_EQ(waiting(2), "hello");
}

// The host's own listing, inside a network namespace made by a child process: loopback alone has no
// broadcast-capable interface; a veth pair with an address on one end gives one candidate, whose broadcast
// comes back to a receiver in the namespace once. Off loopback the guest socket is bound to any address (a
// socket bound to 127.0.0.1 cannot send there).
TEST_F(WsFanOut, TheHostsListingInANamespace) {
  const auto report = run_in_net_namespace([this]() -> std::string {
    auto failed = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    if (!set_link_up("lo")) return failed("lo up");
    qelt::host::set_net_config(qelt::host::NetConfig{});
    const int receiver = host_socket(SOCK_DGRAM, INADDR_ANY, 0);
    if (receiver < 0) return failed("receiver");
    receivers_ = {receiver};
    port_ = port_of(receiver);
    const u32 on = alloc(4);
    st(on, 1);
    auto broadcast_from = [&](uint32_t addr) {
      const u32 s = bound(2, addr);
      call("setsockopt", {s, 0xFFFF, 0x20, on, 4});
      const u32 n = broadcast(s);
      return n == kError ? "-1 " + std::to_string(error()) : std::to_string(n);
    };
    std::string out = "loopback only: " + broadcast_from(ip4(127, 0, 0, 1));
    if (!add_veth_pair("qv0", "qv1")) return out + "; " + failed("veth pair");
    if (!add_ipv4_address("qv0", ip4(10, 200, 0, 1), 24)) return out + "; " + failed("address");
    if (!set_link_up("qv0") || !set_link_up("qv1")) return out + "; " + failed("veth up");
    out += "; one veth pair: " + broadcast_from(INADDR_ANY) + ", received";
    pollfd first{receiver, POLLIN, 0};
    poll(&first, 1, 5000);
    char buf[64];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    for (ssize_t n; (n = recvfrom(receiver, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                  &from_len)) >= 0;
         from_len = sizeof from)
      out += " \"" + std::string(buf, size_t(n)) + "\" from " + inet_ntoa(from.sin_addr);
    return out;
  });
  if (!report) GTEST_SKIP() << "no network namespace can be made here";
  EXPECT_EQ(*report, "loopback only: -1 10065; one veth pair: 5, received \"hello\" from 10.200.0.1");
}

}  // namespace
}  // namespace ws_test
