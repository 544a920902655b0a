// The stand-ins: each does the least that start-up and the boot need of its service.
#include "host/neighbours.h"

namespace qelt::host {

// These families register nothing: the game's calls of their exports bind to placeholders.
void init_d3d9_guest() {}
void init_lua_patch_and_feed() {}

}  // namespace qelt::host
