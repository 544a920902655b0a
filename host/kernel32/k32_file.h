// Files of the game: the kernel object on a host descriptor, the standard handles, CreateFile over the game
// folder and its writable overlay (with copy-on-write of game files), and the registration of the kernel32
// file functions.
#pragma once
#include <string>

#include "host/core.h"

namespace qelt::cpu {
class Thread;
}

namespace qelt::host {

inline constexpr u32 kGenericRead = 0x80000000;
inline constexpr u32 kGenericWrite = 0x40000000;
inline constexpr u32 kCreateNew = 1;
inline constexpr u32 kCreateAlways = 2;
inline constexpr u32 kOpenExisting = 3;
inline constexpr u32 kOpenAlways = 4;
inline constexpr u32 kTruncateExisting = 5;
inline constexpr u32 kFileFlagBackupSemantics = 0x02000000;
inline constexpr u32 kInvalidHandleValue = 0xFFFFFFFF;

inline constexpr u32 kAttributeDirectory = 0x10;
inline constexpr u32 kAttributeArchive = 0x20;
inline constexpr u32 kAttributeNormal = 0x80;

// FILETIME: 100 ns units since 1601-01-01 00:00 UTC; kFiletimeEpoch is 1970-01-01 in those units.
inline constexpr u64 kFiletimePerSecond = 10000000;
inline constexpr u64 kFiletimeEpoch = 116444736000000000ull;
// Whole seconds since 1970 as a FILETIME, in unsigned arithmetic (times before 1601 wrap).
inline u64 filetime(i64 seconds) { return u64(seconds) * kFiletimePerSecond + kFiletimeEpoch; }

// A kernel object of kind File on a host descriptor, which it closes when it is 3 or above.
struct FileObj : KObj {
  FileObj(int fd, std::string host_path);
  ~FileObj() override;
};

// Guest handles of the host's standard input, output and error; set by init_k32_file.
extern u32 g_std_in;
extern u32 g_std_out;
extern u32 g_std_err;

// The Win32 error for the errno of a failed host call.
u32 errno_to_win32(int err);
// The host descriptor behind a handle; -1 when the handle names no file object.
int fd_of_handle(u32 handle);
// Creates every missing folder above a host path, not the path itself; failures are ignored.
void mkdirs_parents(const std::string& path);
// The game-folder twin of an overlay path; empty for a path outside the overlay.
std::string base_of(const std::string& path);

// Opens or creates the file a guest path names, by the access mask, the disposition and the flags of
// CreateFile; the new handle, or kInvalidHandleValue. Sets the thread's last error either way.
u32 create_file(cpu::Thread& t, const std::string& path, u32 access, u32 disposition, u32 flags);

// Completes a transfer on an OVERLAPPED record (none for 0): Internal 0, InternalHigh the count, and its
// event, if any, signalled.
void complete_overlapped(cpu::Thread& t, u32 overlapped, u32 count);

// Makes the standard handles and registers the kernel32 file functions.
void init_k32_file();

// Registrations of the reading, writing and information functions, of the directory, search and path
// functions and of the file mappings, in the order init_k32_file keeps.
void def_k32_file_io();
void def_k32_dir();
void def_k32_file_mapping();

}  // namespace qelt::host
