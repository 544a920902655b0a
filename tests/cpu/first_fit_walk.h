// The first-fit search walked region by region over a region map, as the allocator is defined: the oracle
// that the indexed search must agree with.
#pragma once
#include <algorithm>
#include <iterator>
#include <map>

#include "recomp/types.h"

struct WalkResult {
  u32 addr;     // 0 when nothing fits
  u64 largest;  // the largest gap passed before the walk stopped
};

inline WalkResult first_fit_walk(const std::map<u32, u32>& regions, u64 size, u64 align) {
  constexpr u64 kLo = 0x20000000, kHi = 0x7FF00000;
  u64 cursor = kLo;
  auto it = regions.upper_bound(u32(kLo));
  if (it != regions.begin()) cursor = std::max<u64>(cursor, u64(std::prev(it)->first) + std::prev(it)->second);
  u64 largest = 0;
  for (;; ++it) {
    u64 limit = it == regions.end() ? kHi : std::min<u64>(it->first, kHi);
    u64 candidate = (cursor + align - 1) / align * align;
    if (candidate + size <= limit) return {u32(candidate), largest};
    if (limit > cursor) largest = std::max(largest, limit - cursor);
    if (limit == kHi) return {0, largest};
    cursor = std::max<u64>(cursor, u64(it->first) + it->second);
  }
}
