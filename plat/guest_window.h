// Reservation of the 4 GB guest address window.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

constexpr uint64_t kGuestWindowSize = 1ull << 32;
// Zeroed bytes mapped past the window, so a scan or access that runs past 0xFFFFFFFF stays in our mapping.
constexpr uint64_t kGuestWindowSlack = 64 * 1024;

// Reserves kGuestWindowSize + kGuestWindowSlack bytes of zeroed, readable and writable memory whose pages
// are committed on first touch; returns null when the system refuses.
uint8_t* reserve_guest_window();
void release_guest_window(uint8_t* base);
// Gives the pages of [host, host + len) back to the system, after which they read as zero; false when the
// system refused (the bytes are then unchanged). host and len are multiples of the page size.
bool discard_pages(uint8_t* host, size_t len);

}  // namespace plat
