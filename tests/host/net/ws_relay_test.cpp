// The UDP relay client: its policy as tables over a relay built with an address and an injected clock, then
// the process's relay against a UDP double of the online host on 127.0.0.N, and four threads on one socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/net/net_config.h"
#include "host/net/ws_relay.h"
#include "tests/host/net/udp_double.h"

using namespace qelt::host;

namespace {

// An IPv4 address in network byte order.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return htonl(uint32_t(a) << 24 | b << 16 | c << 8 | d); }

const uint32_t kHost = ip(203, 0, 113, 9);  // the relay host of the tables; no traffic goes anywhere
const uint32_t kPeer = ip(100, 64, 0, 1);
// Only a key for the relay's per-socket records in the policy tests, which never use it as a real
// descriptor.
constexpr int kSock = 7;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 4 + 2 bytes of a mapped address and port, as a reply carries them.
Relay::Mapping mapping(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t p0, uint8_t p1) {
  return {a, b, c, d, p0, p1};
}
const Relay::Mapping kMapped = mapping(100, 70, 1, 2, 0x9C, 0x40);
// Differs from kMapped in the last port byte alone, so the two count as different only if the port
// is compared too.
const Relay::Mapping kOtherMapped = mapping(100, 70, 1, 2, 0x9C, 0x41);

// A NAT-traversal reply of the kind with the mapping, padded to size.
Bytes reply(uint8_t kind, const Relay::Mapping& m, size_t size = 9) {
  // The mapping sits at offsets 3 to 8, after the kind and two filler bytes, so 9 bytes is the
  // shortest whole reply. A size of 8 cuts off the mapping's last byte, and larger sizes are
  // padded with 0xEE.
  Bytes b = {kind, 0xAA, 0xBB, m[0], m[1], m[2], m[3], m[4], m[5]};
  b.resize(size, 0xEE);
  return b;
}

// An "RD" header for the peer.
Bytes rd(uint32_t addr, uint16_t port) {
  // The header is 8 bytes: two letters, four address bytes and the port with its low byte first.
  // For kPeer and port 0x1234 that is 'R' 'D' 64 40 00 01 34 12 in hex.
  Bytes b = text("RD");
  Relay::put(b, addr, port);
  return b;
}

// The datagram, its source and port as the game sees them after the relay.
Received receive(Relay& r, const Bytes& datagram, uint32_t addr, uint16_t port, int d = kSock) {
  Received got{datagram, addr, port};
  // on_recv edits the buffer, address and port in place and returns the new length, so the resize
  // cuts off what is left over after unwrapping.
  got.bytes.resize(r.on_recv(d, got.bytes.data(), datagram.size(), got.addr, got.port));
  return got;
}

// Tells whether wrap chose the relay for this destination. The payload is len bytes of 0x5A, which
// the frame checks expect after the header.
bool relayed(Relay& r, uint32_t addr, uint16_t port, size_t len = 4, Bytes* frame = nullptr, int d = kSock) {
  const Bytes payload(len, 0x5A);
  Bytes out;
  const bool via = r.wrap(d, addr, port, payload.data(), payload.size(), out);
  if (frame) *frame = out;
  return via;
}

// The time is passed in as now, in nanoseconds, so the tests step through the hello window without
// sleeping.
bool hello_at(Relay& r, uint64_t now, Bytes* frame = nullptr, int d = kSock) {
  std::array<uint8_t, Relay::kHelloSize> out{};
  const bool due = r.hello(d, now, out);
  if (frame) *frame = Bytes(out.begin(), out.end());
  return due;
}

// A relay whose socket has learnt kMapped as its primary mapping (and the secondary, when given).
void learn(Relay& r, const Relay::Mapping* secondary = nullptr) {
  // The source port decides the slot: a 0x15 reply from 3074 sets the primary mapping, one from
  // 3075 the secondary.
  receive(r, reply(0x15, kMapped), kHost, 3074);
  if (secondary) receive(r, reply(0x15, *secondary), kHost, 3075);
}

// Only a whole-word match of "off" or "on" counts, in any letter case. Everything else means
// automatic, including text with a stray space, as nothing is trimmed.
TEST(RelayPolicy, ModeOfText) {
  const std::pair<const char*, int> cases[] = {
      {"OFF", 0}, {"off", 0}, {"oFf", 0}, {"On", 2},    {"on", 2},   {"ON", 2},
      {"auto", 1}, {"", 1},   {"of", 1},  {" on", 1}, {"off ", 1}, {"1", 1},
  };
  for (const auto& [t, mode] : cases) EXPECT_EQ(Relay::mode_of(t), mode) << '"' << t << '"';
}

// The environment wins over the setting whenever the variable exists, even when it is empty:
// QELT_RELAY="" with Relay=off gives automatic mode, not off.
TEST(RelayPolicy, ModeTextFromEnvironmentOrSetting) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    Vars env, settings;
    int mode;
  };
  const Case cases[] = {
      {{}, {}, 1},
      {{}, {{"Relay", "Off"}}, 0},
      {{}, {{"Relay", "on"}}, 2},
      {{{"QELT_RELAY", ""}}, {{"Relay", "off"}}, 1},
      {{{"QELT_RELAY", "OFF"}}, {{"Relay", "on"}}, 0},
      {{{"QELT_RELAY", "On"}}, {}, 2},
  };
  for (const Case& c : cases) {
    // A missing variable has to be null rather than "", since the two lead to different results.
    // For settings, missing and empty look the same.
    const NetSources sources{[&](const char* name) -> const char* {
                               auto it = c.env.find(name);
                               return it == c.env.end() ? nullptr : it->second.c_str();
                             },
                             [&](const std::string& key) {
                               auto it = c.settings.find(key);
                               return it == c.settings.end() ? std::string() : it->second;
                             }};
    EXPECT_EQ(Relay::mode_of(make_net_config(sources).relay), c.mode);
  }
}

