// GetAdaptersInfo through its stub over a fake interface list, and once over the host's own listing.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/net/net_config.h"
#include "host/net/net_interfaces.h"
#include "tests/host/net/ws_fixture.h"

namespace ws_test {
namespace {

using qelt::host::IfEntry;

// Stride from one record to the next and the unit of the reported length, so two addresses ask for
// 1296 bytes.
constexpr u32 kRecord = 648;
// Stored before a call so that a word left alone can be told from one written as 0.
constexpr u32 kMarker = 0x5A5A5A5A;
constexpr unsigned kUp = IFF_UP | IFF_BROADCAST;

// Takes addr and mask in host order, as ip4 gives them, and stores them in network order. With
// has_mask false the mask value is still stored but marked absent.
IfEntry ipv4(const std::string& name, uint32_t addr, uint32_t mask, unsigned flags = kUp, bool has_mask = true) {
  IfEntry e;
  e.name = name;
  e.flags = flags;
  e.kind = IfEntry::Kind::ipv4;
  e.addr = htonl(addr);
  e.mask = htonl(mask);
  e.has_mask = has_mask;
  return e;
}

// hw may have any length, so a test can list hardware addresses that are not six bytes.
IfEntry link(const std::string& name, std::vector<uint8_t> hw) {
  IfEntry e;
  e.name = name;
  e.flags = kUp;
  e.kind = IfEntry::Kind::link;
  e.hw = std::move(hw);
  return e;
}

// One record as the guest reads it.
struct Record {
  u32 next, combo, index;
  std::string name, description, hw, ip, mask;
};

class WsAdapters : public WsTest {
 protected:
  // The lister is process-wide. HostListing installs none of its own, so a fake left behind by an
  // earlier test would feed it the wrong interfaces.
  ~WsAdapters() override { qelt::host::set_interface_lister({}); }

  // Replaces the whole net config, so nothing set by an earlier call carries over. Unlike the
  // addresses in an IfEntry, adapter stays in host order.
  void use(std::vector<IfEntry> list, uint32_t adapter = 0, bool offline = false) {
    // The list is captured by value because the lister is called after use() has returned.
    qelt::host::set_interface_lister([list](std::vector<IfEntry>& out) {
      out = list;
      return true;
    });
    qelt::host::NetConfig c;
    c.adapter_ip = adapter;
    c.offline = offline;
    qelt::host::set_net_config(c);
  }

  // The result comes back as the return value alone. The marker proves that the last error is
  // untouched on success and on failure alike.
  u32 adapters(u32 buf, u32 len_at) {
    g.set_last_error(kMarker);
    const u32 r = g.call("iphlpapi.dll", "GetAdaptersInfo", {buf, len_at});
    EXPECT_EQ(error(), kMarker) << "no last error";
    return r;
  }

  // The records written for the listing: asks for the length, then fills a buffer of it.
  std::vector<Record> records(u32* at = nullptr) {
    const u32 len = alloc(4);
    EXPECT_EQ(adapters(0, len), 111u);
    const u32 n = ld(len);
    EXPECT_EQ(n % kRecord, 0u);
    // The 16 spare bytes let a test read the word after the last record inside the allocation.
    const u32 buf = alloc(n + 16);
    EXPECT_EQ(adapters(buf, len), 0u);
    if (at) *at = buf;
    std::vector<Record> out;
    // Walks by stride and not by the next field, so a wrong link shows up in a comparison instead
    // of leading the loop astray.
    for (u32 r = buf; r < buf + n; r += kRecord) out.push_back(record(r));
    return out;
  }

