// Winsock through its stubs on a guest thread: start-up, sockets and their errors, connections, options,
// ioctlsocket, select and the guest memory checks, against loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "host/net/net_config.h"
#include "tests/host/net/ws_fixture.h"

namespace ws_test {
namespace {

constexpr u32 kError = 0xFFFFFFFF;
constexpr u32 kSolSocket = 0xFFFF;

class Winsock : public WsTest {};

TEST_F(Winsock, StartupAndByteOrder) {
  const u32 data = alloc(400);
  std::memset(qelt::host::guest(data), 0xAB, 400);
  EXPECT_EQ(call("WSAStartup", {0x0101, data}), 0u);
  const std::string d = read(data, 400);
  EXPECT_EQ(d.substr(0, 4), std::string("\x01\x01\x02\x02", 4));
  EXPECT_EQ(d.substr(4), std::string(396, '\0'));
  EXPECT_EQ(call("WSAStartup", {0x0202, 0xFFFFFF00}), 10014u) << "a WSADATA past the guest window";
  EXPECT_EQ(call("WSACleanup", {}), 0u);

  EXPECT_EQ(call("htons", {0x12345678}), 0x7856u);
  EXPECT_EQ(call("ntohs", {0x12345678}), 0x7856u);
  EXPECT_EQ(call("htonl", {0x12345678}), 0x78563412u);
  EXPECT_EQ(call("ntohl", {0x12345678}), 0x78563412u);

  EXPECT_EQ(call("WSASetLastError", {10061}), 0u);
  EXPECT_EQ(call("WSAGetLastError", {}), 10061u);
  EXPECT_EQ(error(), 10061u);
}

TEST_F(Winsock, SocketFamilies) {
  EXPECT_EQ(call("socket", {23, 1, 0}), kError);
  EXPECT_EQ(error(), 10047u);
  const u32 s = sock(2);
  EXPECT_NE(s, kError);
  EXPECT_EQ(call("closesocket", {s}), 0u);
  EXPECT_EQ(call("closesocket", {s}), kError);
  EXPECT_EQ(error(), 10038u);
  EXPECT_EQ(call("bind", {12345, address(ip4(127, 0, 0, 1), 0), 16}), kError);
  EXPECT_EQ(error(), 10038u);
}

TEST_F(Winsock, OfflineSwitch) {
  qelt::host::NetConfig c;
  c.offline = true;
  qelt::host::set_net_config(c);
  EXPECT_EQ(call("WSAStartup", {0x0202, alloc(400)}), 0u);
  EXPECT_EQ(call("socket", {2, 1, 0}), kError);
  EXPECT_EQ(error(), 10050u);
}

TEST_F(Winsock, AddressChecks) {
  const u32 s = sock(2);
  struct Case {
    const char* what;
    u32 addr, len, error;
  };
  const Case cases[] = {
      {"null address", 0, 16, 10014},
      {"short length", address(ip4(127, 0, 0, 1), 0), 15, 10014},
      {"past the window", 0xFFFFFFF8, 16, 10014},
      {"another family", address(ip4(127, 0, 0, 1), 0, 23), 16, 10047},
  };
  for (const Case& c : cases) {
    for (const char* fn : {"bind", "connect"}) {
      EXPECT_EQ(call(fn, {s, c.addr, c.len}), kError) << fn << ": " << c.what;
      EXPECT_EQ(error(), c.error) << fn << ": " << c.what;
    }
  }
  // sendto checks its destination before the socket.
  EXPECT_EQ(call("sendto", {54321, bytes("x"), 1, 0, address(ip4(127, 0, 0, 1), 9), 8}), kError);
  EXPECT_EQ(error(), 10014u);
  EXPECT_EQ(call("sendto", {54321, bytes("x"), 1, 0, address(ip4(127, 0, 0, 1), 9, 23), 16}), kError);
  EXPECT_EQ(error(), 10047u);
  EXPECT_EQ(call("sendto", {54321, bytes("x"), 1, 0, address(ip4(127, 0, 0, 1), 9), 16}), kError);
  EXPECT_EQ(error(), 10038u);
}

// Every guest (pointer, length) that runs past the 4 GB window fails before the host is asked.
TEST_F(Winsock, GuestRangesPastTheWindow) {
  const u32 udp = bound(2);
  const u32 tcp = sock(1);
  const u32 len_at = alloc(4);
  st(len_at, 16);
  const u32 far_len = alloc(4);
  st(far_len, 0x100);
  struct Case {
    const char* what;
    const char* fn;
    std::vector<u32> args;
  };
  const Case cases[] = {
      {"recv buffer", "recv", {udp, 0xFFFFFFF0, 32, 0}},
      {"recvfrom source", "recvfrom", {udp, alloc(8), 8, 0, 0xFFFFFF80, far_len}},
      {"recvfrom length", "recvfrom", {udp, alloc(8), 8, 0, alloc(16), 0xFFFFFFFE}},
      {"send buffer", "send", {tcp, 0xFFFFFF00, 0x200, 0}},
      {"sendto buffer", "sendto", {udp, 0xFFFFFF00, 0x200, 0, address(ip4(127, 0, 0, 1), 9), 16}},
      {"sendto address", "sendto", {udp, bytes("x"), 1, 0, 0xFFFFFFF8, 16}},
      {"accept address", "accept", {tcp, 0xFFFFFF80, far_len}},
      {"getsockname", "getsockname", {udp, 0xFFFFFFF8, len_at}},
      {"setsockopt value", "setsockopt", {udp, kSolSocket, 0x1001, 0xFFFFFFFE, 4}},
      {"getsockopt value", "getsockopt", {udp, kSolSocket, 0x1001, 0xFFFFFFFE, len_at}},
      {"ioctlsocket argument", "ioctlsocket", {udp, 0x4004667F, 0xFFFFFFFE}},
      {"select set", "select", {0, 0xFFFFFFFE, 0, 0, 0}},
      {"select time-out", "select", {0, 0, 0, 0, 0xFFFFFFFA}},
      {"network events", "WSAEnumNetworkEvents", {udp, 0, 0xFFFFFFF0}},
  };
  for (const Case& c : cases) {
    g.set_last_error(0);
    EXPECT_EQ(call(c.fn, c.args), kError) << c.what;
    EXPECT_EQ(error(), 10014u) << c.what;
  }
  // A set whose count runs past the window.
  st(0xFFFFFF00, 64);
  EXPECT_EQ(call("select", {0, 0xFFFFFF00, 0, 0, 0}), kError);
  EXPECT_EQ(error(), 10014u);
  EXPECT_EQ(call("__WSAFDIsSet", {udp, 0xFFFFFF00}), 0u);
}

TEST_F(Winsock, ConnectionAndAccept) {
  const u32 listener = bound(1);
  EXPECT_EQ(call("listen", {listener, 1000}), 0u);
  const uint16_t port = sock_port(listener);

  const u32 client = sock(1);
  EXPECT_EQ(call("connect", {client, address(ip4(127, 0, 0, 1), port), 16}), 0u) << error();

  // A length below 16 is left alone, without an error.
  const u32 name = alloc(16);
  const u32 len_at = alloc(4);
  st(len_at, 8);
  std::memset(qelt::host::guest(name), 0xEE, 16);
  const u32 server = call("accept", {listener, name, len_at});
  ASSERT_NE(server, kError) << error();
  EXPECT_EQ(ld(len_at), 8u);
  EXPECT_EQ(read(name, 16), std::string(16, '\xEE'));

  EXPECT_EQ(call("send", {client, bytes("ping"), 4, 0}), 4u);
  const u32 buf = alloc(16);
  EXPECT_EQ(call("recv", {server, buf, 16, 0}), 4u);
  EXPECT_EQ(read(buf, 4), "ping");

  // getsockname writes the host's port and address.
  st(len_at, 16);
  EXPECT_EQ(call("getsockname", {client, name, len_at}), 0u);
  EXPECT_EQ(ld(len_at), 16u);
  EXPECT_EQ(read(name, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(port_at(name), sock_port(client));
  st(len_at, 15);
  EXPECT_EQ(call("getsockname", {client, name, len_at}), kError);
  EXPECT_EQ(error(), 10014u);

  // A second accept with room for the address.
  const u32 client2 = sock(1);
  EXPECT_EQ(call("connect", {client2, address(ip4(127, 0, 0, 1), port), 16}), 0u);
  st(len_at, 16);
  const u32 server2 = call("accept", {listener, name, len_at});
  ASSERT_NE(server2, kError);
  EXPECT_EQ(port_at(name), sock_port(client2));
  EXPECT_EQ(ld(len_at), 16u);

  EXPECT_EQ(call("shutdown", {client, 1}), 0u);
  EXPECT_EQ(call("recv", {server, buf, 16, 0}), 0u) << "end of stream";
  EXPECT_EQ(call("closesocket", {server}), 0u);
  EXPECT_EQ(call("closesocket", {server2}), 0u);
}

TEST_F(Winsock, AcceptedSocketKeepsTheListenersNonBlockingFlag) {
  const u32 listener = bound(1);
  EXPECT_EQ(call("listen", {listener, 4}), 0u);
  const u32 on = alloc(4);
  st(on, 1);
  EXPECT_EQ(call("ioctlsocket", {listener, 0x8004667E, on}), 0u);
  EXPECT_EQ(call("accept", {listener, 0, 0}), kError);
  EXPECT_EQ(error(), 10035u);
  const u32 client = sock(1);
  EXPECT_EQ(call("connect", {client, address(ip4(127, 0, 0, 1), sock_port(listener)), 16}), 0u);
  const u32 server = call("accept", {listener, 0, 0});
  ASSERT_NE(server, kError);
  EXPECT_EQ(call("recv", {server, alloc(4), 4, 0}), kError);
  EXPECT_EQ(error(), 10035u);
  EXPECT_EQ(call("closesocket", {server}), 0u);
}

TEST_F(Winsock, NonBlockingConnects) {
  const u32 on = alloc(4);
  st(on, 1);
  const u32 set = alloc(8 + 4 * 64);
  const u32 timeout = alloc(8);
  st(timeout, 5);

  // Refused: would block, then the connect's error is 10061.
  const int closed = host_socket(SOCK_STREAM, ip4(127, 0, 0, 1), 0);
  const uint16_t closed_port = port_of(closed);
  close(closed);
  const u32 s = bound(1);
  EXPECT_EQ(call("ioctlsocket", {s, 0x8004667E, on}), 0u);
  EXPECT_EQ(call("connect", {s, address(ip4(127, 0, 0, 1), closed_port), 16}), kError);
  EXPECT_EQ(error(), 10035u);
  st(set, 1);
  st(set + 4, s);
  EXPECT_EQ(call("select", {0, 0, set, 0, timeout}), 1u);
  const u32 value = alloc(4);
  const u32 len_at = alloc(4);
  st(len_at, 4);
  EXPECT_EQ(call("getsockopt", {s, kSolSocket, 0x1007, value, len_at}), 0u);
  EXPECT_EQ(ld(value), 10061u);
  EXPECT_EQ(ld(len_at), 4u);

  // In progress: a listener with backlog 0 that holds one connection answers no further handshake.
  const u32 listener = bound(1);
  EXPECT_EQ(call("listen", {listener, 0}), 0u);
  const uint16_t port = sock_port(listener);
  const u32 first = sock(1);
  EXPECT_EQ(call("connect", {first, address(ip4(127, 0, 0, 1), port), 16}), 0u);
  const u32 waiting = bound(1);
  EXPECT_EQ(call("ioctlsocket", {waiting, 0x8004667E, on}), 0u);
  EXPECT_EQ(call("connect", {waiting, address(ip4(127, 0, 0, 1), port), 16}), kError);
  EXPECT_EQ(error(), 10035u);
  st(set, 1);
  st(set + 4, waiting);
  st(timeout, 0);
  st(timeout + 4, 100000);
  EXPECT_EQ(call("select", {0, 0, set, 0, timeout}), 0u) << "still in progress";
  EXPECT_EQ(ld(set), 0u);
  st(len_at, 4);
  EXPECT_EQ(call("getsockopt", {waiting, kSolSocket, 0x1007, value, len_at}), 0u);
  EXPECT_EQ(ld(value), 0u);
}

TEST_F(Winsock, SendToAClosedPeer) {
  const u32 listener = bound(1);
  EXPECT_EQ(call("listen", {listener, 1}), 0u);
  const u32 client = sock(1);
  EXPECT_EQ(call("connect", {client, address(ip4(127, 0, 0, 1), sock_port(listener)), 16}), 0u);
  const u32 server = call("accept", {listener, 0, 0});
  ASSERT_NE(server, kError);
  EXPECT_EQ(call("closesocket", {server}), 0u);
  // The first send may still be taken; the peer's reset makes a later one fail, without SIGPIPE.
  u32 result = 0;
  for (int i = 0; i < 100 && result != kError; i++) result = call("send", {client, bytes("data"), 4, 0});
  EXPECT_EQ(result, kError);
  EXPECT_EQ(error(), 10054u);
}

TEST_F(Winsock, Options) {
  const u32 s = bound(2);
  const int d = int(s);
  const u32 value = alloc(8);
  const u32 len_at = alloc(4);

  st(value, 2500);
  EXPECT_EQ(call("setsockopt", {s, kSolSocket, 0x1006, value, 4}), 0u);
  timeval tv{};
  socklen_t tl = sizeof tv;
  getsockopt(d, SOL_SOCKET, SO_RCVTIMEO, &tv, &tl);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 500000);
  st(value, 0);
  st(len_at, 4);
  EXPECT_EQ(call("getsockopt", {s, kSolSocket, 0x1006, value, len_at}), 0u);
  EXPECT_EQ(ld(value), 2500u);
  EXPECT_EQ(ld(len_at), 4u);

  const u32 tcp = sock(1);
  st(value, 1 | 5 << 16);  // on, 5 seconds
  EXPECT_EQ(call("setsockopt", {tcp, kSolSocket, 0x80, value, 4}), 0u);
  linger l{};
  socklen_t ll = sizeof l;
  getsockopt(int(tcp), SOL_SOCKET, SO_LINGER, &l, &ll);
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 5);

  EXPECT_EQ(call("setsockopt", {s, kSolSocket, 0xFFFFFFFB, value, 4}), 0u) << "exclusive address use";

  st(value, 1);
  EXPECT_EQ(call("setsockopt", {s, kSolSocket, 4, value, 4}), 0u);
  int v = 0;
  socklen_t vl = sizeof v;
  getsockopt(d, SOL_SOCKET, SO_REUSEADDR, &v, &vl);
  EXPECT_EQ(v, 1);
  getsockopt(d, SOL_SOCKET, SO_REUSEPORT, &v, &vl);
  EXPECT_EQ(v, 1);

  // Null value: 10014 with a length, the integer 0 without.
  EXPECT_EQ(call("setsockopt", {s, kSolSocket, 0x20, 0, 4}), kError);
  EXPECT_EQ(error(), 10014u);
  st(value, 1);
  EXPECT_EQ(call("setsockopt", {s, kSolSocket, 0x20, value, 4}), 0u);
  EXPECT_EQ(call("setsockopt", {s, kSolSocket, 0x20, 0, 0}), 0u);
  getsockopt(d, SOL_SOCKET, SO_BROADCAST, &v, &vl);
  EXPECT_EQ(v, 0);
  // One to three bytes give the first byte.
  st(value, 0x0101);
  EXPECT_EQ(call("setsockopt", {s, kSolSocket, 0x20, value, 1}), 0u);
  getsockopt(d, SOL_SOCKET, SO_BROADCAST, &v, &vl);
  EXPECT_EQ(v, 1);

  st(value, 7);
  EXPECT_EQ(call("setsockopt", {s, 0, 10, value, 4}), 0u) << "multicast TTL as one byte";
  unsigned char ttl = 0;
  socklen_t ttl_len = 1;
  getsockopt(d, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &ttl_len);
  EXPECT_EQ(ttl, 7);

  st(value, 1);
  EXPECT_EQ(call("setsockopt", {tcp, 6, 1, value, 4}), 0u);
  getsockopt(int(tcp), IPPROTO_TCP, TCP_NODELAY, &v, &vl);
  EXPECT_EQ(v, 1);

  EXPECT_EQ(call("setsockopt", {s, 17, 1, value, 4}), kError) << "a level Linux reads otherwise";
  EXPECT_EQ(error(), 10042u);
  st(len_at, 4);
  EXPECT_EQ(call("getsockopt", {s, kSolSocket, 0x1234, value, len_at}), kError);
  EXPECT_EQ(error(), 10042u);
  st(len_at, 3);
  EXPECT_EQ(call("getsockopt", {s, kSolSocket, 0x1001, value, len_at}), kError);
  EXPECT_EQ(error(), 10014u);

  st(len_at, 4);
  EXPECT_EQ(call("getsockopt", {s, kSolSocket, 0x1008, value, len_at}), 0u);
  EXPECT_EQ(ld(value), 2u) << "SO_TYPE of a datagram socket";
}

TEST_F(Winsock, IoctlAndNonBlockingReceive) {
  const u32 s = bound(2);
  const u32 arg = alloc(4);
  EXPECT_EQ(call("ioctlsocket", {s, 0x12345678, arg}), kError);
  EXPECT_EQ(error(), 10022u);
  st(arg, 1);
  EXPECT_EQ(call("ioctlsocket", {s, 0x8004667E, arg}), 0u);
  EXPECT_EQ(call("recv", {s, alloc(16), 16, 0}), kError);
  EXPECT_EQ(error(), 10035u);

  const int peer = host_socket(SOCK_DGRAM, ip4(127, 0, 0, 1), 0);
  const sockaddr_in to = sockaddr_of(ip4(127, 0, 0, 1), sock_port(s));
  ASSERT_EQ(sendto(peer, "abcde", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 5);
  ASSERT_EQ(sendto(peer, "xy", 2, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 2);
  pollfd p{int(s), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(call("ioctlsocket", {s, 0x4004667F, arg}), 0u);
  EXPECT_EQ(ld(arg), 5u) << "the first waiting datagram";

  // recvfrom with a source writes it, with a length below 16 leaves both alone.
  const u32 buf = alloc(16), from = alloc(16), len_at = alloc(4);
  st(len_at, 16);
  EXPECT_EQ(call("recvfrom", {s, buf, 16, 0, from, len_at}), 5u);
  EXPECT_EQ(port_at(from), port_of(peer));
  EXPECT_EQ(ld(len_at), 16u);
  st(arg, 0);
  EXPECT_EQ(call("ioctlsocket", {s, 0x8004667E, arg}), 0u);
  std::memset(qelt::host::guest(from), 0xEE, 16);
  st(len_at, 12);
  EXPECT_EQ(call("recvfrom", {s, buf, 16, 0, from, len_at}), 2u);
  EXPECT_EQ(ld(len_at), 12u);
  EXPECT_EQ(read(from, 16), std::string(16, '\xEE'));
  close(peer);
}

TEST_F(Winsock, Select) {
  const u32 timeout = alloc(8);
  EXPECT_EQ(call("select", {0, 0, 0, 0, timeout}), kError);
  EXPECT_EQ(error(), 10022u);

  const u32 set = alloc(4 + 4 * 70);
  const u32 closed = sock(2);
  EXPECT_EQ(call("closesocket", {closed}), 0u);
  st(set, 1);
  st(set + 4, closed);
  EXPECT_EQ(call("select", {0, set, 0, 0, timeout}), kError);
  EXPECT_EQ(error(), 10038u);

  // 70 entries: only the first 64 are polled and rewritten. Entries 0, 63 and 64 to 69 are readable.
  const u32 ready = bound(2);
  const u32 quiet = bound(2);
  const int peer = host_socket(SOCK_DGRAM, ip4(127, 0, 0, 1), 0);
  const sockaddr_in to = sockaddr_of(ip4(127, 0, 0, 1), sock_port(ready));
  ASSERT_EQ(sendto(peer, "a", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
  pollfd p{int(ready), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  st(set, 70);
  for (u32 i = 0; i < 70; i++) st(set + 4 + 4 * i, i == 0 || i >= 63 ? ready : quiet);
  const u32 empty = alloc(4);
  st(timeout, 0);
  st(timeout + 4, 0);
  EXPECT_EQ(call("select", {0, set, 0, empty, timeout}), 2u);
  EXPECT_EQ(ld(set), 2u);
  EXPECT_EQ(ld(set + 4), ready);
  EXPECT_EQ(ld(set + 8), ready);
  EXPECT_EQ(ld(set + 12), quiet) << "entries past the new count stay as they were";
  EXPECT_EQ(ld(empty), 0u);
  EXPECT_EQ(call("__WSAFDIsSet", {ready, set}), 1u);
  EXPECT_EQ(call("__WSAFDIsSet", {quiet, set}), 0u);

  // The write set of a datagram socket.
  st(set, 1);
  st(set + 4, quiet);
  EXPECT_EQ(call("select", {0, 0, set, 0, timeout}), 1u);
  EXPECT_EQ(call("__WSAFDIsSet", {quiet, set}), 1u);
  close(peer);
}

}  // namespace
}  // namespace ws_test
