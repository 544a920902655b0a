/*
 * Finds the Discord client's socket and moves raw bytes over it, leaving the framing to the
 * caller. ipc_connect returns a descriptor that the caller owns and gives back through ipc_close.
 * A stream socket may split data anywhere, so ipc_write and ipc_read loop until the whole buffer
 * is done. When either returns false, part of a frame may already have passed, and the connection
 * is no longer usable for framed data.
 */
#include "host/net/discord_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qelt::host::platform {
namespace {

constexpr int kSocketsPerFolder = 10;
constexpr size_t kDrainBytes = 4096;

// A stream socket connected to path whose listener runs as this user; -1 otherwise. A path that does not fit
// the address is skipped: a cut path would name another socket.
int connect_to(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  // Copies the terminating zero too, for which the length test above leaves room.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    // The usual folders are shared: another user could listen there and read this process's activity.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid()) return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

std::vector<std::string> ipc_folders() {
  std::vector<std::string> folders;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') folders.emplace_back(value);
  }
  folders.emplace_back("/tmp");
  // back() needs a non-empty string, which the test on each variable guarantees.
  for (std::string& f : folders)
    if (f.back() != '/') f += '/';
  return folders;
}

int ipc_connect(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders)
    for (int n = 0; n < kSocketsPerFolder; n++)
      if (const int fd = connect_to(folder + "discord-ipc-" + std::to_string(n)); fd >= 0) return fd;
  return -1;
}

int ipc_connect() { return ipc_connect(ipc_folders()); }

bool ipc_write(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing after the client has quit would raise SIGPIPE, which by
    // default ends the process; with it the call simply fails.
    const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool ipc_read(int fd, void* buffer, size_t n, int timeout_ms) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    pollfd waiting{fd, POLLIN, 0};
    // The limit applies to each wait, so a reply that arrives in pieces may take longer in total.
    const int ready = poll(&waiting, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // A result of 0 means that the other side closed before the buffer was full.
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool ipc_drain(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  // Nothing waiting counts as still open. A closed connection polls as readable and then reads 0
  // bytes, which gives false below.
  if (poll(&waiting, 1, 0) <= 0) return true;
  char discard[kDrainBytes];
  return read(fd, discard, sizeof discard) > 0;
}

void ipc_close(int fd) { close(fd); }

int process_id() { return int(getpid()); }

}  // namespace qelt::host::platform
