// One Host for the life of a test process: the guest heaps are process-wide and outlive any test.
#pragma once
#include <mutex>

#include "host/core.h"

namespace qelt::host {

inline void ensure_test_host() {
  static std::once_flag once;
  std::call_once(once, [] { g_host = new Host; });
}

}  // namespace qelt::host
