// Socket event notification through the stubs: the watcher sets guest events for loopback sockets, each
// event once until the guest re-arms it. Waits go through WaitForSingleObject with a bound; that an event is
// not set again is shown after a witness socket's event proved a later pass of the watcher.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tests/host/net/ws_fixture.h"

namespace ws_test {
namespace {

constexpr u32 kError = 0xFFFFFFFF;
constexpr u32 kTimeout = 258;
constexpr u32 kRead = 1, kWrite = 2, kAccept = 8, kConnect = 16, kClose = 32;

class WsEvents : public WsTest {
 protected:
  u32 event() { return k32("CreateEventA", {0, 1, 0, 0}); }
  // Whether the event is set within 5 s (or at once with 0).
  bool set_within(u32 ev, u32 ms = 5000) { return k32("WaitForSingleObject", {ev, ms}) == 0; }

  struct Network {
    u32 events;
    u32 errors[10];
  };
  Network enumerate(u32 s, u32 ev) {
    const u32 out = alloc(44);
    std::memset(qelt::host::guest(out), 0xEE, 44);
    EXPECT_EQ(call("WSAEnumNetworkEvents", {s, ev, out}), 0u) << error();
    Network n;
    std::memcpy(&n, qelt::host::guest(out), 44);
    return n;
  }

  // Returns once the watcher has made a pass that began after this call.
  void watcher_pass() {
    if (!witness_) {
      witness_ = bound(2);
      witness_event_ = event();
    }
    ASSERT_EQ(call("WSAEventSelect", {witness_, witness_event_, kWrite}), 0u);
    ASSERT_TRUE(set_within(witness_event_));
    EXPECT_EQ(enumerate(witness_, witness_event_).events, kWrite);
  }

