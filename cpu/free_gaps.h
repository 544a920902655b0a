// The free ranges of one span of guest addresses, with a first-fit search whose cost grows with the
// logarithm of the span's page count, not with the number of ranges taken.
#pragma once
#include <map>
#include <optional>
#include <vector>

#include "recomp/types.h"

namespace qelt::cpu {

// v rounded up to a multiple of align (not only powers of two).
inline constexpr u64 round_up(u64 v, u64 align) { return (v + align - 1) / align * align; }

class FreeGaps {
 public:
  // The whole span [lo, hi) starts free; lo is page aligned.
  FreeGaps(u32 lo, u32 hi);

  // Marks the part of [begin, end) inside the span as taken; that part must be free. Every taken range
  // that lies strictly inside the span is at least one page long, so no two gaps start in the same page.
  void take(u64 begin, u64 end);
  // Gives the part of [begin, end) inside the span back, merged with the gaps beside it.
  void give(u64 begin, u64 end);

  // The lowest multiple of align that starts size bytes lying inside one gap.
  std::optional<u32> first_fit(u64 size, u64 align) const;
  // The length of the longest gap, 0 when none is left.
  u64 largest() const { return len_[1]; }

 private:
  // Each leaf is one page of the span and holds the metric of the gap that starts in it (0: none).
  using Tree = std::vector<u32>;

  size_t leaf_of(u32 start) const { return (start - lo_) >> 12; }
  void put(u32 start, u32 end);
  void drop(u32 start);
  void set_leaf(size_t leaf, u32 len, u32 cap64k);
  static std::optional<size_t> leftmost(const Tree& t, size_t node, size_t node_lo, size_t node_hi, size_t from,
                                        u64 need);

  u32 lo_, hi_;
  size_t leaves_;              // a power of two covering the span's pages
  std::map<u32, u32> gaps_;    // start -> end
  Tree len_;                   // gap length
  Tree cap64k_;                // bytes from the gap's first 64 KiB boundary to its end
};

}  // namespace qelt::cpu