  // The hardware address is read as eight raw bytes because it may contain zeros, which would end
  // a string early.
  Record record(u32 r) {
    return {ld(r),
            ld(r + 4),
            ld(r + 412),
            qelt::host::a2s(r + 8),
            qelt::host::a2s(r + 268),
            read(r + 404, 8),
            qelt::host::a2s(r + 432),
            qelt::host::a2s(r + 448)};
  }
};

TEST_F(WsAdapters, RecordsOfUpNonLoopbackAddresses) {
  const std::vector<uint8_t> old_mac = {1, 2, 3, 4, 5, 6}, mac = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  // The last six-byte link entry of a name wins and applies to all its addresses, including those
  // listed before it. The eight-byte entry is ignored, and wlan0, with three bytes only, gets
  // zeros.
  use({
      link("eth0", old_mac),
      ipv4("eth0", ip4(10, 1, 0, 5), ip4(255, 255, 0, 0)),
      ipv4("lo", ip4(127, 0, 0, 1), ip4(255, 0, 0, 0), IFF_UP | IFF_LOOPBACK),
      ipv4("down0", ip4(10, 9, 0, 1), ip4(255, 0, 0, 0), IFF_BROADCAST),
      ipv4("eth0", ip4(10, 2, 0, 5), 0, kUp, false),
      link("eth0", {9, 9, 9, 9, 9, 9, 9, 9}),  // not six bytes
      link("eth0", mac),
      link("wlan0", {1, 2, 3}),
      ipv4("wlan0", ip4(192, 168, 1, 20), ip4(255, 255, 255, 0)),
  });
  u32 buf = 0;
  const std::vector<Record> got = records(&buf);
  ASSERT_EQ(got.size(), 3u);
  const std::string eth0_hw = "\x0A\x0B\x0C\x0D\x0E\x0F" + std::string(2, '\0');
  const struct {
    std::string name, hw, ip, mask;
  } want[] = {
      {"eth0", eth0_hw, "10.1.0.5", "255.255.0.0"},
      {"eth0", eth0_hw, "10.2.0.5", "0.0.0.0"},
      {"wlan0", std::string(8, '\0'), "192.168.1.20", "255.255.255.0"},
  };
  for (size_t i = 0; i < got.size(); i++) {
    const Record& r = got[i];
    // Links are guest addresses: record 0 holds buf + 648, record 1 buf + 1296, and the last holds
    // 0.
    EXPECT_EQ(r.next, i + 1 < got.size() ? buf + kRecord * u32(i + 1) : 0u) << i;
    EXPECT_EQ(r.name, want[i].name) << i;
    EXPECT_EQ(r.description, want[i].name) << i;
    EXPECT_EQ(r.hw, want[i].hw) << i;
    EXPECT_EQ(r.ip, want[i].ip) << i;
    EXPECT_EQ(r.mask, want[i].mask) << i;
    // A listed name may not exist on the host. Both sides are then 0, so this holds on any
    // machine.
    EXPECT_EQ(r.combo, if_nametoindex(want[i].name.c_str())) << i;
    EXPECT_EQ(r.index, r.combo) << i;
  }
  // The fixed fields of the first record.
  EXPECT_EQ(ld(buf + 400), 6u) << "AddressLength";
  EXPECT_EQ(ld(buf + 416), 6u) << "Ethernet";
  EXPECT_EQ(ld(buf + 420), 1u) << "DhcpEnabled";
  // The pointer leads into the record itself, to the entry at 428 whose address text is at 432 and
  // mask text at 448.
  EXPECT_EQ(ld(buf + 424), buf + 428) << "CurrentIpAddress";
  EXPECT_EQ(ld(buf + 428), 0u);
  EXPECT_EQ(ld(buf + 464), 0u);
  for (u32 text : {472u, 488u, 512u, 528u}) EXPECT_EQ(qelt::host::a2s(buf + text), "0.0.0.0") << text;
  EXPECT_EQ(read(buf + 548, 100), std::string(100, '\0'));
  EXPECT_EQ(ld(buf + 3 * kRecord), 0u) << "nothing past the records";
}

TEST_F(WsAdapters, InterfaceIndexAndLongNames) {
  // "lo" listed as up and not loopback, so that its index is a real one.
  const std::string long_name(300, 'x');
  use({ipv4("lo", ip4(10, 0, 0, 1), 0), ipv4(long_name, ip4(10, 0, 0, 2), 0)});
  const std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].index, 0u);
  EXPECT_EQ(got[0].index, if_nametoindex("lo"));
  EXPECT_EQ(got[1].index, 0u) << "no such interface";
  // The name field runs from 8 to 268, 260 bytes with the terminator, which leaves 259 characters.
  // The description runs from 268 to 400, which leaves 131.
  EXPECT_EQ(got[1].name, std::string(259, 'x'));
  EXPECT_EQ(got[1].description, std::string(131, 'x'));
}