// Either a zero address or mode 0 switches the relay off. The datagrams are sent from the
// configured address itself, so with address 0 the sender does match, and still nothing may be
// learnt or unwrapped.
TEST(RelayPolicy, InactiveWithoutAddressOrMode) {
  for (auto [mode, addr] : {std::pair{2, 0u}, std::pair{1, 0u}, std::pair{0, kHost}}) {
    Relay r(mode, addr, 3076);
    EXPECT_FALSE(r.active());
    const Bytes answer = reply(0x15, kMapped);
    EXPECT_EQ(receive(r, answer, addr, 3074).bytes, answer);
    EXPECT_TRUE(r.fds.empty());
    EXPECT_FALSE(hello_at(r, 1));
    EXPECT_FALSE(relayed(r, kPeer, 5000));
    const Bytes frame = rd(kPeer, 5000) + text("abc");
    const Received got = receive(r, frame, addr, 3076);
    EXPECT_EQ(got.bytes, frame);
    EXPECT_EQ(got.addr, addr);
    EXPECT_EQ(r.peers.size(), 0u);
  }
  EXPECT_TRUE(Relay(1, kHost, 3076).active());
}

// Learning only watches: each reply must reach the game with its bytes and source unchanged. A
// 0x1F reply counts only at exactly 9 bytes and sets the primary mapping from either port. A 0x15
// reply may be longer than 9 bytes, and its source port picks the slot.
TEST(RelayPolicy, ServiceReplies) {
  const Relay::Mapping none{};
  struct Case {
    const char* what;
    Bytes datagram;
    uint32_t from;
    uint16_t port;
    Relay::Mapping primary, secondary;
    bool made;  // whether the socket's record exists afterwards
  };
  const Case cases[] = {
      {"9-byte 0x1F from 3075", reply(0x1F, kMapped), kHost, 3075, kMapped, none, true},
      {"9-byte 0x1F from 3074", reply(0x1F, kMapped), kHost, 3074, kMapped, none, true},
      {"10-byte 0x1F", reply(0x1F, kMapped, 10), kHost, 3075, none, none, false},
      {"0x15 from 3075", reply(0x15, kMapped), kHost, 3075, none, kMapped, true},
      {"0x15 from 3074", reply(0x15, kMapped), kHost, 3074, kMapped, none, true},
      {"long 0x15 from 3074", reply(0x15, kMapped, 40), kHost, 3074, kMapped, none, true},
      {"8-byte 0x15", reply(0x15, kMapped, 8), kHost, 3074, none, none, false},
      {"another kind", reply(0x16, kMapped), kHost, 3074, none, none, false},
      {"another host", reply(0x15, kMapped), ip(203, 0, 113, 10), 3074, none, none, false},
      {"another port", reply(0x15, kMapped), kHost, 3073, none, none, false},
      {"the relay port", reply(0x15, kMapped), kHost, 3076, none, none, false},
  };
  for (const Case& c : cases) {
    Relay r(1, kHost, 3076);
    const Received got = receive(r, c.datagram, c.from, c.port);
    EXPECT_EQ(got.bytes, c.datagram) << c.what;
    EXPECT_EQ(got.addr, c.from) << c.what;
    EXPECT_EQ(got.port, c.port) << c.what;
    // count is asked before the map is indexed, because operator[] would create the missing
    // record.
    ASSERT_EQ(r.fds.count(kSock), size_t(c.made)) << c.what;
    if (!c.made) continue;
    EXPECT_EQ(r.fds[kSock].primary, c.primary) << c.what;
    EXPECT_EQ(r.fds[kSock].secondary, c.secondary) << c.what;
  }

  // A later reply of the same kind replaces the mapping.
  Relay r(1, kHost, 3076);
  learn(r);
  // Also shows that 0x1F and 0x15 write the same primary slot.
  receive(r, reply(0x1F, kOtherMapped), kHost, 3075);
  EXPECT_EQ(r.fds[kSock].primary, kOtherMapped);
}

