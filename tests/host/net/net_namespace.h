// A network namespace of the test's own, entered by a child process, and the few link and address changes
// the tests make inside it (netlink and interface ioctls, no outside tools).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ws_test {

// Runs body in a forked child inside a new network namespace (a new user namespace too when the process may
// not make one alone); the child's report, or nullopt when no namespace could be made. The caller's
// namespace is never changed. The child gets at most `seconds` before it is killed (the report then says so).
std::optional<std::string> run_in_net_namespace(const std::function<std::string()>& body, int seconds = 20);

// Inside the namespace: sets a link up; adds a veth pair; gives a link an IPv4 address (host order) with a
// prefix length (the broadcast address follows from it). False with errno on failure.
bool set_link_up(const char* name);
bool add_veth_pair(const char* name, const char* peer);
bool add_ipv4_address(const char* name, uint32_t addr, int prefix);

}  // namespace ws_test
