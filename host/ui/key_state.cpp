/*
 * Defines the shared key table, zeroed so every key starts released.
 */
#include "host/ui/key_state.h"

namespace qelt::host::ui {

std::atomic<u8> key_state[256] = {};

}  // namespace qelt::host::ui
