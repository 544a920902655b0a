// The local IPC socket of the Discord desktop client: framed JSON over a Unix stream socket.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace qelt::host::platform {

// The folders the client's socket may be in: XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP (each when set and not
// empty), then "/tmp", each ending in "/".
std::vector<std::string> ipc_folders();
// The first of "<folder>discord-ipc-0" ... "-9" in the folders that accepts a connection from a listener of
// this user; -1 when none does.
int ipc_connect(const std::vector<std::string>& folders);
int ipc_connect();
// Writes all n bytes; false as soon as a write fails.
bool ipc_write(int fd, const void* bytes, size_t n);
// Fills the buffer, waiting at most timeout_ms before each read; false on a time-out, an error or the end.
bool ipc_read(int fd, void* buffer, size_t n, int timeout_ms);
// Reads and discards up to 4096 waiting bytes, without waiting; whether the connection is still open.
bool ipc_drain(int fd);
void ipc_close(int fd);
int process_id();

}  // namespace qelt::host::platform
