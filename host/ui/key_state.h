// The pressed keys: one byte per Windows virtual-key code, non-zero while the key is down.
#pragma once
#include <atomic>

#include "recomp/types.h"

namespace qelt::host::ui {

// Written by the native keyboard handlers on the UI thread, read from any thread (relaxed); index 0 stays 0.
extern std::atomic<u8> key_state[256];

}  // namespace qelt::host::ui
