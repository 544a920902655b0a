// Names of host threads, as debuggers and thread dumps show them.
#pragma once

namespace plat {

// Names the calling thread (the system keeps the first 15 bytes).
void set_thread_name(const char* name);

}  // namespace plat
