/*
 * Translates Linux errno values to Winsock errors by way of the BSD numbers. bsd_errno searches
 * the table first and falls back to the number itself from 1 to 34. wsa_error then handles two
 * special cases, adds the Winsock base, or settles for WSAEINVAL.
 */
#include "host/net/ws_errno.h"

#include <cerrno>

#include "host/win_error.h"

namespace qelt::host {

namespace {

// The Linux errno values whose BSD number differs; 1 to 34 are the same on both but EAGAIN.
struct Renumbered {
  int linux_errno, bsd;
};
// EAGAIN and EDEADLK need entries though both names exist on BSD: Linux numbers them 11 and 35,
// BSD the other way round.
constexpr Renumbered kRenumbered[] = {
    {EAGAIN, 35},          {EDEADLK, 11},         {ENAMETOOLONG, 63},    {ENOLCK, 77},
    {ENOSYS, 78},          {ENOTEMPTY, 66},       {ELOOP, 62},           {ENOMSG, 91},
    {EIDRM, 90},           {ENOSTR, 99},          {ENODATA, 96},         {ETIME, 101},
    {ENOSR, 98},           {EREMOTE, 71},         {ENOLINK, 97},         {EPROTO, 100},
    {EMULTIHOP, 95},       {EBADMSG, 94},         {EOVERFLOW, 84},       {EILSEQ, 92},
    {EUSERS, 68},          {ENOTSOCK, 38},        {EDESTADDRREQ, 39},    {EMSGSIZE, 40},
    {EPROTOTYPE, 41},      {ENOPROTOOPT, 42},     {EPROTONOSUPPORT, 43}, {ESOCKTNOSUPPORT, 44},
    {EOPNOTSUPP, 45},      {EPFNOSUPPORT, 46},    {EAFNOSUPPORT, 47},    {EADDRINUSE, 48},
    {EADDRNOTAVAIL, 49},   {ENETDOWN, 50},        {ENETUNREACH, 51},     {ENETRESET, 52},
    {ECONNABORTED, 53},    {ECONNRESET, 54},      {ENOBUFS, 55},         {EISCONN, 56},
    {ENOTCONN, 57},        {ESHUTDOWN, 58},       {ETOOMANYREFS, 59},    {ETIMEDOUT, 60},
    {ECONNREFUSED, 61},    {EHOSTDOWN, 64},       {EHOSTUNREACH, 65},    {EALREADY, 37},
    {EINPROGRESS, 36},     {ESTALE, 70},          {EDQUOT, 69},          {ECANCELED, 89},
    {EOWNERDEAD, 105},     {ENOTRECOVERABLE, 104},
};

constexpr int kBsdPipe = 32;
constexpr int kBsdInProgress = 36;

}  // namespace

int bsd_errno(int linux_errno) {
  for (const Renumbered& r : kRenumbered)
    if (r.linux_errno == linux_errno) return r.bsd;
  // The table must be searched first, or EAGAIN would leave here as 11.
  return linux_errno >= 1 && linux_errno <= 34 ? linux_errno : 0;
}

uint32_t wsa_error(int linux_errno) {
  const int bsd = bsd_errno(linux_errno);
  // Both special cases lie within 1 to 99, so they must come before the range test.
  if (bsd == kBsdPipe) return WSAECONNRESET;
  if (bsd == kBsdInProgress) return WSAEWOULDBLOCK;
  // ECONNREFUSED is 111 on Linux, 61 in the table and 10061 here; EPROTO becomes 100 and falls
  // through.
  if (bsd >= 1 && bsd <= 99) return uint32_t(WSABASEERR + bsd);
  return WSAEINVAL;
}

}  // namespace qelt::host
