// File mappings: a view is a private copy of the file's bytes in fresh guest memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cpu/thread.h"
#include "host/def.h"
#include "host/kernel32/k32_file.h"
#include "host/win_error.h"

namespace qelt::host {
namespace {

using cpu::Thread;

constexpr u32 kViewAlignment = 0x10000;

u32 map_view(Thread& t, u32 h, u64 offset, u32 size) {
  int fd = fd_of_handle(h);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    set_last_error(t, ERROR_INVALID_HANDLE);
    return 0;
  }
  if (size == 0) {
    if (offset >= u64(st.st_size)) {
      set_last_error(t, ERROR_INVALID_PARAMETER);
      return 0;
    }
    size = u32(u64(st.st_size) - offset);
  }
  u32 view = g_host->valloc(0, size, false, kViewAlignment);
  if (!view) return 0;
  // Bytes the read does not reach (past the end of the file) stay zero, as fresh guest memory is.
  [[maybe_unused]] ssize_t got = pread(fd, g_host->base + view, size, off_t(offset));
  return view;
}

}  // namespace

void def_k32_file_mapping() {
  const char* k32 = "kernel32.dll";
  def(k32, "CreateFileMappingA",
      [](Thread& t, unsigned h, unsigned, unsigned, unsigned, unsigned, unsigned) {
        int fd = fd_of_handle(h);
        if (fd < 0) {
          set_last_error(t, ERROR_INVALID_HANDLE);
          return 0u;
        }
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) {
          set_last_error(t, errno_to_win32(errno));
          return 0u;
        }
        return g_host->new_handle(std::make_shared<FileObj>(copy, "<mapping>"));
      });
  def(k32, "MapViewOfFile", [](Thread& t, unsigned h, unsigned, unsigned offset_high, unsigned offset_low,
                               unsigned size) {
    return map_view(t, h, u64(offset_high) << 32 | offset_low, size);
  });
  def(k32, "UnmapViewOfFile", [](Thread&, unsigned addr) { return g_host->vfree(addr) ? 1u : 0u; });
}

}  // namespace qelt::host
