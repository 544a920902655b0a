/*
 * Drains a buffer through POSIX write, advancing past whatever each call accepted.
 */
#include "host/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace qelt::host {

int write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    // A zero return sets no errno, and retrying it could loop forever.
    if (w == 0) return EIO;
    p += w;
    n -= std::size_t(w);
  }
  return 0;
}

}  // namespace qelt::host
