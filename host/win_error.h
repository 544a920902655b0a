// Win32 error codes the host sets as the guest thread's last error, named as Windows spells them.
#pragma once
#include "recomp/types.h"

namespace qelt::host {

// Plain constants with no logic, in three groups told apart by range: small Win32 codes, Winsock
// codes from 10000 up, and CryptoAPI codes with the top bit set. The numbers are fixed by the
// Windows ABI, so a guest may compare against them literally and they can't be renumbered.
inline constexpr u32 ERROR_SUCCESS = 0;
inline constexpr u32 ERROR_FILE_NOT_FOUND = 2;
inline constexpr u32 ERROR_PATH_NOT_FOUND = 3;
inline constexpr u32 ERROR_ACCESS_DENIED = 5;
inline constexpr u32 ERROR_INVALID_HANDLE = 6;
inline constexpr u32 ERROR_NOT_ENOUGH_MEMORY = 8;
// A separate code from ERROR_NOT_ENOUGH_MEMORY (8); a guest testing for one won't match the other.
inline constexpr u32 ERROR_OUTOFMEMORY = 14;
inline constexpr u32 ERROR_NO_MORE_FILES = 18;
inline constexpr u32 ERROR_GEN_FAILURE = 31;
inline constexpr u32 ERROR_HANDLE_EOF = 38;
inline constexpr u32 ERROR_NOT_SUPPORTED = 50;
inline constexpr u32 ERROR_FILE_EXISTS = 80;
inline constexpr u32 ERROR_INVALID_PARAMETER = 87;
inline constexpr u32 ERROR_BROKEN_PIPE = 109;
inline constexpr u32 ERROR_BUFFER_OVERFLOW = 111;
inline constexpr u32 ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr u32 ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr u32 ERROR_MOD_NOT_FOUND = 126;
inline constexpr u32 ERROR_PROC_NOT_FOUND = 127;
inline constexpr u32 ERROR_NEGATIVE_SEEK = 131;
inline constexpr u32 ERROR_ALREADY_EXISTS = 183;
inline constexpr u32 ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr u32 ERROR_NO_DATA = 232;
inline constexpr u32 ERROR_MORE_DATA = 234;
inline constexpr u32 ERROR_NO_MORE_ITEMS = 259;
inline constexpr u32 ERROR_NOT_OWNER = 288;
inline constexpr u32 ERROR_TOO_MANY_POSTS = 298;
// Not a failure: an overlapped operation has started and will finish later.
inline constexpr u32 ERROR_IO_PENDING = 997;
inline constexpr u32 ERROR_NOACCESS = 998;
inline constexpr u32 ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr u32 ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr u32 ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr u32 ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr u32 ERROR_CLASS_DOES_NOT_EXIST = 1411;
// Winsock's codes: WSABASEERR plus the BSD errno of the same name, and the name resolver's.
inline constexpr u32 WSABASEERR = 10000;
inline constexpr u32 WSAEACCES = 10013;
inline constexpr u32 WSAEFAULT = 10014;
inline constexpr u32 WSAEINVAL = 10022;
// 10000 + 35, the BSD number. Linux numbers EWOULDBLOCK 11, so adding a Linux host's errno to
// WSABASEERR would give a wrong code; errors need mapping by name.
inline constexpr u32 WSAEWOULDBLOCK = 10035;
inline constexpr u32 WSAENOTSOCK = 10038;
inline constexpr u32 WSAENOPROTOOPT = 10042;
inline constexpr u32 WSAEOPNOTSUPP = 10045;
inline constexpr u32 WSAEAFNOSUPPORT = 10047;
inline constexpr u32 WSAENETDOWN = 10050;
inline constexpr u32 WSAECONNRESET = 10054;
inline constexpr u32 WSAENOBUFS = 10055;
inline constexpr u32 WSAECONNREFUSED = 10061;
inline constexpr u32 WSAEHOSTUNREACH = 10065;
// A resolver result with no errno behind it, so it can't be derived from one.
inline constexpr u32 WSAHOST_NOT_FOUND = 11001;
// CryptoAPI's own codes.
inline constexpr u32 NTE_BAD_ALGID = 0x80090008;
// Bit 31 is set, so this is negative when read as a signed 32-bit value.
inline constexpr u32 NTE_FAIL = 0x80090020;

}  // namespace qelt::host