  // A datagram from a loopback peer to guest socket s, waiting at s when this returns.
  void datagram_to(u32 s, const std::string& bytes) {
    if (peer_ < 0) peer_ = host_socket(SOCK_DGRAM, ip4(127, 0, 0, 1), 0);
    const sockaddr_in to = sockaddr_of(ip4(127, 0, 0, 1), sock_port(s));
    ASSERT_EQ(sendto(peer_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              ssize_t(bytes.size()));
    pollfd p{int(s), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }

  ~WsEvents() override {
    if (peer_ >= 0) close(peer_);
  }

  u32 witness_ = 0, witness_event_ = 0;
  int peer_ = -1;
};

bool non_blocking(u32 s) { return fcntl(int(s), F_GETFL) & O_NONBLOCK; }

TEST_F(WsEvents, ReadOnceUntilReceive) {
  const u32 s = bound(2);
  const u32 ev = event();
  EXPECT_EQ(call("WSAEventSelect", {s, ev, kRead}), 0u);
  EXPECT_TRUE(non_blocking(s));
  EXPECT_FALSE(set_within(ev, 0));
  datagram_to(s, "one");
  ASSERT_TRUE(set_within(ev));
  Network n = enumerate(s, ev);
  EXPECT_EQ(n.events, kRead);
  for (u32 e : n.errors) EXPECT_EQ(e, 0u);
  EXPECT_FALSE(set_within(ev, 0)) << "reset by WSAEnumNetworkEvents";

  datagram_to(s, "two");
  watcher_pass();
  EXPECT_FALSE(set_within(ev, 0)) << "not set again before a receive";
  EXPECT_EQ(enumerate(s, 0).events, 0u);

  EXPECT_EQ(call("recv", {s, alloc(8), 8, 0}), 3u);
  ASSERT_TRUE(set_within(ev)) << "the second datagram, after the receive re-armed it";
  EXPECT_EQ(enumerate(s, ev).events, kRead);
  EXPECT_EQ(call("recv", {s, alloc(8), 8, 0}), 3u);
  watcher_pass();
  EXPECT_FALSE(set_within(ev, 0)) << "nothing waiting";
}

TEST_F(WsEvents, WriteAtOnceAndClose) {
  const u32 listener = bound(1);
  EXPECT_EQ(call("listen", {listener, 1}), 0u);
  const u32 client = sock(1);
  EXPECT_EQ(call("connect", {client, address(ip4(127, 0, 0, 1), sock_port(listener)), 16}), 0u);
  const u32 server = call("accept", {listener, 0, 0});
  ASSERT_NE(server, kError);

  const u32 ev = event();
  EXPECT_EQ(call("WSAEventSelect", {client, ev, kRead | kWrite | kClose}), 0u);
  ASSERT_TRUE(set_within(ev));
  EXPECT_EQ(enumerate(client, ev).events, kWrite) << "a writable socket at once";

  EXPECT_EQ(call("closesocket", {server}), 0u);
  ASSERT_TRUE(set_within(ev));
  const Network n = enumerate(client, ev);
  EXPECT_EQ(n.events, kClose);
  EXPECT_EQ(n.errors[5], 0u);
  watcher_pass();
  EXPECT_FALSE(set_within(ev, 0)) << "FD_CLOSE once";
}

TEST_F(WsEvents, RefusedConnect) {
  const int closed = host_socket(SOCK_STREAM, ip4(127, 0, 0, 1), 0);
  const uint16_t port = port_of(closed);
  close(closed);
  const u32 s = bound(1);
  const u32 ev = event();
  EXPECT_EQ(call("WSAEventSelect", {s, ev, kConnect}), 0u);
  EXPECT_EQ(call("connect", {s, address(ip4(127, 0, 0, 1), port), 16}), kError);
  EXPECT_EQ(error(), 10035u);
  ASSERT_TRUE(set_within(ev));
  const Network n = enumerate(s, ev);
  EXPECT_EQ(n.events, kConnect);
  EXPECT_EQ(n.errors[4], 10061u);
}

// Registered before the connect: the watcher has seen the unconnected socket as writable and hung up, which
// must not end the attempt that follows. A listener with backlog 0 that holds one connection keeps it going.
TEST_F(WsEvents, ConnectInProgressIsNotReported) {
  const u32 listener = bound(1);
  EXPECT_EQ(call("listen", {listener, 0}), 0u);
  const u32 first = sock(1);
  EXPECT_EQ(call("connect", {first, address(ip4(127, 0, 0, 1), sock_port(listener)), 16}), 0u);
  const u32 s = bound(1);
  const u32 ev = event();
  EXPECT_EQ(call("WSAEventSelect", {s, ev, kConnect}), 0u);
  watcher_pass();
  EXPECT_EQ(call("connect", {s, address(ip4(127, 0, 0, 1), sock_port(listener)), 16}), kError);
  EXPECT_EQ(error(), 10035u);
  for (int i = 0; i < 20; i++) watcher_pass();
  EXPECT_FALSE(set_within(ev, 0));
  EXPECT_EQ(enumerate(s, 0).events, 0u);
}

TEST_F(WsEvents, AcceptReArmedByAccept) {
  const u32 listener = bound(1);
  EXPECT_EQ(call("listen", {listener, 4}), 0u);
  const u32 ev = event();
  EXPECT_EQ(call("WSAEventSelect", {listener, ev, kAccept}), 0u);
  const u32 a = sock(1), b = sock(1);
  for (u32 c : {a, b}) EXPECT_EQ(call("connect", {c, address(ip4(127, 0, 0, 1), sock_port(listener)), 16}), 0u);
  ASSERT_TRUE(set_within(ev));
  EXPECT_EQ(enumerate(listener, ev).events, kAccept);
  watcher_pass();
  EXPECT_FALSE(set_within(ev, 0)) << "the second connection waits for the accept";
  const u32 first = call("accept", {listener, 0, 0});
  ASSERT_NE(first, kError);
  ASSERT_TRUE(set_within(ev));
  EXPECT_EQ(enumerate(listener, ev).events, kAccept);
  const u32 second = call("accept", {listener, 0, 0});
  ASSERT_NE(second, kError);
  for (u32 s : {first, second}) EXPECT_EQ(call("closesocket", {s}), 0u);
}

TEST_F(WsEvents, EmptyDatagramReportsClose) {
  const u32 s = bound(2);
  const u32 ev = event();
  EXPECT_EQ(call("WSAEventSelect", {s, ev, kRead | kClose}), 0u);
  datagram_to(s, "");
  ASSERT_TRUE(set_within(ev));
  EXPECT_EQ(enumerate(s, ev).events, kClose);
}

TEST_F(WsEvents, RegistrationsAndHandles) {
  const u32 s = bound(2);
  const u32 ev = event();

  // Bits 0 remove the registration; the socket stays non-blocking.
  EXPECT_EQ(call("WSAEventSelect", {s, ev, kRead}), 0u);
  EXPECT_EQ(call("WSAEventSelect", {s, 0, 0}), 0u);
  EXPECT_TRUE(non_blocking(s));
  datagram_to(s, "x");
  watcher_pass();
  EXPECT_FALSE(set_within(ev, 0));

  // Not an event: error 6 and the socket left as it was.
  const u32 blocking = bound(2);
  const u32 mutex = k32("CreateMutexA", {0, 0, 0});
  for (u32 h : {mutex, 0x7777u}) {
    EXPECT_EQ(call("WSAEventSelect", {blocking, h, kRead}), kError);
    EXPECT_EQ(error(), 6u);
  }
  EXPECT_FALSE(non_blocking(blocking));
  EXPECT_EQ(call("WSAEventSelect", {0x7777, ev, kRead}), kError);
  EXPECT_EQ(error(), 10038u);

  // No registration: 44 zero bytes, and the handle's object is reset.
  EXPECT_EQ(k32("SetEvent", {ev}), 1u);
  const Network n = enumerate(blocking, ev);
  EXPECT_EQ(n.events, 0u);
  for (u32 e : n.errors) EXPECT_EQ(e, 0u);
  EXPECT_FALSE(set_within(ev, 0));
  EXPECT_EQ(call("WSAEnumNetworkEvents", {blocking, ev, 0}), kError);
  EXPECT_EQ(error(), 10014u);

  EXPECT_EQ(call("WSACloseEvent", {ev}), 1u);
  g.set_last_error(0);
  EXPECT_EQ(call("WSACloseEvent", {ev}), 0u);
  EXPECT_EQ(error(), 6u);
}

TEST_F(WsEvents, ClosedSocketIsForgotten) {
  const u32 s = bound(2);
  const u32 ev = event();
  EXPECT_EQ(call("WSAEventSelect", {s, ev, kRead}), 0u);
  EXPECT_EQ(call("closesocket", {s}), 0u);
  // A new socket with the same descriptor has no registration.
  const u32 again = bound(2);
  datagram_to(again, "x");
  watcher_pass();
  EXPECT_FALSE(set_within(ev, 0));
  EXPECT_EQ(enumerate(again, 0).events, 0u);
}

}  // namespace
}  // namespace ws_test
