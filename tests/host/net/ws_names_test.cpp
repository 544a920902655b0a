// The name queries through their stubs on guest threads, with the resolver replaced by a table of answers
// (every name but a numeric one), and the final export table of ws2_32.dll and iphlpapi.dll.
#include <arpa/inet.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/def.h"
#include "host/kernel32/k32_mem.h"
#include "host/net/net_config.h"
#include "host/net/net_resolver.h"
#include "host/net/ws2_32.h"
#include "tests/fixtures/stderr_lines.h"
#include "tests/host/net/ws_fixture.h"

namespace ws_test {
namespace {

constexpr u32 kError = 0xFFFFFFFF;

std::string host_name() {
  char name[256] = {};
  // Passing one byte less than the array keeps its last zero as a terminator, even for a truncated
  // name.
  gethostname(name, sizeof name - 1);
  return name;
}

// What a hostent block holds: its name and its addresses (host byte order) up to the first null pointer.
struct Hostent {
  std::string name;
  std::vector<uint32_t> addrs;
  bool operator==(const Hostent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Hostent& h) {
  os << '"' << h.name << '"';
  for (uint32_t a : h.addrs) os << ' ' << std::hex << a << std::dec;
  return os;
}

// Guest threads need the process heap for their blocks; each test runs in a process of its own.
void process_heap() {
  // The check keeps a second test in the same process from creating another heap.
  if (!qelt::host::heap_of_handle(qelt::host::kHeapHandleBase)) qelt::host::heap_create();
}

class WsNames : public WsTest {
 protected:
  WsNames() { process_heap(); }
  // The installed resolver captures this and writes to asked_, so it has to go before the fixture
  // does. This body runs while asked_ still exists.
  ~WsNames() override { qelt::host::set_resolver({}); }

  // Answers from the table (network byte order); a name not in it does not resolve. Records every name asked.
  void answers(std::map<std::string, std::vector<uint32_t>> table) {
    // The table is captured by value because the resolver outlives this call. Its addresses are in
    // host order and converted as they are handed out.
    qelt::host::set_resolver([this, table](const std::string& name, std::vector<uint32_t>& out) {
      asked_.push_back(name);
      auto it = table.find(name);
      // False means the lookup failed, while a listed name with no addresses returns true and an
      // empty list. UnresolvedNamesAreNotFound covers both.
      if (it == table.end()) return false;
      for (uint32_t a : it->second) out.push_back(htonl(a));
      return true;
    });
  }

  u32 by_name(const std::string& name) { return call("gethostbyname", {bytes(name)}); }

  Hostent decode(u32 he) {
    Hostent h;
    h.name = qelt::host::a2s(ld(he));
    // The word at offset 12 points to a list of pointers, so each address takes two loads. The cap
    // of 9 is one more than the eight a block may hold: a list without its null ends in a failed
    // comparison instead of a runaway loop.
    for (u32 slot = ld(he + 12); ld(slot) != 0 && h.addrs.size() < 9; slot += 4) h.addrs.push_back(ntohl(ld(ld(slot))));
    return h;
  }

