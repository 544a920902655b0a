// File-system helpers shared by the host and the installer.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace plat {

// Creates the folder and every missing parent with mode 0755; failures (an existing folder included) are
// ignored.
void mkdirs(const std::string& path);

// Writes all n bytes, retrying short writes and interruptions; 0, or the errno of the failed write (EIO when
// the descriptor takes no bytes).
int write_all(int fd, const void* data, std::size_t n);

// The whole file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

// Replaces the file at path with text: written under a temporary name beside it (".NAME.XXXXXX") with the given
// mode, synced first when `sync`, then renamed over it, so that the path holds the old bytes or the new ones,
// never a part. false when that failed; no temporary file is left behind.
bool replace_file(const std::string& path, const std::string& text, mode_t mode, bool sync);

}  // namespace plat
