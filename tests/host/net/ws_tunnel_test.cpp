// The tunnels against a real WebSocket server on 127.0.0.1: the upgrade request, the byte stream in both
// directions, the ends (close, refused upgrade, a guest that goes away, peers that misbehave, bounds) and wss.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/net/net_config.h"
#include "host/net/online_service.h"
#include "host/net/ws_tunnel.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/fixtures/test_ca.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/net/ws_peer.h"

using namespace qelt::host;
using namespace std::chrono_literals;

namespace {

// The tests append the status and ", " to this and mostly compare only the start of the line with
// rfind(..., 0), which leaves the wording of the reason free.
const std::string kFailed = "[online] websocket 127.0.0.1 failed: HTTP ";

// Replaces the whole configuration, so nothing set by an earlier test stays behind. The host is
// derived from the same URL to keep the two in step.
void use_address(const std::string& url) {
  NetConfig c;
  c.online_url = url;
  c.online_host = online_host_of(url);
  c.online_key = "0123456789abcdef0123456789abcdef0123456789abcdef";
  set_net_config(c);
}

// Needs a constructed peer, since the URL carries its port. The path /socket comes back in the
// targets that the tests compare.
void use_peer(const WsPeer& peer, const char* scheme = "ws", const char* host = "127.0.0.1") {
  use_address(std::string(scheme) + "://" + host + ":" + std::to_string(peer.port()) + "/socket");
}

// A guest TCP socket as socket() makes it.
int guest_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Reads from d until end-of-stream or until want bytes arrived; every wait is bounded (10 s).
struct Read {
  std::string bytes;
  // Set only by an orderly end-of-stream. False after a read without a limit means that the wait
  // ran out or recv failed.
  bool eof = false;
};
// May return more than want bytes, because each recv takes whatever is there, up to 64 KiB.
// Without want it reads until the stream ends.
Read read_from(int d, size_t want = SIZE_MAX) {
  Read r;
  char buf[65536];
  while (r.bytes.size() < want) {
    pollfd p{d, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) break;
    // MSG_DONTWAIT keeps a blocking socket from hanging here if there is nothing to read after
    // all; EAGAIN then goes back to the bounded poll.
    const ssize_t n = recv(d, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) {
      r.eof = true;
      break;
    }
    if (n < 0) {
      if (errno == EAGAIN) continue;
      break;
    }
    r.bytes.append(buf, size_t(n));
  }
  return r;
}

// A peer's behaviour, the messages it sends after the upgrade and the raw bytes after them.
WsPeer::Options behaviour(WsPeer::Mode mode, std::vector<WsPeer::Message> send = {}, std::string raw = {}) {
  WsPeer::Options o;
  o.mode = mode;
  o.send = std::move(send);
  o.raw = std::move(raw);
  return o;
}

// The same over TLS with a certificate and its key.
WsPeer::Options over_tls(WsPeer::Options o, const std::string& cert, const std::string& key) {
  o.cert_file = cert;
  o.key_file = key;
  return o;
}

// g_tunnel_limits is shared by the whole process. It is reset on both sides of each test, so that
// a shortened limit cannot reach the next one; tests that change it do so before tunnel_connect.
class Tunnel : public testing::Test {
 protected:
  void SetUp() override { g_tunnel_limits = plat::WsLimits{}; }
  void TearDown() override { g_tunnel_limits = plat::WsLimits{}; }
};

TEST_F(Tunnel, CarriesTheGuestStream) {
  WsPeer peer(behaviour(WsPeer::Mode::serve, {{.text = true, .bytes = "abc"}}));
  use_peer(peer);
  const int d = guest_socket();
  // Made non-blocking before the connect, because the test checks that this flag and close-on-exec
  // are both still there on d afterwards.
  fcntl(d, F_SETFL, fcntl(d, F_GETFL) | O_NONBLOCK);
  // A failing ASSERT inside the lambda leaves only the lambda; the checks after it still run.
  const auto lines = stderr_lines([&] {
    ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
    EXPECT_NE(fcntl(d, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(d, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(read_from(d, 3).bytes, "abc");
    EXPECT_TRUE(tunnel_send(d, "0123456789", 10));
    EXPECT_TRUE(tunnel_send(d, "abcdefghij", 10));
    // Each tunnel_send must arrive as one binary message, in order and not merged: two sends of 10
    // bytes make two messages. In the other direction the peer's text message reaches the guest as
    // plain bytes.
    const auto seen = peer.wait([](const WsPeer::Seen& s) { return s.messages.size() == 2; });
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_FALSE(seen.messages[0].text);
    EXPECT_EQ(seen.messages[0].bytes, "0123456789");
    EXPECT_EQ(seen.messages[1].bytes, "abcdefghij");
    EXPECT_EQ(seen.target, "/socket?svc=lsg");
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& f : seen.fields)
      if (f.first == "X-Qelt-Key" || f.first == "User-Agent") ours.push_back(f);
    // Comparing the whole list also fixes the order of the two fields and that neither is sent
    // twice.
    const decltype(ours) expected = {{"X-Qelt-Key", online_key()}, {"User-Agent", "QeltNative/1"}};
    EXPECT_EQ(ours, expected);
    bool host_field = false;
    for (const auto& f : seen.fields)
      host_field |= f.first == "Host" && f.second == "127.0.0.1:" + std::to_string(peer.port());
    EXPECT_TRUE(host_field);
    tunnel_close(d);
    EXPECT_EQ(peer.wait([](const WsPeer::Seen& s) { return s.close_code >= 0; }).close_code, 1000);
    // tunnel_close drops the entry, so a later send finds no tunnel and returns false. The
    // descriptor itself is still the caller's to close.
    EXPECT_FALSE(tunnel_send(d, "x", 1));
  });
  // lines[0] is evaluated only when the check fails, and then there is at least one line.
  EXPECT_TRUE(lines.empty()) << lines[0];
  close(d);
}

TEST_F(Tunnel, AuthenticationQueryAndPlainAddresses) {
  WsPeer peer(behaviour(WsPeer::Mode::serve));
  use_peer(peer);
  const int d = guest_socket();
  ASSERT_EQ(tunnel_connect(d, kAuthAddress), VirtualConnect::connected);
  EXPECT_EQ(peer.wait([](const WsPeer::Seen& s) { return !s.target.empty(); }).target, "/socket?svc=auth");
  tunnel_close(d);
  close(d);
  EXPECT_EQ(tunnel_connect(d, 0x7F000001), VirtualConnect::not_virtual);
  EXPECT_FALSE(tunnel_send(d, "x", 1));
}

TEST_F(Tunnel, RefusedUpgrade) {
  WsPeer peer(behaviour(WsPeer::Mode::refuse));
  use_peer(peer);
  const int d = guest_socket();
  Read r;
  const auto lines = stderr_lines([&] {
    // The guest is told it is connected even though the server refuses the upgrade. The refusal
    // reaches it as end-of-stream without bytes, and the 403 only shows in the log line.
    ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
    r = read_from(d);
  });
  EXPECT_TRUE(r.eof);
  EXPECT_EQ(r.bytes, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(kFailed + "403, ", 0), 0u) << lines[0];
  EXPECT_TRUE(tunnel_send(d, "late", 4));  // the entry stays until closesocket
  tunnel_close(d);
  close(d);
}

TEST_F(Tunnel, GuestEndClosedWhileDataArrives) {
  WsPeer::Options options = behaviour(WsPeer::Mode::serve);
  // 64 messages of 64 KiB make 4 MiB, far more than the guest reads, so data is still on its way
  // when the guest's end closes.
  for (int i = 0; i < 64; i++) options.send.push_back({.text = false, .bytes = std::string(65536, char('a' + i % 26))});
  WsPeer peer(options);
  use_peer(peer);
  const int d = guest_socket();
  const auto lines = stderr_lines([&] {
    ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
    EXPECT_EQ(read_from(d, 1000).bytes.substr(0, 3), "aaa");
    // The descriptor is closed before tunnel_close on purpose: the tunnel has to notice the lost
    // guest by itself and send 1001 (going away), where tunnel_close would give 1000.
    close(d);
    EXPECT_EQ(peer.wait([](const WsPeer::Seen& s) { return s.close_code >= 0; }).close_code, 1001);
    tunnel_close(d);
  });
  EXPECT_TRUE(lines.empty()) << lines[0];
}

// A quiet peer that answers the keep-alive pings outlives the idle bound several times over.
TEST_F(Tunnel, KeepAlivePingsHoldAQuietConnection) {
  g_tunnel_limits.idle = 200ms;
  WsPeer peer(behaviour(WsPeer::Mode::serve, {{.text = true, .bytes = "go"}}));
  use_peer(peer);
  const int d = guest_socket();
  const auto lines = stderr_lines([&] {
    ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
    // Waiting for "go" makes sure the upgrade is over before the quiet time starts.
    ASSERT_EQ(read_from(d, 2).bytes, "go");
    pollfd p{d, POLLIN, 0};
    // 800 ms is four times the idle bound of 200 ms. An ended tunnel would make d readable, so a
    // result of 0 shows that it is still open.
    EXPECT_EQ(poll(&p, 1, 800), 0);  // neither bytes nor end-of-stream
    EXPECT_TRUE(tunnel_send(d, "late", 4));
    const auto seen = peer.wait([](const WsPeer::Seen& s) { return !s.messages.empty(); });
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_EQ(seen.messages[0].bytes, "late");
    tunnel_close(d);
    EXPECT_EQ(peer.wait([](const WsPeer::Seen& s) { return s.close_code >= 0; }).close_code, 1000);
  });
  EXPECT_TRUE(lines.empty()) << lines[0];
  close(d);
}

TEST_F(Tunnel, SecondTunnelEndsTheFirst) {
  WsPeer peer(behaviour(WsPeer::Mode::serve, {{.text = true, .bytes = "go"}}));
  use_peer(peer);
  const int d = guest_socket();
  ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
  ASSERT_EQ(read_from(d, 2).bytes, "go");
  ASSERT_EQ(tunnel_connect(d, kAuthAddress), VirtualConnect::connected);
  // The second connection is still open in this snapshot, so the 1000 in it comes from the first
  // tunnel.
  const auto seen = peer.wait([](const WsPeer::Seen& s) { return s.connections == 2; });
  EXPECT_EQ(seen.close_code, 1000);
  EXPECT_EQ(seen.connections, 2);
  tunnel_close(d);
  close(d);
}

TEST_F(Tunnel, RefusedAddressOpensNothing) {
  WsPeer peer(behaviour(WsPeer::Mode::serve));
  const std::string url = "ws://0.0.0.0:" + std::to_string(peer.port()) + "/socket";
  const auto lines = stderr_lines([&] {
    set_net_config(make_net_config({[&](const char* name) -> const char* {
                                      return std::string(name) == "QELT_ONLINE_URL" ? url.c_str() : nullptr;
                                    },
                                    [](const std::string&) { return std::string(); }}));
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[online] online address refused (ws:// to a host that is not loopback); online play off");
  EXPECT_EQ(online_url(), nullptr);
  const int d = guest_socket();
  // With online play off even the lobby address is not virtual.
  EXPECT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::not_virtual);
  EXPECT_EQ(peer.seen().connections, 0);
  close(d);
}

// Peers that misbehave: one line, the bytes that came before, then end-of-stream.
TEST_F(Tunnel, BadPeers) {
  struct Case {
    const char* name;
    WsPeer::Options options;
    plat::WsLimits limits;
    // The HTTP status in the log line: 0 when no answer to the upgrade came, 101 when the failure
    // came after it.
    std::string status;
    std::string before;
  };
  // The open bound ends the peer that never answers, the idle bound the one that falls silent
  // after the upgrade, and 1000 bytes is below the 2000-byte message. All end well within the 10 s
  // wait of read_from.
  plat::WsLimits shrunk;
  shrunk.open = 300ms;
  shrunk.idle = 400ms;
  shrunk.max_message = 1000;
  // In the raw bytes 0x82 is a final binary frame and 0x64 its length of 100; 0x83 carries the
  // reserved opcode 3. That string is given its length of 2 because its second byte is zero and
  // would otherwise end it.
  const Case cases[] = {
      {"silent after accept", behaviour(WsPeer::Mode::silent_accept), shrunk, "0", ""},
      {"silent after upgrade", behaviour(WsPeer::Mode::silent_upgrade), shrunk, "101", ""},
      // A binary frame header announcing 100 bytes, then 3 of them: pieces go on as they come.
      {"closed mid-frame", behaviour(WsPeer::Mode::raw, {{.text = true, .bytes = "hello"}}, "\x82\x64xyz"),
       shrunk, "101", "helloxyz"},
      {"invalid opcode", behaviour(WsPeer::Mode::raw, {{.text = false, .bytes = "ok"}}, std::string("\x83\x00", 2)),
       shrunk, "101", "ok"},
      {"message over the limit", behaviour(WsPeer::Mode::serve, {{.text = false, .bytes = std::string(2000, 'm')}}),
       shrunk, "101", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_tunnel_limits = c.limits;
    WsPeer peer(c.options);
    use_peer(peer);
    const int d = guest_socket();
    Read r;
    const auto lines = stderr_lines([&] {
      ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
      r = read_from(d);
    });
    EXPECT_TRUE(r.eof);
    EXPECT_EQ(r.bytes, c.before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kFailed + c.status + ", ", 0), 0u) << lines[0];
    tunnel_close(d);
    close(d);
  }
}

TEST_F(Tunnel, PeerThatStopsReading) {
  g_tunnel_limits.max_unsent = 256 * 1024;
  WsPeer peer(behaviour(WsPeer::Mode::silent_upgrade, {{.text = true, .bytes = "go"}}));
  use_peer(peer);
  const int d = guest_socket();
  Read r;
  const auto lines = stderr_lines([&] {
    ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
    ASSERT_EQ(read_from(d, 2).bytes, "go");
    const std::string chunk(65536, 's');
    // At most 4096 chunks of 64 KiB, 256 MiB in all, since the socket buffers take an unknown
    // amount before unsent bytes pile up to the 256 KiB limit.
    for (int i = 0; i < 4096; i++) {
      EXPECT_TRUE(tunnel_send(d, chunk.data(), chunk.size()));
      pollfd p{d, POLLIN, 0};
      // Every 16th chunk, once per MiB, the poll waits 10 ms to give the tunnel time to act. The
      // peer sends nothing more, so a readable d means that the stream has ended.
      if (poll(&p, 1, i % 16 == 15 ? 10 : 0) == 1) break;
    }
    r = read_from(d);
  });
  EXPECT_TRUE(r.eof);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], kFailed + "101, too many unsent bytes");
  tunnel_close(d);
  close(d);
}

TEST_F(Tunnel, SecureAddresses) {
  Certificates certs;
  ASSERT_TRUE(certs.made);
  // OpenSSL takes its trusted roots from this file, so it must be set before the first wss
  // connect. It is unset at the end to keep the test CA out of later tests.
  setenv("SSL_CERT_FILE", (certs.dir / "ca.pem").c_str(), 1);
  // The certificate has to match both as an IP address and as a host name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    WsPeer peer(over_tls(behaviour(WsPeer::Mode::serve, {{.text = true, .bytes = "abc"}}), certs.dir / "srv.pem",
                         certs.dir / "srv.key"));
    use_peer(peer, "wss", host);
    const int d = guest_socket();
    const auto lines = stderr_lines([&] {
      ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
      EXPECT_EQ(read_from(d, 3).bytes, "abc");
      tunnel_send(d, "hi", 2);
      EXPECT_EQ(peer.wait([](const WsPeer::Seen& s) { return !s.messages.empty(); }).messages.size(), 1u);
      tunnel_close(d);
      EXPECT_EQ(peer.wait([](const WsPeer::Seen& s) { return s.close_code >= 0; }).close_code, 1000);
    });
    EXPECT_TRUE(lines.empty()) << lines[0];
    close(d);
  }

  WsPeer untrusted(over_tls(behaviour(WsPeer::Mode::serve), certs.dir / "self.pem", certs.dir / "self.key"));
  use_peer(untrusted, "wss");
  const int d = guest_socket();
  Read r;
  const auto lines = stderr_lines([&] {
    ASSERT_EQ(tunnel_connect(d, kLobbyAddress), VirtualConnect::connected);
    // Sent without waiting for the handshake: bytes handed over this early must not reach a server
    // whose certificate fails.
    tunnel_send(d, "secret", 6);
    r = read_from(d);
  });
  EXPECT_TRUE(r.eof);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(kFailed + "0, ", 0), 0u) << lines[0];
  // No target and no messages: the connection ended before the upgrade request, which is also why
  // the status is 0.
  EXPECT_EQ(untrusted.seen().target, "");
  EXPECT_TRUE(untrusted.seen().messages.empty());
  tunnel_close(d);
  close(d);
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
