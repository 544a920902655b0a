// The fixed values of the community online service that the clients rely on.
#pragma once
#include <cstdint>

namespace qelt::host {

// Virtual service addresses in host byte order (192.0.2.77 and 192.0.2.78); never routed.
inline constexpr uint32_t kAuthAddress = 0xC000024D;
inline constexpr uint32_t kLobbyAddress = 0xC000024E;
// The tunnel queries appended to the online address.
inline constexpr const char* kAuthQuery = "?svc=auth";
inline constexpr const char* kLobbyQuery = "?svc=lsg";
// Replacement names of the name table.
inline constexpr const char* kAuthName = "@auth";
inline constexpr const char* kLobbyName = "@lsg";
// The header fields of every tunnel.
inline constexpr const char* kKeyField = "X-Qelt-Key";
inline constexpr const char* kUserAgent = "QeltNative/1";
// At most this many NAT-traversal host names are redirected.
inline constexpr int kMaxNatHosts = 4;
// UDP ports on the online host: the NAT-traversal service replies from the first two, the relay is the third.
inline constexpr uint16_t kNatPort = 3074;
inline constexpr uint16_t kNatAltPort = 3075;
inline constexpr uint16_t kRelayPort = 3076;

}  // namespace qelt::host
