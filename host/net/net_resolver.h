// The host's name resolver (getaddrinfo for IPv4, any socket type), behind a seam that tests replace with a list
// of their own.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelt::host {

// The answer's IPv4 addresses in network byte order, in the resolver's order (one per socket type, so an
// address may repeat); false when the name does not resolve.
using Resolver = std::function<bool(const std::string& name, std::vector<uint32_t>& out)>;

bool resolve_ipv4(const std::string& name, std::vector<uint32_t>& out);
// Replaces the resolver (tests); an empty function restores getaddrinfo.
void set_resolver(Resolver resolver);

}  // namespace qelt::host