  std::vector<std::string> asked_;
};

TEST_F(WsNames, InetAddrIsTheLibraryParser) {
  const struct {
    const char* text;  // null: a null pointer
    u32 want;
  } cases[] = {
      {"127.0.0.1", 0x0100007F}, {"1.2.3", 0x03000201}, {"10.1", 0x0100000A}, {"255.255.255.255", 0xFFFFFFFF},
      {"garbage", 0xFFFFFFFF},   {"", 0xFFFFFFFF},      {nullptr, 0xFFFFFFFF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("inet_addr", {c.text ? bytes(c.text) : 0}), c.want) << (c.text ? c.text : "(null)");
}

TEST_F(WsNames, InetNtoaUsesTheThreadsBlock) {
  const struct {
    u32 addr;
    const char* text;
  } cases[] = {{0x0100007F, "127.0.0.1"}, {0xFFFFFFFF, "255.255.255.255"}, {0, "0.0.0.0"}, {0x4E0200C0, "192.0.2.78"}};
  const u32 buf = call("inet_ntoa", {0x0100007F});
  ASSERT_NE(buf, 0u);
  for (const auto& c : cases) {
    EXPECT_EQ(call("inet_ntoa", {c.addr}), buf) << c.text;
    EXPECT_EQ(qelt::host::a2s(buf), c.text);
  }
  u32 other = 0;
  // The join comes before other is read, and the text is checked after that thread has ended.
  std::thread([&] { other = k32_sync_test::Guest().call("ws2_32.dll", "inet_ntoa", {0x0200007F}); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, buf) << "a block per thread";
  EXPECT_EQ(qelt::host::a2s(other), "127.0.0.2");
  EXPECT_EQ(qelt::host::a2s(buf), "192.0.2.78") << "the first thread's answer stays";
}

// The boundary is the name's length n: a buffer of n bytes is refused and n + 1 is the smallest
// accepted. For a three-letter name, 3 fails and 4 succeeds.
TEST_F(WsNames, GetHostNameNeedsRoomForTheTerminator) {
  const std::string name = host_name();
  ASSERT_FALSE(name.empty());
  const u32 n = u32(name.size());
  const struct {
    u32 len;
    u32 result, error;
  } cases[] = {{0, kError, 10014}, {n, kError, 10014}, {n + 1, 0, 0}, {256, 0, 0}};
  for (const auto& c : cases) {
    const u32 buf = alloc(300);
    g.set_last_error(0);
    EXPECT_EQ(call("gethostname", {buf, c.len}), c.result) << c.len;
    EXPECT_EQ(error(), c.error) << c.len;
    // alloc zeroes the buffer, so an empty string after a refusal shows that no truncated name was
    // left behind.
    EXPECT_EQ(qelt::host::a2s(buf), c.result == 0 ? name : "") << c.len;
  }
  // A null buffer, and one whose name would run past the 4 GB window: refused, nothing written.
  const u32 edge = 0xFFFFFFFFu - n + 1;  // room for the name without its terminator
  // With n = 3 edge is 0xFFFFFFFD: the letters would take the last three guest addresses and the
  // terminator would fall at 4 GB.
  for (u32 buf : {0u, edge}) {
    g.set_last_error(0);
    EXPECT_EQ(call("gethostname", {buf, 256}), kError) << buf;
    EXPECT_EQ(error(), 10014u) << buf;
    EXPECT_EQ(*qelt::host::guest(buf), 0) << buf;
  }
}

TEST_F(WsNames, OwnNameForNullAndEmpty) {
  const std::string name = host_name();
  answers({{name, {ip4(10, 0, 0, 7)}}});
  for (u32 text : {0u, bytes("")}) {
    const u32 he = call("gethostbyname", {text});
    ASSERT_NE(he, 0u) << error();
    EXPECT_EQ(decode(he), (Hostent{name, {ip4(10, 0, 0, 7)}}));
  }
  // Two entries show that both calls asked for the host's real name, and that the second did not
  // reuse the first answer.
  EXPECT_EQ(asked_, (std::vector<std::string>{name, name}));
}

// Pins the block's fixed offsets. The 16-byte header is followed by an empty alias list at 16,
// nine pointer slots from 20 to 55, eight 4-byte addresses from 56 to 87, and the name at 88. The
// pointers inside are guest addresses, so they are compared relative to he.
TEST_F(WsNames, BlockLayout) {
  answers({{"two.test", {ip4(10, 0, 0, 1), ip4(10, 0, 0, 2)}}});
  const u32 he = by_name("two.test");
  ASSERT_NE(he, 0u) << error();
  EXPECT_EQ(ld(he), he + 88);
  EXPECT_EQ(ld(he + 4), he + 16);
  EXPECT_EQ(ld(he + 16), 0u) << "no aliases";
  // Two 16-bit fields read as one word, 0x00040002.
  EXPECT_EQ(ld(he + 8), 2u | 4u << 16) << "AF_INET, length 4";
  EXPECT_EQ(ld(he + 12), he + 20);
  EXPECT_EQ(ld(he + 20), he + 56);
  EXPECT_EQ(ld(he + 24), he + 60);
  EXPECT_EQ(ld(he + 28), 0u);
  // The explicit length is needed because the expected bytes contain zeros.
  EXPECT_EQ(read(he + 56, 8), std::string("\x0A\0\0\x01\x0A\0\0\x02", 8)) << "network byte order";
  EXPECT_EQ(qelt::host::a2s(he + 88), "two.test");
}

TEST_F(WsNames, RedirectedNameGivesTheVirtualAddress) {
  qelt::host::NetConfig c;
  c.online_url = "wss://play.test/socket";
  c.online_host = "play.test";
  c.lobby_host = "lobby.former.test";
  qelt::host::set_net_config(c);
  // An empty table makes every query fail, so an answer can only come from the redirection.
  answers({});
  const u32 he = by_name("lobby.former.test");
  ASSERT_NE(he, 0u) << error();
  EXPECT_EQ(decode(he), (Hostent{"lobby.former.test", {ip4(192, 0, 2, 78)}})) << "the asked name";
  // Checked before the mixed-case lookup, so that it speaks for the redirected name alone.
  EXPECT_TRUE(asked_.empty()) << "no query";
  EXPECT_EQ(by_name("Lobby.former.test"), 0u) << "the table is case-sensitive";
  EXPECT_EQ(error(), 11001u);
}

// "@auth" has an address of its own, while "@other" shares the one of "@lsg", so an unlisted @
// name still resolves.
TEST_F(WsNames, AtNamesResolveWithOnlinePlayOff) {
  qelt::host::set_net_config({});
  answers({});
  const struct {
    const char* name;
    uint32_t addr;
  } cases[] = {{"@auth", ip4(192, 0, 2, 77)}, {"@lsg", ip4(192, 0, 2, 78)}, {"@other", ip4(192, 0, 2, 78)}};
  for (const auto& c : cases) {
    const u32 he = by_name(c.name);
    ASSERT_NE(he, 0u) << c.name;
    EXPECT_EQ(decode(he), (Hostent{c.name, {c.addr}}));
  }
  EXPECT_TRUE(asked_.empty()) << "no query";
}

// The answer is 1, 2, 3, 2, 4, 5, 6, 5, 7, 8, 9, 8, 10 in the last byte. Repeats must be dropped
// before the limit of eight is applied: cutting the raw list at eight entries would leave only 1
// to 6.
TEST_F(WsNames, EightDistinctAddressesInOrder) {
  std::vector<uint32_t> answer;
  for (uint32_t i = 1; i <= 10; i++) {
    answer.push_back(ip4(10, 0, 0, i));
    if (i % 3 == 0) answer.push_back(ip4(10, 0, 0, i - 1));  // a repeat of an address already taken
  }
  answers({{"many.test", answer}});
  const u32 he = by_name("many.test");
  ASSERT_NE(he, 0u) << error();
  std::vector<uint32_t> want;
  for (uint32_t i = 1; i <= 8; i++) want.push_back(ip4(10, 0, 0, i));
  EXPECT_EQ(decode(he), (Hostent{"many.test", want}));
  // Offset 20 + 32 = 52 is the last slot before the addresses at 56, and it has to stay null even
  // when all eight are used.
  EXPECT_EQ(ld(he + 20 + 4 * 8), 0u) << "the ninth pointer slot";
}

TEST_F(WsNames, UnresolvedNamesAreNotFound) {
  answers({{"empty.test", {}}});
  for (const char* name : {"missing.test", "empty.test"}) {
    g.set_last_error(0);
    EXPECT_EQ(by_name(name), 0u) << name;
    EXPECT_EQ(error(), 11001u) << name;
  }
}

TEST_F(WsNames, OneBlockPerThreadHoldingTheLastAnswer) {
  answers({{"a.test", {ip4(10, 0, 0, 1)}}, {"b.test", {ip4(10, 0, 0, 2)}}});
  const u32 first = by_name("a.test");
  const u32 second = by_name("b.test");
  ASSERT_NE(first, 0u);
  // The same pointer comes back, so the second answer has overwritten the first and a caller must
  // copy what it wants to keep.
  EXPECT_EQ(second, first);
  EXPECT_EQ(decode(first), (Hostent{"b.test", {ip4(10, 0, 0, 2)}}));
  u32 other = 0;
  std::thread([&] {
    k32_sync_test::Guest t;
    other = t.call("ws2_32.dll", "gethostbyname", {t.ansi("a.test")});
  }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, first);
  EXPECT_EQ(decode(other), (Hostent{"a.test", {ip4(10, 0, 0, 1)}}));
  EXPECT_EQ(decode(first), (Hostent{"b.test", {ip4(10, 0, 0, 2)}})) << "untouched by the other thread";
}

// 255 characters and a terminator make 256 bytes, the longest name that is kept. From 256
// characters on the lookup still succeeds with its address, but the name in the block is empty
// rather than cut short.
TEST_F(WsNames, LongNamesLeaveTheNameEmpty) {
  const std::string fits(255, 'n'), too_long(256, 'n'), longer(300, 'n');
  answers({{fits, {ip4(10, 0, 0, 1)}}, {too_long, {ip4(10, 0, 0, 2)}}, {longer, {ip4(10, 0, 0, 3)}}});
  const struct {
    const std::string& name;
    std::string h_name;
    uint32_t addr;
  } cases[] = {{fits, fits, ip4(10, 0, 0, 1)}, {too_long, "", ip4(10, 0, 0, 2)}, {longer, "", ip4(10, 0, 0, 3)}};
  for (const auto& c : cases) {
    const u32 he = by_name(c.name);
    ASSERT_NE(he, 0u) << c.name.size();
    EXPECT_EQ(decode(he), (Hostent{c.h_name, {c.addr}})) << c.name.size();
  }
}

TEST_F(WsNames, RealResolverDropsRepeats) {
  // A numeric name is parsed without a query; the resolver answers it once per socket type.
  std::vector<uint32_t> raw;
  ASSERT_TRUE(qelt::host::resolve_ipv4("127.0.0.1", raw));
  // Without a repeat in the raw answer the comparison below would pass without testing that
  // repeats are dropped.
  EXPECT_GT(raw.size(), 1u);
  const u32 he = by_name("127.0.0.1");
  ASSERT_NE(he, 0u) << error();
  EXPECT_EQ(decode(he), (Hostent{"127.0.0.1", {ip4(127, 0, 0, 1)}}));
}

// Without a process heap no block can be had: the calls fail rather than write through guest address 0.
class WsNamesNoHeap : public WsTest {};

// Derives from WsTest because the WsNames constructor would create the heap. The scratch strings
// still work, as they come from valloc.
TEST_F(WsNamesNoHeap, NoBlockNoAnswer) {
  if (qelt::host::heap_of_handle(qelt::host::kHeapHandleBase)) GTEST_SKIP() << "needs a process of its own";
  g.set_last_error(0);
  // An @ name needs no query, so the failure comes from the missing block and not from the
  // resolver.
  EXPECT_EQ(call("gethostbyname", {bytes("@auth")}), 0u);
  EXPECT_EQ(error(), 10055u);
  EXPECT_EQ(call("inet_ntoa", {0x0100007F}), 0u);
  EXPECT_EQ(ld(0), 0u) << "nothing written at guest address 0";
}

// Each stub must lie at a higher address than the one before, so the rows have to follow the order
// in which the functions are registered. A new export needs its row at the matching place and a
// new count.
TEST(WsExports, FinalTableInOrder) {
  const struct {
    const char* dll;
    const char* name;
    // The argument bytes the callee pops, four per argument: select takes five, so 20.
    u32 bytes;
  } table[] = {
      {"ws2_32.dll", "WSAStartup", 8},      {"ws2_32.dll", "WSACleanup", 0},
      {"ws2_32.dll", "WSAGetLastError", 0}, {"ws2_32.dll", "WSASetLastError", 4},
      {"ws2_32.dll", "htons", 4},           {"ws2_32.dll", "ntohs", 4},
      {"ws2_32.dll", "htonl", 4},           {"ws2_32.dll", "ntohl", 4},
      {"ws2_32.dll", "socket", 12},         {"ws2_32.dll", "closesocket", 4},
      {"ws2_32.dll", "bind", 12},           {"ws2_32.dll", "connect", 12},
      {"ws2_32.dll", "listen", 8},          {"ws2_32.dll", "accept", 12},
      {"ws2_32.dll", "shutdown", 8},        {"ws2_32.dll", "recv", 16},
      {"ws2_32.dll", "recvfrom", 24},       {"ws2_32.dll", "send", 16},
      {"ws2_32.dll", "sendto", 24},         {"ws2_32.dll", "getsockname", 12},
      {"ws2_32.dll", "ioctlsocket", 12},    {"ws2_32.dll", "setsockopt", 20},
      {"ws2_32.dll", "getsockopt", 20},     {"ws2_32.dll", "select", 20},
      {"ws2_32.dll", "__WSAFDIsSet", 8},    {"ws2_32.dll", "inet_addr", 4},
      {"ws2_32.dll", "inet_ntoa", 4},       {"ws2_32.dll", "gethostname", 8},
      {"ws2_32.dll", "gethostbyname", 4},   {"ws2_32.dll", "WSAEventSelect", 12},
      {"ws2_32.dll", "WSAEnumNetworkEvents", 12}, {"ws2_32.dll", "WSACloseEvent", 4},
      {"iphlpapi.dll", "GetAdaptersInfo", 8},
  };
  static_assert(std::size(table) == 33);
  qelt::host::Host* const saved = qelt::host::g_host;
  qelt::host::Host h;
  // init_ws2_32 registers in whatever g_host points to, so a fresh Host gives a table with nothing
  // else in it.
  qelt::host::g_host = &h;
  const std::vector<std::string> lines = stderr_lines(qelt::host::init_ws2_32);
  for (const std::string& line : lines) EXPECT_EQ(line.find("signature mismatch"), std::string::npos) << line;
  u32 previous = 0;
  for (const auto& row : table) {
    const u32 stub = h.import_stub(row.dll, row.name);
    ASSERT_NE(stub, 0u) << row.name;
    EXPECT_GT(stub, previous) << row.name;
    previous = stub;
    // The stub ends in "ret n" (0xC2 n) or, without argument bytes, "ret" (0xC3).
    const uint8_t* code = h.base + stub;
    // The return instruction starts at the stub's eighth byte, and its operand is 16 bits, low
    // byte first: recvfrom's C2 18 00 pops 24.
    const u32 popped = code[7] == 0xC2 ? u32(code[8] | code[9] << 8) : 0;
    EXPECT_EQ(code[7], row.bytes ? 0xC2 : 0xC3) << row.name;
    EXPECT_EQ(popped, row.bytes) << row.name;
  }
  qelt::host::g_host = saved;
}

}  // namespace
}  // namespace ws_test