// A frame is unwrapped only if it comes from the relay host and port and holds at least the 8-byte
// "RD" header. Anything else passes through untouched. A bare header is valid and becomes an empty
// datagram from the peer.
TEST(RelayPolicy, RelayedDatagrams) {
  const uint16_t port = 0x1234;
  struct Case {
    const char* what;
    Bytes datagram;
    uint32_t from;
    uint16_t from_port;
    Bytes bytes;
    uint32_t addr;
    uint16_t port;
  };
  const Bytes header = rd(kPeer, port);
  // One byte short of a header, so it must not be parsed.
  const Bytes seven(header.begin(), header.begin() + 7);
  const Case cases[] = {
      {"frame with abc", rd(kPeer, port) + text("abc"), kHost, 3076, text("abc"), kPeer, port},
      {"header only", rd(kPeer, port), kHost, 3076, {}, kPeer, port},
      {"7 bytes", seven, kHost, 3076, seven, kHost, 3076},
      {"not RD", text("RXabcdefgh"), kHost, 3076, text("RXabcdefgh"), kHost, 3076},
      {"from a service port", rd(kPeer, port) + text("abc"), kHost, 3074, rd(kPeer, port) + text("abc"), kHost,
       3074},
      {"from another host", rd(kPeer, port) + text("abc"), ip(100, 64, 0, 2), 3076, rd(kPeer, port) + text("abc"),
       ip(100, 64, 0, 2), 3076},
  };
  for (const Case& c : cases) {
    Relay r(1, kHost, 3076);
    const Received got = receive(r, c.datagram, c.from, c.from_port);
    EXPECT_EQ(got.bytes, c.bytes) << c.what;
    EXPECT_EQ(got.addr, c.addr) << c.what;
    EXPECT_EQ(got.port, c.port) << c.what;
    // In this table the source becomes kPeer exactly when the frame was unwrapped, so this also
    // checks that rejected frames add no peer.
    EXPECT_EQ(r.peers.contains(kPeer, port), c.addr == kPeer) << c.what;
  }
}

TEST(RelayPolicy, DirectRanges) {
  struct Case {
    uint32_t addr;
    uint16_t port;
    bool relayed;
  };
  const Case cases[] = {
      {ip(9, 255, 255, 255), 1, true},     {ip(10, 0, 0, 0), 1, false},         {ip(10, 255, 255, 255), 1, false},
      {ip(11, 0, 0, 0), 1, true},          {ip(126, 255, 255, 255), 1, true},   {ip(127, 0, 0, 1), 1, false},
      {ip(127, 255, 255, 255), 1, false},  {ip(128, 0, 0, 0), 1, true},         {ip(172, 15, 255, 255), 1, true},
      {ip(172, 16, 0, 0), 1, false},       {ip(172, 31, 255, 255), 1, false},   {ip(172, 32, 0, 0), 1, true},
      {ip(192, 167, 255, 255), 1, true},   {ip(192, 168, 0, 0), 1, false},      {ip(192, 168, 255, 255), 1, false},
      {ip(192, 169, 0, 0), 1, true},       {ip(169, 253, 255, 255), 1, true},   {ip(169, 254, 0, 0), 1, false},
      {ip(169, 254, 255, 255), 1, false},  {ip(169, 255, 0, 0), 1, true},       {ip(223, 255, 255, 255), 1, true},
      {ip(224, 0, 0, 0), 1, false},        {ip(239, 1, 2, 3), 1, false},        {ip(255, 255, 255, 255), 1, false},
      {kHost, 3076, false},                {kHost, 3074, false},                {kHost, 9, false},
      {ip(203, 0, 113, 10), 3076, true},
  };
  // Mode 2 with a learnt mapping relays every public destination, so only the address decides the
  // outcome here.
  Relay r(2, kHost, 3076);
  learn(r);
  for (const Case& c : cases) {
    Bytes frame;
    EXPECT_EQ(relayed(r, c.addr, c.port, 4, &frame), c.relayed) << std::hex << ntohl(c.addr) << ':' << c.port;
    if (c.relayed) {
      EXPECT_EQ(frame, rd(c.addr, c.port) + Bytes(4, 0x5A));
    }
  }
}

