#include "plat/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace plat {
namespace {

std::atomic<bool> g_another{false};

}  // namespace

bool instance_join(const std::string& lock_path) {
  // The descriptor stays open (and the lock held) until the process ends; children do not inherit it.
  const int d = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (d < 0) return false;
  const bool alone = flock(d, LOCK_EX | LOCK_NB) == 0;
  while (flock(d, LOCK_SH) != 0 && errno == EINTR) {
  }
  g_another = !alone;
  return !alone;
}

bool instance_another_runs() { return g_another; }

}  // namespace plat
