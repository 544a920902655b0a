/*
 * Hands out and takes back ranges of the guest address space and keeps the tables of DLL names. A
 * range is entered in the region map and cut from the first-fit gaps in one step, and a release
 * undoes both, so the two must change together under mu. Requests with an address are checked
 * against the region map; the rest, and inexact ones that failed there, search the gaps.
 */
#include "cpu/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "plat/ascii.h"
#include "plat/guest_window.h"

namespace qelt::cpu {

namespace {

constexpr u64 kDiscardGrain = 0x4000;      // the interior given back to the system is aligned to this
constexpr u64 kDiscardMinimum = 0x40000;   // smaller interiors are cleared with zero bytes
constexpr int kReportedExhaustions = 5;

int g_exhaustions = 0;  // failures of the first-fit search in this process, changed under Machine::mu

template <class T>
void put(u8* base, u32 addr, T v) {
  std::memcpy(base + addr, &v, sizeof v);
}

}  // namespace

Machine::Machine() : base(plat::reserve_guest_window()) {
  if (!base) throw std::runtime_error("mmap 4GB guest space failed");
  // The gaps end at kStubBase, so first-fit cannot reach the stub area; this entry keeps explicit
  // requests out of it as well.
  record(kStubBase, kStubSize);
  base[kStubBase] = 0xCC;  // the return-to-host address
  peb = valloc(0, kPageSize, false, kPageSize);
  put<u32>(base, peb + kPebOSMajorVersion, 6);
  put<u32>(base, peb + kPebOSMinorVersion, 1);
  put<u16>(base, peb + kPebOSBuildNumber, 7601);
  put<u32>(base, peb + kPebOSPlatformId, 2);
}

Machine::~Machine() { plat::release_guest_window(base); }

u32 Machine::valloc(u32 addr, size_t size, bool exact, size_t align) {
  std::lock_guard lock(mu);
  // A size beyond the window cannot fit anywhere; it is kept as it is so the rounding cannot wrap.
  u64 len = size < 2 ? kPageSize : size > plat::kGuestWindowSize ? size : round_up(size, kPageSize);
  if (addr != 0) {
    if (explicit_fits(addr, len)) {
      record(addr, len);
      return addr;
    }
    if (exact) return 0;
  }
  if (auto found = first_fit_gaps_.first_fit(len, align)) {
    record(*found, len);
    return *found;
  }
  if (++g_exhaustions <= kReportedExhaustions)
    std::fprintf(stderr, "[cpu] guest address space exhausted (request %zu bytes, %zu regions, largest gap %llu MB)\n",
                 size_t(len), regions.size(), static_cast<unsigned long long>(first_fit_gaps_.largest() >> 20));
  return 0;
}

// Only the two neighbours matter, since regions do not overlap. With a region of 0x2000 bytes at
// 0x30000000, a request at 0x30001000 fails and one at 0x30002000 passes this check.
bool Machine::explicit_fits(u32 addr, u64 size) const {
  if (addr < kLowestExplicit || addr + size > kRegionCeiling) return false;
  auto next = regions.upper_bound(addr);
  if (next != regions.end() && next->first < addr + size) return false;
  if (next == regions.begin()) return true;
  auto prev = std::prev(next);
  return u64(prev->first) + prev->second <= addr;
}

// The caller must have found the range free. Parts outside the first-fit span are clipped by take
// and live only in regions.
void Machine::record(u32 addr, u64 size) {
  regions[addr] = u32(size);
  first_fit_gaps_.take(addr, addr + size);
}

bool Machine::vfree(u32 addr) {
  std::lock_guard lock(mu);
  if (addr == kStubBase) return false;
  auto it = regions.find(addr);
  if (it == regions.end()) return false;
  u32 size = it->second;
  regions.erase(it);
  first_fit_gaps_.give(addr, u64(addr) + size);
  // Zeroed before the lock is released, so the range is clean before anyone can be handed it again.
  vzero(addr, size);
  return true;
}

// Whole pages are cleared, including bytes before addr in its page. For 0x50000 bytes at
// 0x20001000 the interior is 0x20004000 to 0x20050000, 0x4C000 bytes, enough to discard; memset
// clears the 0x3000 before it and the 0x1000 after. If the discard fails, memset clears the whole
// range.
void Machine::vzero(u32 addr, size_t len) {
  u64 start = addr & ~u64(kPageSize - 1);
  u64 end = round_up(addr + std::min<u64>(len, plat::kGuestWindowSize), kPageSize);
  end = std::min<u64>(end, plat::kGuestWindowSize);
  if (start >= end) return;
  u64 inner_start = round_up(start, kDiscardGrain);
  u64 inner_end = end & ~(kDiscardGrain - 1);
  if (inner_end > inner_start && inner_end - inner_start >= kDiscardMinimum &&
      plat::discard_pages(base + inner_start, inner_end - inner_start)) {
    std::memset(base + start, 0, inner_start - start);
    std::memset(base + inner_end, 0, end - inner_end);
    return;
  }
  std::memset(base + start, 0, end - start);
}

bool Machine::vregion(u32 addr, u32* base_out, u32* size_out) {
  std::lock_guard lock(mu);
  auto it = regions.upper_bound(addr);
  if (it == regions.begin()) return false;
  --it;
  // The nearest region at or below addr may end before it; its end address is already outside.
  if (addr >= u64(it->first) + it->second) return false;
  if (base_out) *base_out = it->first;
  if (size_out) *size_out = it->second;
  return true;
}

std::string Machine::norm_dll(std::string name) {
  // The folders go first so that a dot in one does not count as an extension: "C:\v1.2\Foo"
  // becomes "foo.dll".
  if (auto cut = name.find_last_of("\\/"); cut != std::string::npos) name.erase(0, cut + 1);
  name = plat::ascii_lower(name);
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

void Machine::alias_dll(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu);
  // Both sides are normalised to match the keys used elsewhere; a second alias for the same name
  // replaces the first.
  aliases[norm_dll(from)] = norm_dll(to);
}

void Machine::add_builtin(const std::string& name) {
  std::lock_guard lock(mu);
  builtin.insert(norm_dll(name));
}

bool Machine::is_builtin(const std::string& name) {
  std::lock_guard lock(mu);
  return builtin.count(norm_dll(name)) != 0;
}

}  // namespace qelt::cpu
