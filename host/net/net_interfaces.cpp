/*
 * Gives the host's network interfaces as plain entries, from an installed replacement function if
 * there is one, else from getifaddrs. list_interfaces empties the caller's vector, copies the
 * shared function under g_lister_mu and calls the copy after the lock is released.
 * set_interface_lister changes the function under the same mutex, so a listing uses either the old
 * one or the new one.
 */
#include "host/net/net_interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

namespace qelt::host {

namespace {

std::mutex g_lister_mu;
InterfaceLister g_lister;

uint32_t ipv4_of(const sockaddr* a) { return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr; }

bool host_interfaces(std::vector<IfEntry>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    IfEntry e;
    e.name = i->ifa_name ? i->ifa_name : "";
    e.flags = i->ifa_flags;
    // ifa_addr may be null; AF_UNSPEC then matches neither branch and the entry is kept with kind
    // other.
    const int family = i->ifa_addr ? i->ifa_addr->sa_family : AF_UNSPEC;
    if (family == AF_INET) {
      e.kind = IfEntry::Kind::ipv4;
      e.addr = ipv4_of(i->ifa_addr);
      if (i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET) {
        e.has_mask = true;
        e.mask = ipv4_of(i->ifa_netmask);
      }
      if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr && i->ifa_broadaddr->sa_family == AF_INET) {
        e.has_broadcast = true;
        e.broadcast = ipv4_of(i->ifa_broadaddr);
      }
    } else if (family == AF_PACKET) {
      e.kind = IfEntry::Kind::link;
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      // The length is capped at the array's 8 bytes: a sll_halen of 6 copies 6, one of 20 copies
      // 8.
      e.hw.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr));
    }
    out.push_back(std::move(e));
  }
  freeifaddrs(list);
  return true;
}

}  // namespace

bool list_interfaces(std::vector<IfEntry>& out) {
  out.clear();
  InterfaceLister lister;
  {
    std::lock_guard lock(g_lister_mu);
    // Copied so that the call below runs unlocked; a lister that itself calls set_interface_lister
    // would otherwise lock the mutex twice.
    lister = g_lister;
  }
  return lister ? lister(out) : host_interfaces(out);
}

void set_interface_lister(InterfaceLister lister) {
  std::lock_guard lock(g_lister_mu);
  g_lister = std::move(lister);
}

}  // namespace qelt::host
