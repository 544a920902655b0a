// Writing a whole buffer to a host descriptor.
#pragma once
#include <cstddef>

namespace qelt::host {

// Writes all n bytes, retrying short writes and interruptions; 0, or the errno of the failed write (EIO when
// the descriptor takes no bytes).
int write_all(int fd, const void* data, std::size_t n);

}  // namespace qelt::host
