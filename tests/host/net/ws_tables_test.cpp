// The tables between Winsock and Linux: errno values by their names, option levels and names, time-outs and
// backlogs.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/net/ws_errno.h"
#include "host/net/ws_options.h"

using namespace qelt::host;

namespace {

// The BSD numbers of the errno names that BSD has beyond 1 to 34 (EAGAIN among them).
const std::map<std::string, int> kBsdByName = {
    {"EAGAIN", 35},          {"EINPROGRESS", 36},     {"EALREADY", 37},        {"ENOTSOCK", 38},
    {"EDESTADDRREQ", 39},    {"EMSGSIZE", 40},        {"EPROTOTYPE", 41},      {"ENOPROTOOPT", 42},
    {"EPROTONOSUPPORT", 43}, {"ESOCKTNOSUPPORT", 44}, {"EOPNOTSUPP", 45},      {"EPFNOSUPPORT", 46},
    {"EAFNOSUPPORT", 47},    {"EADDRINUSE", 48},      {"EADDRNOTAVAIL", 49},   {"ENETDOWN", 50},
    {"ENETUNREACH", 51},     {"ENETRESET", 52},       {"ECONNABORTED", 53},    {"ECONNRESET", 54},
    {"ENOBUFS", 55},         {"EISCONN", 56},         {"ENOTCONN", 57},        {"ESHUTDOWN", 58},
    {"ETOOMANYREFS", 59},    {"ETIMEDOUT", 60},       {"ECONNREFUSED", 61},    {"ELOOP", 62},
    {"ENAMETOOLONG", 63},    {"EHOSTDOWN", 64},       {"EHOSTUNREACH", 65},    {"ENOTEMPTY", 66},
    {"EUSERS", 68},          {"EDQUOT", 69},          {"ESTALE", 70},          {"EREMOTE", 71},
    {"ENOLCK", 77},          {"ENOSYS", 78},          {"EOVERFLOW", 84},       {"ECANCELED", 89},
    {"EIDRM", 90},           {"ENOMSG", 91},          {"EILSEQ", 92},          {"EBADMSG", 94},
    {"EMULTIHOP", 95},       {"ENODATA", 96},         {"ENOLINK", 97},         {"ENOSR", 98},
    {"ENOSTR", 99},          {"EPROTO", 100},         {"ETIME", 101},          {"ENOTRECOVERABLE", 104},
    {"EOWNERDEAD", 105},     {"EDEADLK", 11},
};

// Linux and BSD number the errnos past 34 differently, so the expected value is built from the
// errno's name. ECONNREFUSED is 111 on Linux; its name finds 61, so bsd_errno(111) must give 61
// and wsa_error(111) 10061.
TEST(WsTables, ErrnoByName) {
  int named = 0;
  for (int e = 1; e <= 133; e++) {
    const char* name = strerrorname_np(e);
    // Linux has gaps at 41 and 58. They have no name to look up, and wsa_error must still answer
    // them with WSAEINVAL.
    if (!name) {  // a number Linux leaves unused
      EXPECT_EQ(wsa_error(e), 10022u) << e;
      continue;
    }
    int bsd = 0;
    // The map has to be asked before the range check. EAGAIN is 11 on Linux but 35 on BSD, and
    // EDEADLK is the reverse, so keeping numbers up to 34 first would expect 11 for EAGAIN. A name
    // above 34 that is not in the map leaves bsd at 0.
    if (auto it = kBsdByName.find(name); it != kBsdByName.end())
      bsd = it->second;
    else if (e <= 34)
      bsd = e;
    EXPECT_EQ(bsd_errno(e), bsd) << name;
    // Two numbers leave the 10000 + bsd rule: EPIPE (32) becomes WSAECONNRESET and EINPROGRESS
    // (36) becomes WSAEWOULDBLOCK. 0 and the numbers from 100 up fall to WSAEINVAL, so EPROTO
    // (100) gives 10022 and not 10100.
    const uint32_t want = bsd == 32 ? 10054 : bsd == 36 ? 10035 : bsd >= 1 && bsd <= 99 ? 10000 + bsd : 10022;
    EXPECT_EQ(wsa_error(e), want) << name;
    named += bsd != 0;
  }
  // A floor on the errnos that have a BSD number, so that the loop cannot pass with nearly all of
  // them in the 0 case.
  EXPECT_GT(named, 80);
  // The cases the callers rely on, by value.
  EXPECT_EQ(wsa_error(EAGAIN), 10035u);
  EXPECT_EQ(wsa_error(EINPROGRESS), 10035u);
  EXPECT_EQ(wsa_error(EPIPE), 10054u);
  EXPECT_EQ(wsa_error(ECONNREFUSED), 10061u);
  EXPECT_EQ(wsa_error(EHOSTUNREACH), 10065u);
  // On Linux ENOTSUP is the same number as EOPNOTSUPP, hence BSD 45 and 10045.
  EXPECT_EQ(wsa_error(ENOTSUP), 10045u);
  EXPECT_EQ(wsa_error(EINVAL), 10022u);
  EXPECT_EQ(wsa_error(EACCES), 10013u);
  EXPECT_EQ(wsa_error(ENETDOWN), 10050u);
  EXPECT_EQ(wsa_error(ENOBUFS), 10055u);
  EXPECT_EQ(wsa_error(ECHRNG), 10022u) << "no BSD name";
  // 0 and 134 lie just outside the loop's range and check both ends of the lookup.
  EXPECT_EQ(wsa_error(0), 10022u);
  EXPECT_EQ(wsa_error(134), 10022u);
}

TEST(WsTables, Options) {
  struct Case {
    uint32_t level, name;
    int host_level, host_name;
  };
  // Each row pairs the level and name a Winsock guest passes with the pair that Linux setsockopt
  // takes. Level 0xFFFF is Winsock's SOL_SOCKET, which is 1 on Linux.
  const Case cases[] = {
      {0xFFFF, 0x0004, SOL_SOCKET, SO_REUSEADDR},   {0xFFFF, 0x0008, SOL_SOCKET, SO_KEEPALIVE},
      {0xFFFF, 0x0010, SOL_SOCKET, SO_DONTROUTE},   {0xFFFF, 0x0020, SOL_SOCKET, SO_BROADCAST},
      {0xFFFF, 0x0080, SOL_SOCKET, SO_LINGER},      {0xFFFF, 0x0100, SOL_SOCKET, SO_OOBINLINE},
      {0xFFFF, 0x1001, SOL_SOCKET, SO_SNDBUF},      {0xFFFF, 0x1002, SOL_SOCKET, SO_RCVBUF},
      {0xFFFF, 0x1003, SOL_SOCKET, SO_SNDLOWAT},    {0xFFFF, 0x1004, SOL_SOCKET, SO_RCVLOWAT},
      {0xFFFF, 0x1005, SOL_SOCKET, SO_SNDTIMEO},    {0xFFFF, 0x1006, SOL_SOCKET, SO_RCVTIMEO},
      {0xFFFF, 0x1007, SOL_SOCKET, SO_ERROR},       {0xFFFF, 0x1008, SOL_SOCKET, SO_TYPE},
      {0, 1, IPPROTO_IP, IP_OPTIONS},               {0, 2, IPPROTO_IP, IP_HDRINCL},
      {0, 3, IPPROTO_IP, IP_TOS},                   {0, 4, IPPROTO_IP, IP_TTL},
      {0, 9, IPPROTO_IP, IP_MULTICAST_IF},          {0, 10, IPPROTO_IP, IP_MULTICAST_TTL},
      {0, 11, IPPROTO_IP, IP_MULTICAST_LOOP},       {0, 12, IPPROTO_IP, IP_ADD_MEMBERSHIP},
      {0, 13, IPPROTO_IP, IP_DROP_MEMBERSHIP},      {6, 1, IPPROTO_TCP, TCP_NODELAY},
  };
  for (const Case& c : cases) {
    const auto host = host_option(c.level, c.name);
    // ASSERT and not EXPECT, because the next line dereferences the result and an empty one must
    // not get that far.
    ASSERT_TRUE(host) << std::hex << c.level << " " << c.name;
    EXPECT_EQ(*host, (HostOption{c.host_level, c.host_name})) << std::hex << c.level << " " << c.name;
  }
  // The Linux numbers, as the names above stand for.
  EXPECT_EQ((HostOption{SOL_SOCKET, SO_LINGER}), (HostOption{1, 13}));
  EXPECT_EQ((HostOption{IPPROTO_IP, IP_ADD_MEMBERSHIP}), (HostOption{0, 35}));
  // Levels 17 and 41 have no rows above; the other pairs use a known level with a name that has
  // none. {0xFFFF, 2} also shows that the Linux number of SO_REUSEADDR is not taken for the
  // guest's.
  const std::pair<uint32_t, uint32_t> unknown[] = {{17, 1}, {0xFFFF, 0x1009}, {0xFFFF, 2}, {0, 5}, {6, 2}, {41, 1}};
  for (const auto& [level, name] : unknown) EXPECT_FALSE(host_option(level, name)) << level << " " << name;
}

TEST(WsTables, TimesAndBacklogs) {
  const timeval tv = ms_to_timeval(2500);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 500000);
  EXPECT_EQ(timeval_to_ms({2, 500000}), 2500u);
  // Parts of a millisecond are dropped, not rounded: 999 microseconds give 0.
  EXPECT_EQ(timeval_to_ms({0, 999}), 0u);
  EXPECT_EQ(ms_to_timeval(999).tv_usec, 999000);
  EXPECT_EQ(select_timeout_ms(1, 500000), 1500);
  EXPECT_EQ(select_timeout_ms(0, 999), 0);
  // 0xFFFFFFFF seconds times 1000 does not fit an int, so the result has to stop at the largest
  // one and not wrap to a negative or short wait.
  EXPECT_EQ(select_timeout_ms(0xFFFFFFFF, 0), 0x7FFFFFFF);

  EXPECT_EQ(host_backlog(1000), 128);
  // A backlog with the top bit set must reach the cap of 128 and not pass through as -1.
  EXPECT_EQ(host_backlog(0xFFFFFFFF), 128);
  EXPECT_EQ(host_backlog(128), 128);
  EXPECT_EQ(host_backlog(5), 5);
  EXPECT_EQ(host_backlog(0), 0);
}

}  // namespace
