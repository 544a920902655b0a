/*
 * Answers name, address and adapter queries by writing 32-bit structures into guest memory, with
 * guest addresses as their pointers. A host name goes through dns_map first; its replacement, if
 * there is one, is either turned into a fixed address or given to the resolver. Adapter queries
 * flatten the host's interface list into one record for each usable IPv4 address and chain the
 * records. Address texts and host entries live in per-thread blocks, so a call overwrites what the
 * same function gave that thread before.
 */
#include "host/net/ws_names.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/def.h"
#include "host/kernel32/k32_mem.h"
#include "host/net/net_config.h"
#include "host/net/net_interfaces.h"
#include "host/net/net_resolver.h"
#include "host/net/ws2_32.h"
#include "host/net/ws_tunnel.h"
#include "host/win_error.h"

namespace qelt::host {

namespace {

constexpr u32 kNtoaSize = 16;
// The pointer list runs from 20 to 56, which is nine u32 slots: eight addresses and the zero that
// ends them.
constexpr u32 kMaxAddresses = 8;
// Offsets in the hostent block.
constexpr u32 kAliases = 16, kAddrList = 20, kAddrs = 56, kName = 88, kNameCap = 256;
// Offsets in an adapter record.
constexpr u32 kAdapterName = 8, kAdapterNameCap = 260, kDescription = 268, kDescriptionCap = 132;
constexpr u32 kAddressLength = 400, kAddress = 404, kIndex = 412, kType = 416, kDhcpEnabled = 420;
// An address entry takes 40 bytes (4 + 16 + 16 + 4), which puts the three entries at 428, 468 and
// 508.
constexpr u32 kCurrentIp = 424, kIpList = 428, kGateway = 468, kDhcpServer = 508;
constexpr u32 kIpText = 4, kMaskText = 20, kIpTextCap = 16;
constexpr u32 kEthernet = 6;

thread_local u32 t_ntoa = 0;
thread_local u32 t_hostent = 0;

// These helpers copy bytes, so addr needs no alignment, but they check no range: the caller must
// know that addr is valid.
void st16(u32 addr, u32 v) {
  const u16 h = u16(v);
  std::memcpy(guest(addr), &h, 2);
}
void st32(u32 addr, u32 v) { std::memcpy(guest(addr), &v, 4); }
u32 ld32(u32 addr) {
  u32 v;
  std::memcpy(&v, guest(addr), 4);
  return v;
}

// The calling thread's block of `size` bytes, taken at its first use; 0 when the heap has none to give.
u32 thread_block(u32& block, u32 size) {
  // A failed allocation leaves block at 0, so the next call tries again.
  if (block == 0) block = hp_alloc_default(size);
  return block;
}

std::string host_name() {
  char name[256] = {};
  // The last byte is held back, so a name that fills the buffer still ends in a zero.
  gethostname(name, sizeof name - 1);
  return name;
}

std::string dotted(uint32_t addr_be) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{addr_be};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// One adapter record: an IPv4 address of an interface that is up and not loopback.
struct Adapter {
  std::string name;
  uint32_t addr = 0, mask = 0;  // network byte order
  u32 index = 0;
  uint8_t hw[6] = {};
};

std::vector<Adapter> adapters(const std::vector<IfEntry>& entries) {
  std::vector<Adapter> out;
  for (const IfEntry& e : entries) {
    if (e.kind != IfEntry::Kind::ipv4 || !(e.flags & IFF_UP) || (e.flags & IFF_LOOPBACK)) continue;
    Adapter a;
    a.name = e.name;
    a.addr = e.addr;
    a.mask = e.has_mask ? e.mask : 0;
    a.index = if_nametoindex(e.name.c_str());
    // The hardware address comes from a separate link entry of the same name. Without one of 6
    // bytes, hw stays zero.
    for (const IfEntry& link : entries)
      if (link.kind == IfEntry::Kind::link && link.name == e.name && link.hw.size() == sizeof a.hw)
        std::memcpy(a.hw, link.hw.data(), sizeof a.hw);
    out.push_back(std::move(a));
  }
  if (const uint32_t want = net_config().adapter_ip) {
    auto it = std::find_if(out.begin(), out.end(), [&](const Adapter& a) { return ntohl(a.addr) == want; });
    // Brings the configured address to the front and keeps the others in order: A, B, C with C
    // wanted becomes C, A, B. An address that is not found changes nothing.
    if (it != out.end()) std::rotate(out.begin(), it, it + 1);
  }
  return out;
}

void put_text(u32 addr, u32 cap, const std::string& s) { put_cstr(addr, cap, s.substr(0, cap - 1)); }

// An address entry (Next, the address text, the mask text, Context) of an adapter record.
void put_ip_entry(u32 at, const std::string& ip, const std::string& mask) {
  put_text(at + kIpText, kIpTextCap, ip);
  put_text(at + kMaskText, kIpTextCap, mask);
}

// Expects a zeroed record, since fields not written here must read as 0. next is the guest address
// of the following record, or 0 for the last.
void put_adapter(u32 at, u32 next, const Adapter& a) {
  st32(at, next);
  st32(at + 4, a.index);
  put_text(at + kAdapterName, kAdapterNameCap, a.name);
  put_text(at + kDescription, kDescriptionCap, a.name);
  st32(at + kAddressLength, sizeof a.hw);
  std::memcpy(guest(at + kAddress), a.hw, sizeof a.hw);
  st32(at + kIndex, a.index);
  st32(at + kType, kEthernet);
  st32(at + kDhcpEnabled, 1);
  // Points into this same record, so the record is only valid at the address it was written for.
  st32(at + kCurrentIp, at + kIpList);
  put_ip_entry(at + kIpList, dotted(a.addr), dotted(a.mask));
  put_ip_entry(at + kGateway, "0.0.0.0", "0.0.0.0");
  put_ip_entry(at + kDhcpServer, "0.0.0.0", "0.0.0.0");
}

}  // namespace

u32 ws_inet_addr(cpu::Thread&, u32 text) { return inet_addr(a2s(text).c_str()); }

u32 ws_inet_ntoa(cpu::Thread&, u32 addr) {
  const u32 buf = thread_block(t_ntoa, kNtoaSize);
  if (buf != 0) put_cstr(buf, kNtoaSize, dotted(addr));
  return buf;
}

u32 ws_gethostname(cpu::Thread& t, u32 buf, u32 len) {
  const std::string name = host_name();
  // A null buffer or one past the window is refused as a short one is.
  if (len < name.size() + 1 || buf == 0 || !in_guest_window(buf, name.size() + 1)) {
    set_last_error(t, WSAEFAULT);
    return kSocketError;
  }
  put_cstr(buf, len, name);
  return 0;
}

u32 ws_gethostbyname(cpu::Thread& t, u32 name) {
  const u32 he = thread_block(t_hostent, kHostentSize);
  if (he == 0) {
    set_last_error(t, WSAENOBUFS);
    return 0;
  }
  std::string asked = a2s(name);
  if (asked.empty()) asked = host_name();
  const DnsMap& table = dns_map();
  const auto replaced = table.find(asked);
  // Only the look-up uses the replacement; the guest gets back the name it asked for.
  const std::string& lookup = replaced != table.end() ? replaced->second : asked;
  std::vector<uint32_t> answer;
  // Names that begin with '@' stop here and never reach the resolver. The value is in host order,
  // while answer holds network order.
  if (const auto virtual_address = replacement_address(lookup))
    answer.push_back(htonl(*virtual_address));
  else if (!resolve_ipv4(lookup, answer))
    answer.clear();
  // Tested before the block is cleared, so a failed look-up leaves the thread's previous result
  // intact.
  if (answer.empty()) {
    set_last_error(t, WSAHOST_NOT_FOUND);
    return 0;
  }
  // The zeros also end the address list and make the alias list empty; no terminator is written
  // below.
  std::memset(guest(he), 0, kHostentSize);
  u32 count = 0;
  for (size_t i = 0; i < answer.size() && count < kMaxAddresses; i++) {
    // Skips an address that occurred earlier: A, B, A gives A, B. The slots go by count rather
    // than i, so no gap is left.
    if (std::find(answer.begin(), answer.begin() + i, answer[i]) != answer.begin() + i) continue;
    st32(he + kAddrs + 4 * count, answer[i]);
    st32(he + kAddrList + 4 * count, he + kAddrs + 4 * count);
    count++;
  }
  st32(he, he + kName);
  st32(he + 4, he + kAliases);
  st16(he + 8, AF_INET);
  st16(he + 10, 4);
  st32(he + 12, he + kAddrList);
  put_cstr(he + kName, kNameCap, asked);
  return he;
}

u32 get_adapters_info(cpu::Thread&, u32 buf, u32 len_at) {
  if (net_config().offline) return ERROR_NO_DATA;
  std::vector<IfEntry> entries;
  if (!list_interfaces(entries)) return ERROR_NO_DATA;
  const std::vector<Adapter> list = adapters(entries);
  if (list.empty()) return ERROR_NO_DATA;
  // Computed in 64 bits so that the range check below sees the true size; two adapters need 2 *
  // 648 = 1296.
  const u64 needed = u64(kAdapterInfoSize) * list.size();
  if (len_at == 0 || !in_guest_window(len_at, 4) || needed > 0xFFFFFFFF) return ERROR_INVALID_PARAMETER;
  // A null buffer is a size query and gets the same answer as a short one: the size needed, with
  // no record written.
  if (buf == 0 || ld32(len_at) < needed) {
    st32(len_at, u32(needed));
    return ERROR_BUFFER_OVERFLOW;
  }
  if (!in_guest_window(buf, needed)) return ERROR_INVALID_PARAMETER;
  std::memset(guest(buf), 0, needed);
  for (size_t i = 0; i < list.size(); i++) {
    const u32 at = buf + u32(i) * kAdapterInfoSize;
    // With two records, the first holds buf + 648 as its next pointer and the second holds 0.
    put_adapter(at, i + 1 < list.size() ? at + kAdapterInfoSize : 0, list[i]);
  }
  return ERROR_SUCCESS;
}

}  // namespace qelt::host