TEST_F(WsAdapters, Lengths) {
  use({ipv4("eth0", ip4(10, 0, 0, 1), 0), ipv4("eth1", ip4(10, 0, 0, 2), 0)});
  const u32 len = alloc(4);
  const u32 buf = alloc(2 * kRecord + 4);
  // A refusal stores the needed 1296, even for 1295, one byte short. Success leaves the given
  // length alone, so 5000 stays 5000.
  const struct {
    u32 buf, given, result, stored;
  } cases[] = {
      {0, 0, 111, 2 * kRecord},          {0, 5000, 111, 2 * kRecord}, {buf, 0, 111, 2 * kRecord},
      {buf, 2 * kRecord - 1, 111, 2 * kRecord}, {buf, 2 * kRecord, 0, 2 * kRecord}, {buf, 5000, 0, 5000},
  };
  for (const auto& c : cases) {
    st(len, c.given);
    // Set anew for each case, since a successful call overwrites the first word.
    st(buf, kMarker);
    EXPECT_EQ(adapters(c.buf, len), c.result) << c.buf << " " << c.given;
    EXPECT_EQ(ld(len), c.stored) << c.buf << " " << c.given;
    if (c.buf && c.result != 0) {
      EXPECT_EQ(ld(buf), kMarker) << "nothing written";
    }
  }
  EXPECT_EQ(adapters(buf, 0), 87u) << "null length pointer";
  // A buffer whose records would run past the 4 GB window: refused, nothing written.
  const u32 edge = 0xFFFFFFFFu - kRecord;  // room for one record
  st(len, 2 * kRecord);
  EXPECT_EQ(adapters(edge, len), 87u);
  // The first record alone would fit here, so a zero word shows that the range is checked for all
  // records before any is written.
  EXPECT_EQ(ld(edge), 0u);
  EXPECT_EQ(adapters(buf, 0xFFFFFFFE), 87u) << "a length pointer past the window";
}

TEST_F(WsAdapters, AdapterAddressComesFirst) {
  // The matching address moves to the front and the others keep their listed order, giving 2, 1,
  // 3.
  use({ipv4("eth0", ip4(10, 0, 0, 1), 0), ipv4("eth1", ip4(10, 0, 0, 2), 0), ipv4("eth2", ip4(10, 0, 0, 3), 0)},
      ip4(10, 0, 0, 2));
  u32 buf = 0;
  const std::vector<Record> got = records(&buf);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].ip, "10.0.0.2");
  EXPECT_EQ(got[1].ip, "10.0.0.1");
  EXPECT_EQ(got[2].ip, "10.0.0.3");
  EXPECT_EQ(got[0].next, buf + kRecord) << "points at the first listed";
  EXPECT_EQ(got[2].next, 0u);
}

TEST_F(WsAdapters, AdapterAddressNotListedKeepsTheOrder) {
  use({ipv4("eth0", ip4(10, 0, 0, 1), 0), ipv4("eth1", ip4(10, 0, 0, 2), 0)}, ip4(10, 0, 0, 9));
  const std::vector<Record> got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ip, "10.0.0.1");
  EXPECT_EQ(got[1].ip, "10.0.0.2");
}

TEST_F(WsAdapters, NoData) {
  const u32 len = alloc(4);
  const u32 buf = alloc(kRecord);
  const std::vector<IfEntry> one = {ipv4("eth0", ip4(10, 0, 0, 1), 0)};
  use(one, 0, true);
  // Offline is decided before either pointer is looked at: a null length pointer gives 232 here,
  // not 87.
  for (const auto& [b, l] : std::vector<std::pair<u32, u32>>{{0, 0}, {0, len}, {buf, len}, {buf, 0}}) {
    // Exactly enough for the one listed address, so the size cannot be the cause of the result.
    st(len, kRecord);
    EXPECT_EQ(adapters(b, l), 232u) << "offline " << b << " " << l;
  }
  use({ipv4("lo", ip4(127, 0, 0, 1), 0, IFF_UP | IFF_LOOPBACK), link("eth0", {1, 2, 3, 4, 5, 6})});
  EXPECT_EQ(adapters(0, len), 232u) << "no records";
  EXPECT_EQ(adapters(0, 0), 232u) << "no records before the length pointer";
  // The errno of a failed listing does not reach the guest, which gets the same 232 as for an
  // empty list.
  qelt::host::set_interface_lister([](std::vector<IfEntry>&) {
    errno = ENOMEM;
    return false;
  });
  EXPECT_EQ(adapters(0, len), 232u) << "listing failed";
}

TEST_F(WsAdapters, HostListing) {
  qelt::host::set_net_config({});
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  u32 want = 0;
  // Counts addresses, not interfaces, by the rule the stub applies. ifa_addr may be null and is
  // tested first.
  for (const ifaddrs* i = list; i; i = i->ifa_next)
    want += i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
            !(i->ifa_flags & IFF_LOOPBACK);
  freeifaddrs(list);
  const u32 len = alloc(4);
  const u32 r = adapters(0, len);
  // A host with loopback alone is valid too, so either outcome is accepted if it agrees with the
  // count.
  if (want == 0) {
    EXPECT_EQ(r, 232u);
  } else {
    EXPECT_EQ(r, 111u);
    EXPECT_EQ(ld(len), want * kRecord);
  }
}

}  // namespace
}  // namespace ws_test
