/*
 * Turns a host name into IPv4 addresses, through an installed replacement function or getaddrinfo.
 * resolve_ipv4 clears the output, copies the shared function under g_resolver_mu and calls the
 * copy unlocked, so a slow look-up holds up neither set_resolver nor other look-ups. When
 * getaddrinfo fails, the output stays empty.
 */
#include "host/net/net_resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

namespace qelt::host {

namespace {

std::mutex g_resolver_mu;
Resolver g_resolver;

// Blocks the calling thread; the resolver's own time-outs bound the wait.
bool host_resolve(const std::string& name, std::vector<uint32_t>& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  // Any getaddrinfo error, a temporary one included, reads as a name that does not resolve.
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return false;
  for (const addrinfo* a = list; a; a = a->ai_next)
    if (a->ai_family == AF_INET && a->ai_addr)
      out.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(list);
  return true;
}

}  // namespace

bool resolve_ipv4(const std::string& name, std::vector<uint32_t>& out) {
  out.clear();
  Resolver resolver;
  {
    std::lock_guard lock(g_resolver_mu);
    resolver = g_resolver;
  }
  return resolver ? resolver(name, out) : host_resolve(name, out);
}

void set_resolver(Resolver resolver) {
  std::lock_guard lock(g_resolver_mu);
  g_resolver = std::move(resolver);
}

}  // namespace qelt::host
