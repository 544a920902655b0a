// Reading, writing, the file pointer and file information on handles; attributes by path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cpu/thread.h"
#include "host/def.h"
#include "host/kernel32/k32_file.h"
#include "host/kernel32/k32_sync.h"
#include "host/paths.h"
#include "host/win_error.h"
#include "recomp/guest_mem.h"

namespace qelt::host {
namespace {

using cpu::Thread;

constexpr u32 kInvalidResult = 0xFFFFFFFF;  // INVALID_SET_FILE_POINTER, INVALID_FILE_SIZE, ..._ATTRIBUTES
// A method other than 0 or 1 seeks from the end, so an unknown value is not rejected.
int whence_of(u32 method) { return method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END; }

// The record keeps the low half of the offset at byte 8 and the high half at 12: low 0x10 with
// high 1 gives 0x100000010.
u64 overlapped_offset(Thread& t, u32 ov) {
  return recomp::ld32(t.ctx, ov + 8) | u64(recomp::ld32(t.ctx, ov + 12)) << 32;
}

// ReadFile and WriteFile: one host transfer straight between the file and guest memory at `buf`.
template <bool kWrite>
u32 transfer(Thread& t, u32 h, u32 buf, u32 n, u32 done_out, u32 ov) {
  int fd = fd_of_handle(h);
  if (fd < 0) {
    set_last_error(t, ERROR_INVALID_HANDLE);
    return 0;
  }
  // The host call works on a raw pointer into guest memory, so the whole range must be checked
  // before the pointer is formed.
  if (!in_guest_window(buf, n)) {
    set_last_error(t, ERROR_NOACCESS);
    return 0;
  }
  u8* p = g_host->base + buf;
  ssize_t r;
  // With a record the transfer uses the record's offset and leaves the file pointer where it was;
  // without one it starts at the file pointer and advances it.
  if (ov) {
    off_t at = off_t(overlapped_offset(t, ov));
    r = kWrite ? pwrite(fd, p, n, at) : pread(fd, p, n, at);
  } else {
    r = kWrite ? ::write(fd, p, n) : ::read(fd, p, n);
  }
  if (r < 0) {
    set_last_error(t, errno_to_win32(errno));
    return 0;
  }
  // A short count is still success. A read at the end of the file returns 1 with a count of 0,
  // which is how the guest recognises the end.
  if (done_out) recomp::st32(t.ctx, done_out, u32(r));
  complete_overlapped(t, ov, u32(r));
  return 1;
}

// False both for a handle that is no file and for a failed fstat; callers report either as an
// invalid handle.
bool stat_of(u32 h, struct stat& st) {
  int fd = fd_of_handle(h);
  return fd >= 0 && fstat(fd, &st) == 0;
}

u32 get_file_attributes(Thread& t, const std::string& path) {
  struct stat st;
  if (stat(winpath_to_host(path, false).c_str(), &st) != 0) {
    set_last_error(t, ERROR_FILE_NOT_FOUND);
    return kInvalidResult;
  }
  return S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
}

}  // namespace

// transfer calls this after the host call has finished, so the record is complete before ReadFile
// or WriteFile returns.
void complete_overlapped(Thread& t, u32 ov, u32 count) {
  if (!ov) return;
  recomp::st32(t.ctx, ov, 0);
  recomp::st32(t.ctx, ov + 4, count);
  u32 event = recomp::ld32(t.ctx, ov + 16);
  if (!event) return;
  // The low bit of the event field is a Win32 flag for completion ports, not part of the handle,
  // so it is masked off before the lookup.
  std::shared_ptr<KObj> obj = g_host->get(event & ~1u);
  if (!obj) return;
  // The flag is set and the waiters are notified under one hold of the lock, so no thread holding
  // wait_mu sees the event signalled with its notification still pending.
  std::lock_guard lock(g_host->wait_mu);
  obj->signalled.store(1);
  notify_waiters(obj.get());
}

void def_k32_file_io() {
  const char* k32 = "kernel32.dll";
  def(k32, "ReadFile", [](Thread& t, unsigned h, unsigned buf, unsigned n, unsigned done, unsigned ov) {
    return transfer<false>(t, h, buf, n, done, ov);
  });
  def(k32, "WriteFile", [](Thread& t, unsigned h, unsigned buf, unsigned n, unsigned done, unsigned ov) {
    return transfer<true>(t, h, buf, n, done, ov);
  });
  def(k32, "GetOverlappedResult", [](Thread& t, unsigned, unsigned ov, unsigned done, unsigned) {
    // No waiting is needed, as transfers are synchronous; the count is the one complete_overlapped
    // stored at byte 4.
    if (done) recomp::st32(t.ctx, done, recomp::ld32(t.ctx, ov + 4));
    return 1u;
  });
  def(k32, "SetFilePointer", [](Thread& t, unsigned h, unsigned low, unsigned high_io, unsigned method) {
    int fd = fd_of_handle(h);
    if (fd < 0) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return kInvalidResult;
    }
    // Without a high word the low word is signed: 0xFFFFFFF0 moves back 16 bytes. With a high word
    // of 0 the same low word moves forward 4294967280 bytes.
    i64 distance = high_io ? i64(u64(recomp::ld32(t.ctx, high_io)) << 32 | low) : i64(i32(low));
    off_t pos = lseek(fd, off_t(distance), whence_of(method));
    if (pos < 0) {
      set_last_error(t, ERROR_NEGATIVE_SEEK);
      return kInvalidResult;
    }
    if (high_io) recomp::st32(t.ctx, high_io, u32(u64(pos) >> 32));
    // 0xFFFFFFFF can be the low half of a valid position, so the last error is cleared to let the
    // guest tell that result from a failure.
    set_last_error(t, ERROR_SUCCESS);
    return u32(pos);
  });
  def(k32, "SetFilePointerEx", [](Thread& t, unsigned h, unsigned low, unsigned high, unsigned pos_out,
                                  unsigned method) {
    int fd = fd_of_handle(h);
    if (fd < 0) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0u;
    }
    // Both halves arrive by value here and form one signed 64-bit distance; high 0xFFFFFFFF with
    // low 0xFFFFFFFF is -1.
    off_t pos = lseek(fd, off_t(u64(high) << 32 | low), whence_of(method));
    if (pos < 0) {
      set_last_error(t, ERROR_NEGATIVE_SEEK);
      return 0u;
    }
    if (pos_out) recomp::st64(t.ctx, pos_out, u64(pos));
    return 1u;
  });
  def(k32, "GetFileSize", [](Thread& t, unsigned h, unsigned high_out) {
    struct stat st;
    if (!stat_of(h, st)) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return kInvalidResult;
    }
    // A file of 5 GiB (0x140000000 bytes) stores 1 here and returns 0x40000000.
    if (high_out) recomp::st32(t.ctx, high_out, u32(u64(st.st_size) >> 32));
    return u32(st.st_size);
  });
  def(k32, "GetFileSizeEx", [](Thread& t, unsigned h, unsigned size_out) {
    struct stat st;
    if (!stat_of(h, st)) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0u;
    }
    recomp::st64(t.ctx, size_out, u64(st.st_size));
    return 1u;
  });
  def(k32, "SetEndOfFile", [](Thread& t, unsigned h) {
    int fd = fd_of_handle(h);
    if (fd < 0) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0u;
    }
    // The current file pointer becomes the file's size. ftruncate cuts a longer file and extends a
    // shorter one with zeros.
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(fd, pos) != 0) {
      set_last_error(t, errno_to_win32(errno));
      return 0u;
    }
    return 1u;
  });
  def(k32, "FlushFileBuffers", [](Thread&, unsigned h) {
    int fd = fd_of_handle(h);
    // Standard streams and handles without a file are not synced, and the call reports success for
    // them too.
    if (fd >= 3) fsync(fd);
    return 1u;
  });
  def(k32, "GetFileInformationByHandle", [](Thread& t, unsigned h, unsigned info) {
    struct stat st;
    if (!stat_of(h, st)) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0u;
    }
    // The record is 13 words long. Clearing it first makes the fields not filled below, the volume
    // serial number and the file index, read as zero.
    for (u32 i = 0; i < 52; i += 4) recomp::st32(t.ctx, info + i, 0);
    recomp::st32(t.ctx, info, S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeNormal);
    // The host's inode change time stands in for the creation time, here and in GetFileTime. The
    // record packs its times at offsets 4, 12 and 20, not on 8-byte boundaries.
    recomp::st64(t.ctx, info + 4, filetime(st.st_ctime));
    recomp::st64(t.ctx, info + 12, filetime(st.st_atime));
    recomp::st64(t.ctx, info + 20, filetime(st.st_mtime));
    recomp::st32(t.ctx, info + 32, u32(u64(st.st_size) >> 32));
    recomp::st32(t.ctx, info + 36, u32(st.st_size));
    recomp::st32(t.ctx, info + 40, 1);
    return 1u;
  });
  def(k32, "GetFileTime", [](Thread& t, unsigned h, unsigned created, unsigned accessed, unsigned written) {
    struct stat st;
    if (!stat_of(h, st)) {
      set_last_error(t, ERROR_INVALID_HANDLE);
      return 0u;
    }
    // Each time is optional; a zero address skips it.
    if (created) recomp::st64(t.ctx, created, filetime(st.st_ctime));
    if (accessed) recomp::st64(t.ctx, accessed, filetime(st.st_atime));
    if (written) recomp::st64(t.ctx, written, filetime(st.st_mtime));
    return 1u;
  });
  // Accepted without effect: the host file keeps its times, and GetFileTime goes on reporting
  // those.
  def(k32, "SetFileTime", [](Thread&, unsigned, unsigned, unsigned, unsigned) { return 1u; });
  def(k32, "LockFile", [](Thread&, unsigned, unsigned, unsigned, unsigned, unsigned) { return 1u; });
  def(k32, "UnlockFile", [](Thread&, unsigned, unsigned, unsigned, unsigned, unsigned) { return 1u; });
  def(k32, "GetFileAttributesA", [](Thread& t, unsigned name) { return get_file_attributes(t, a2s(name)); });
  def(k32, "GetFileAttributesW",
      [](Thread& t, unsigned name) { return get_file_attributes(t, u16_to_utf8(w2s(name))); });
}

}  // namespace qelt::host
