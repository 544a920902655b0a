// File-system helpers shared by the host and the installer.
#pragma once
#include <cstddef>
#include <string>

namespace plat {

// Creates the folder and every missing parent with mode 0755; failures (an existing folder included) are
// ignored.
void mkdirs(const std::string& path);

// Writes all n bytes, retrying short writes and interruptions; 0, or the errno of the failed write (EIO when
// the descriptor takes no bytes).
int write_all(int fd, const void* data, std::size_t n);

}  // namespace plat
