// Host errno values as Winsock errors. Winsock's numbers are 10000 plus the BSD numbers, so a Linux errno is
// first turned into the BSD number of its name.
#pragma once
#include <cstdint>

namespace qelt::host {

// The BSD number of the Linux errno's name; 0 when BSD has no errno of that name.
int bsd_errno(int linux_errno);
// The Winsock error for a Linux errno: EPIPE gives 10054, EINPROGRESS 10035, another BSD number from 1 to 99
// gives 10000 + it, anything else 10022.
uint32_t wsa_error(int linux_errno);

}  // namespace qelt::host
