/*
 * Names the calling thread, cut to the 15 bytes Linux allows before the terminator.
 */
#include "plat/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace plat {

void set_thread_name(const char* name) {
  char buf[16];
  std::strncpy(buf, name, sizeof buf - 1);
  buf[sizeof buf - 1] = 0;
  pthread_setname_np(pthread_self(), buf);
}

}  // namespace plat