// The largest payload is 1472 bytes, which makes a 1480-byte frame with the header. One byte more
// is not relayed at all rather than cut, and an empty payload still travels as a bare header.
TEST(RelayPolicy, PayloadSize) {
  Relay r(2, kHost, 3076);
  learn(r);
  Bytes frame;
  EXPECT_TRUE(relayed(r, kPeer, 5000, 1472, &frame));
  EXPECT_EQ(frame.size(), 1480u);
  EXPECT_EQ(frame, rd(kPeer, 5000) + Bytes(1472, 0x5A));
  EXPECT_FALSE(relayed(r, kPeer, 5000, 1473));
  EXPECT_TRUE(relayed(r, kPeer, 5000, 0, &frame));
  EXPECT_EQ(frame, rd(kPeer, 5000));
}

TEST(RelayPolicy, AutomaticAndOnModes) {
  // Automatic, the two mappings equal (or only one learnt): direct until the peer's datagram came relayed.
  for (bool both : {true, false}) {
    Relay r(1, kHost, 3076);
    EXPECT_FALSE(relayed(r, kPeer, 5000)) << "no mapping yet";
    learn(r, both ? &kMapped : nullptr);
    EXPECT_FALSE(relayed(r, kPeer, 5000));
    // Unwrapping this frame enters kPeer:5000 in the peer set, which is what changes the answer on
    // the next line.
    receive(r, rd(kPeer, 5000) + text("x"), kHost, 3076);
    EXPECT_TRUE(relayed(r, kPeer, 5000));
    EXPECT_FALSE(relayed(r, kPeer, 5001)) << "another port of the same address";
    EXPECT_FALSE(relayed(r, kPeer, 5000, 4, nullptr, kSock + 1)) << "a socket without mappings";
  }

  // Automatic, the mappings differ: every public destination but the relay host.
  Relay differ(1, kHost, 3076);
  // The two mappings share their address and differ in port, and that is enough to relay without
  // having heard from the peer.
  learn(differ, &kOtherMapped);
  EXPECT_TRUE(relayed(differ, kPeer, 5000));
  EXPECT_TRUE(relayed(differ, ip(8, 8, 4, 4), 53));
  EXPECT_FALSE(relayed(differ, ip(192, 168, 1, 5), 5000));
  EXPECT_FALSE(relayed(differ, kHost, 5000));

  // On: every public destination once the socket has its primary mapping.
  Relay on(2, kHost, 3076);
  EXPECT_FALSE(relayed(on, kPeer, 5000)) << "no mapping yet";
  learn(on);
  EXPECT_FALSE(relayed(on, ip(192, 168, 1, 5), 5000));
  EXPECT_TRUE(relayed(on, kPeer, 5000));

  // A mapping of address 0 is not learnt.
  Relay zero(2, kHost, 3076);
  // The port bytes are not zero, so it is the address alone that makes the mapping unusable.
  receive(zero, reply(0x15, mapping(0, 0, 0, 0, 1, 2)), kHost, 3074);
  EXPECT_FALSE(relayed(zero, kPeer, 5000));
  EXPECT_FALSE(hello_at(zero, 1));
}

