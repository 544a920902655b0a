// The stand-ins: each does the least that start-up and the boot need of its service.
#include "host/neighbours.h"

namespace qelt::host {

// This feature registers nothing: the game's calls of its exports bind to placeholders.
void init_lua_patch_and_feed() {}

}  // namespace qelt::host
