// Winsock with the tunnels and the relay, through the stubs: the WebSocket double and the relay's UDP double
// both on the online host 127.0.0.N; every guest socket bound to 127.0.0.1, so that nothing leaves the machine.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "host/net/net_config.h"
#include "tests/host/net/udp_double.h"
#include "tests/host/net/ws_fixture.h"
#include "tests/host/net/ws_peer.h"

namespace ws_test {
namespace {

constexpr u32 kError = 0xFFFFFFFF;
const Bytes kMapped = {100, 70, 1, 2, 0x9C, 0x40};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// "RD" with 100.64.0.1:5000 (port low byte first).
const Bytes kRd = {'R', 'D', 100, 64, 0, 1, 0x88, 0x13};

class WsWiring : public WsTest {
 protected:
  // Online play through the host's doubles, with the relay on.
  void online(const UdpDouble& host, uint16_t ws_port) {
    qelt::host::NetConfig c;
    c.online_url = "ws://" + host.dotted() + ":" + std::to_string(ws_port) + "/socket";
    c.online_host = host.dotted();
    c.relay = "on";
    qelt::host::set_net_config(c);
  }
  std::string received(u32 s, u32 n) {
    const u32 buf = alloc(n);
    const u32 got = call("recv", {s, buf, n, 0});
    return got == kError ? "(error)" : read(buf, got);
  }
};

TEST_F(WsWiring, LobbyConnectionIsATunnel) {
  UdpDouble host;
  ASSERT_NE(host.addr, 0u);
  WsPeer::Options o;
  o.address = host.dotted();
  o.send = {{false, "welcome"}};
  WsPeer peer(o);
  online(host, peer.port());

  const u32 s = bound(1);
  EXPECT_EQ(call("connect", {s, address(ip4(192, 0, 2, 78), 3074), 16}), 0u) << error();
  EXPECT_EQ(received(s, 7), "welcome");
  EXPECT_EQ(call("send", {s, bytes("ping"), 4, 0}), 4u);
  const WsPeer::Seen seen = peer.wait([](const WsPeer::Seen& s) { return !s.messages.empty(); });
  EXPECT_EQ(seen.target, "/socket?svc=lsg");
  ASSERT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(seen.messages[0].bytes, "ping");
  // The tunnel's descriptor reads as 0.0.0.0:0.
  const u32 name = alloc(16), len_at = alloc(4);
  st(len_at, 16);
  EXPECT_EQ(call("getsockname", {s, name, len_at}), 0u);
  EXPECT_EQ(read(name, 16), std::string("\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(call("closesocket", {s}), 0u);

  // Non-blocking: 0 at once, and no FD_CONNECT.
  const u32 nb = bound(1);
  const u32 ev = k32("CreateEventA", {0, 1, 0, 0});
  EXPECT_EQ(call("WSAEventSelect", {nb, ev, 16}), 0u);
  EXPECT_EQ(call("connect", {nb, address(ip4(192, 0, 2, 78), 3074), 16}), 0u) << error();
  EXPECT_EQ(k32("WaitForSingleObject", {ev, 200}), 258u);
}

TEST_F(WsWiring, RelayedDatagrams) {
  UdpDouble host;
  ASSERT_NE(host.addr, 0u);
  online(host, 9);
  const u32 s = bound(2);
  const sockaddr_in game = sockaddr_of(ip4(127, 0, 0, 1), sock_port(s));
  const u32 buf = alloc(64), from = alloc(16), len_at = alloc(4);

  // The service's reply reaches the game unchanged; the hello follows at once.
  send_to(host.nat, Bytes{0x15, 0, 0} + kMapped, game);
  st(len_at, 16);
  EXPECT_EQ(call("recvfrom", {s, buf, 64, 0, from, len_at}), 9u);
  EXPECT_EQ(port_at(from), 3074);
  Received at = recv_from(host.relay);
  EXPECT_EQ(at.bytes, text("RH") + kMapped);

  // A send to a public address goes through the relay as a data frame; the guest sees its own length.
  EXPECT_EQ(call("sendto", {s, bytes("ping"), 4, 0, address(ip4(100, 64, 0, 1), 5000), 16}), 4u);
  at = recv_from(host.relay);
  EXPECT_EQ(at.bytes, kRd + text("ping"));
  EXPECT_EQ(at.port, sock_port(s));

  // A relayed datagram comes from the peer itself.
  send_to(host.relay, kRd + text("pong"), game);
  st(len_at, 16);
  EXPECT_EQ(call("recvfrom", {s, buf, 64, 0, from, len_at}), 4u);
  EXPECT_EQ(read(buf, 4), "pong");
  EXPECT_EQ(read(from, 8), std::string("\x02\x00\x13\x88\x64\x40\x00\x01", 8));

  // Without a source pointer the frame arrives as sent.
  send_to(host.relay, kRd + text("raw"), game);
  EXPECT_EQ(call("recvfrom", {s, buf, 64, 0, 0, 0}), 11u);
  EXPECT_EQ(read(buf, 11), std::string(kRd.begin(), kRd.end()) + "raw");
}

TEST_F(WsWiring, OnlineOffIsAPlainConnect) {
  qelt::host::set_net_config({});
  const u32 s = bound(1);
  EXPECT_EQ(call("connect", {s, address(ip4(192, 0, 2, 77), 3074), 16}), kError);
  EXPECT_EQ(error(), 10022u) << "the kernel refuses a loopback source off loopback";
}

}  // namespace
}  // namespace ws_test