// The window is 15 seconds from the last hello sent, and its end is inclusive: nothing at
// 14,999,999,999 ns, due at 15,000,000,000. That hello starts the next window, which is why the
// following one is due at t0 + 30 s. A primary mapping is needed first, as the hello carries it.
TEST(RelayPolicy, HelloWindow) {
  Relay r(1, kHost, 3076);
  EXPECT_FALSE(hello_at(r, 1'000));
  receive(r, reply(0x15, kOtherMapped), kHost, 3075);
  EXPECT_FALSE(hello_at(r, 1'000)) << "a secondary mapping alone";
  learn(r);
  const uint64_t t0 = 5'000'000'000;
  Bytes frame;
  EXPECT_TRUE(hello_at(r, t0, &frame));
  EXPECT_EQ(frame, text("RH") + Bytes(kMapped.begin(), kMapped.end()));
  EXPECT_FALSE(hello_at(r, t0 + 10'000'000'000));
  EXPECT_FALSE(hello_at(r, t0 + 14'999'999'999));
  EXPECT_TRUE(hello_at(r, t0 + 15'000'000'000, &frame));
  EXPECT_EQ(frame, text("RH") + Bytes(kMapped.begin(), kMapped.end()));
  EXPECT_FALSE(hello_at(r, t0 + 15'000'000'001));
  // An unsigned difference would wrap to a huge value here and look like an expired window.
  EXPECT_FALSE(hello_at(r, t0 + 1)) << "a clock behind the last hello";
  EXPECT_TRUE(hello_at(r, t0 + 30'000'000'000));
}

TEST(RelayPolicy, PutForgetAndPeerBound) {
  Bytes frame = {0xFF};
  Relay::put(frame, ip(1, 2, 3, 4), 0x1234);
  // put appends after what is already in the buffer. The address keeps its network order while the
  // port is written low byte first, so 0x1234 becomes 34 12.
  EXPECT_EQ(frame, (Bytes{0xFF, 1, 2, 3, 4, 0x34, 0x12}));

  Relay r(1, kHost, 3076);
  learn(r);
  EXPECT_TRUE(hello_at(r, 1));
  receive(r, rd(kPeer, 5000), kHost, 3076);
  r.forget(kSock);
  r.forget(kSock + 1);  // a socket the relay never saw
  // The time is past the 15-second window that began at 1, so a mapping that had survived forget
  // would make a hello due.
  EXPECT_FALSE(hello_at(r, 20'000'000'000)) << "a new socket with the same descriptor";
  EXPECT_FALSE(relayed(r, kPeer, 5000));
  EXPECT_TRUE(r.peers.contains(kPeer, 5000)) << "peers stay";
  learn(r);
  EXPECT_TRUE(hello_at(r, 20'000'000'001)) << "its own reply: a hello at once";
  // Mode 1 needs both a mapping and a known peer, so this holds only because forget left the peer
  // set alone.
  EXPECT_TRUE(relayed(r, kPeer, 5000));

  // Forged frames cannot grow the set without bound: the oldest peer goes first.
  Relay bounded(1, kHost, 3076);
  learn(bounded);
  // One peer more than the set holds, so exactly one is pushed out: the first, 100.64.0.0.
  const size_t n = Relay::Peers::kMax + 1;
  for (size_t i = 0; i < n; i++) receive(bounded, rd(ip(100, 64, uint8_t(i >> 8), uint8_t(i)), 5000), kHost, 3076);
  receive(bounded, rd(ip(100, 64, 0, 1), 5000), kHost, 3076);  // already known: stays in its place
  EXPECT_EQ(bounded.peers.size(), Relay::Peers::kMax);
  EXPECT_FALSE(relayed(bounded, ip(100, 64, 0, 0), 5000));
  EXPECT_TRUE(relayed(bounded, ip(100, 64, 0, 1), 5000));
  // The newest peer, number n - 1, was added when the set was full and must be in it.
  EXPECT_TRUE(relayed(bounded, ip(100, 64, uint8_t((n - 1) >> 8), uint8_t(n - 1)), 5000));
}

TEST(RelaySockets, HelloAndFramesThroughTheOnlineHost) {
  UdpDouble host;
  ASSERT_NE(host.addr, 0u) << "no 127.0.0.N with the three ports free";
  NetConfig config;
  config.online_url = "ws://" + host.dotted() + ":9/socket";
  config.online_host = host.dotted();
  config.relay = "on";
  // Set before relay() is called, because the process has a single relay and the checks below
  // expect its address and mode to match this configuration. Its port is 3076 although the URL
  // says 9.
  set_net_config(config);

  Relay& r = relay();
  EXPECT_EQ(&r, &relay());
  EXPECT_EQ(r.relay_addr, host.addr);
  EXPECT_EQ(r.relay_port, 3076);
  EXPECT_EQ(r.mode, 2);

  // The game's socket, on loopback so that nothing it sends can leave the machine.
  const int game = udp_socket(ip(127, 0, 0, 1), 0);
  ASSERT_GE(game, 0);
  const sockaddr_in game_addr = name_of(game);
  const sockaddr_in relay_addr = name_of(host.relay);

  // The service's reply teaches the mapping; the hello follows at once.
  relay_hello(game);  // nothing learnt yet: no hello
  send_to(host.nat, reply(0x15, kMapped), game_addr);
  Received got = recv_from(game);
  // The socket read is plain, so the test passes each datagram through on_recv itself, as the
  // relay needs to see it to learn or unwrap.
  got.bytes.resize(r.on_recv(game, got.bytes.data(), got.bytes.size(), got.addr, got.port));
  EXPECT_EQ(got.bytes, reply(0x15, kMapped));
  EXPECT_EQ(got.port, 3074);
  relay_hello(game);
  Received at_relay = recv_from(host.relay);
  EXPECT_EQ(at_relay.bytes, text("RH") + Bytes(kMapped.begin(), kMapped.end()));
  EXPECT_EQ(at_relay.addr, game_addr.sin_addr.s_addr);
  EXPECT_EQ(at_relay.port, ntohs(game_addr.sin_port));

  // No second hello within the window: the next datagram at the relay is the data frame.
  relay_hello(game);
  Bytes frame;
  const Bytes ping = text("ping");
  // wrap only builds the frame. The test sends it to the relay's address, so nothing goes to kPeer
  // directly.
  ASSERT_TRUE(r.wrap(game, kPeer, 5000, ping.data(), ping.size(), frame));
  send_to(game, frame, relay_addr);
  at_relay = recv_from(host.relay);
  EXPECT_EQ(at_relay.bytes, rd(kPeer, 5000) + ping);

  // A relayed answer reaches the game as the peer's own datagram.
  send_to(host.relay, rd(kPeer, 5000) + text("pong"), game_addr);
  // On the wire this comes from the relay; on_recv replaces the source with the peer named in the
  // header.
  got = recv_from(game);
  got.bytes.resize(r.on_recv(game, got.bytes.data(), got.bytes.size(), got.addr, got.port));
  EXPECT_EQ(got.bytes, text("pong"));
  EXPECT_EQ(got.addr, kPeer);
  EXPECT_EQ(got.port, 5000);
  close(game);
  // The relay outlives the test and keys its records by descriptor, so a later socket with the
  // same number would otherwise inherit this mapping.
  r.forget(game);
}

// All calls share one relay and one socket key, so the hello window, the mapping and the peer set
// are used from four threads at once.
TEST(RelayThreads, OneHelloPerWindowFromFourThreads) {
  Relay r(2, kHost, 3076);
  learn(r);
  std::atomic<int> hellos{0}, frames{0};
  std::vector<std::thread> threads;
  constexpr int kRounds = 500;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      const Bytes payload(64, uint8_t(t));
      Bytes frame;
      std::array<uint8_t, Relay::kHelloSize> hello{};
      for (int i = 0; i < kRounds; i++) {
        // The times span only 500 ns, far inside one window, so just one call over all threads may
        // succeed, whichever thread gets there first.
        if (r.hello(kSock, 1'000'000 + uint64_t(i), hello)) hellos++;
        if (r.wrap(kSock, kPeer, uint16_t(5000 + t), payload.data(), payload.size(), frame)) frames++;
        // Rebuilt each round because on_recv changes it in place. The thread number goes into the
        // address and the round into the port, which makes 4 * 500 = 2000 different peers, enough
        // to fill the set to its limit.
        uint8_t datagram[12] = {'R', 'D', 100, 64, 1, uint8_t(t), uint8_t(i), uint8_t(i >> 8), 'a', 'b', 'c', 'd'};
        uint32_t addr = kHost;
        uint16_t port = 3076;
        r.on_recv(kSock, datagram, sizeof datagram, addr, port);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(hellos.load(), 1);
  // Mode 2 with a learnt mapping relays every send to kPeer, so each of the 2000 calls must
  // produce a frame.
  EXPECT_EQ(frames.load(), 4 * kRounds);
  std::lock_guard guard(r.lock);
  EXPECT_EQ(r.peers.size(), Relay::Peers::kMax);
}

}  // namespace
