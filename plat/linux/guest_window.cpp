/*
 * Maps, frees and partly empties one private read-write region whose pages take memory when first
 * touched.
 */
#include "plat/guest_window.h"

#include <sys/mman.h>

namespace plat {

uint8_t* reserve_guest_window() {
  void* p = mmap(nullptr, kGuestWindowSize + kGuestWindowSlack, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

void release_guest_window(uint8_t* base) {
  if (base) munmap(base, kGuestWindowSize + kGuestWindowSlack);
}

// host must be page-aligned; afterwards the range reads as zeros.
bool discard_pages(uint8_t* host, size_t len) { return madvise(host, len, MADV_DONTNEED) == 0; }

}  // namespace plat
