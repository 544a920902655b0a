// The host's network interface listing (getifaddrs), behind a seam that tests replace with a list of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelt::host {

// One entry of the listing: an IPv4 address of an interface, its link-layer address, or another family.
struct IfEntry {
  enum class Kind { ipv4, link, other };
  std::string name;
  unsigned flags = 0;  // IFF_*
  Kind kind = Kind::other;
  // ipv4: addresses in network byte order, each with whether the entry has it.
  uint32_t addr = 0, mask = 0, broadcast = 0;
  bool has_mask = false, has_broadcast = false;
  std::vector<uint8_t> hw;  // link: the hardware address
};

// The entries in listing order; false with errno set when the listing failed.
using InterfaceLister = std::function<bool(std::vector<IfEntry>&)>;

bool list_interfaces(std::vector<IfEntry>& out);
// Replaces the listing (tests); an empty function restores getifaddrs.
void set_interface_lister(InterfaceLister lister);

}  // namespace qelt::host
