/*
 * Keeps the free ranges in a map ordered by address and mirrors each one into two max trees, so a
 * search can descend to the lowest page whose gap may be big enough. Taking and giving back clip
 * the range to the span, drop the gaps they touch and put the resulting ones, which keeps map and
 * trees in step. There is no lock here; callers must serialise access.
 */
#include "cpu/free_gaps.h"

#include <algorithm>
#include <cassert>

namespace qelt::cpu {

namespace {

constexpr u64 k64K = 0x10000;

}  // namespace

FreeGaps::FreeGaps(u32 lo, u32 hi) : lo_(lo), hi_(hi), leaves_(1) {
  while (leaves_ < ((u64(hi) - lo + 0xFFF) >> 12)) leaves_ *= 2;
  // Node 1 is the root, node i has children 2i and 2i + 1, and the leaves begin at index leaves_.
  len_.assign(2 * leaves_, 0);
  cap64k_.assign(2 * leaves_, 0);
  if (lo < hi) put(lo, hi);
}

void FreeGaps::take(u64 begin, u64 end) {
  begin = std::max<u64>(begin, lo_);
  end = std::min<u64>(end, hi_);
  if (begin >= end) return;
  auto it = gaps_.upper_bound(u32(begin));
  assert(it != gaps_.begin());
  --it;
  u32 start = it->first, stop = it->second;
  assert(begin >= start && end <= stop);
  // Dropped before the remainders are put back, because the left one reuses this key and leaf.
  drop(start);
  if (start < begin) put(start, u32(begin));
  if (end < stop) put(u32(end), stop);
}

void FreeGaps::give(u64 begin, u64 end) {
  begin = std::max<u64>(begin, lo_);
  end = std::min<u64>(end, hi_);
  if (begin >= end) return;
  u32 start = u32(begin), stop = u32(end);
  // Touching gaps must merge, or a request larger than either would miss the space they form
  // together.
  if (auto next = gaps_.find(stop); next != gaps_.end()) {
    stop = next->second;
    drop(next->first);
  }
  if (auto prev = gaps_.lower_bound(start); prev != gaps_.begin() && (--prev)->second == start) {
    start = prev->first;
    drop(start);
  }
  put(start, stop);
}

std::optional<u32> FreeGaps::first_fit(u64 size, u64 align) const {
  align = std::max<u64>(align, 1);
  // The 64 KiB capacity is exact for 64 KiB alignment and a safe filter for its multiples; the length is
  // exact for page alignment of page-aligned gaps and a safe filter for anything else.
  const Tree& filter = align % k64K == 0 ? cap64k_ : len_;
  for (size_t from = 0; from < leaves_;) {
    auto leaf = leftmost(filter, 1, 0, leaves_, from, size);
    if (!leaf) return std::nullopt;
    auto gap = gaps_.lower_bound(u32(lo_ + (*leaf << 12)));
    u64 candidate = round_up(gap->first, align);
    if (candidate + size <= gap->second) return u32(candidate);
    // The filter can pass a gap that fails: for 0x20000 bytes at align 0x20000, [0x10000, 0x30000)
    // has capacity 0x20000, but the candidate 0x20000 would end at 0x40000.
    from = *leaf + 1;
  }
  return std::nullopt;
}

void FreeGaps::put(u32 start, u32 end) {
  gaps_[start] = end;
  u64 aligned = round_up(start, k64K);
  set_leaf(leaf_of(start), end - start, aligned < end ? u32(end - aligned) : 0);
}

void FreeGaps::drop(u32 start) {
  gaps_.erase(start);
  set_leaf(leaf_of(start), 0, 0);
}

void FreeGaps::set_leaf(size_t leaf, u32 len, u32 cap64k) {
  size_t i = leaves_ + leaf;
  len_[i] = len;
  cap64k_[i] = cap64k;
  for (i /= 2; i >= 1; i /= 2) {
    len_[i] = std::max(len_[2 * i], len_[2 * i + 1]);
    cap64k_[i] = std::max(cap64k_[2 * i], cap64k_[2 * i + 1]);
  }
}

std::optional<size_t> FreeGaps::leftmost(const Tree& t, size_t node, size_t node_lo, size_t node_hi, size_t from,
                                         u64 need) {
  if (node_hi <= from || t[node] < need) return std::nullopt;
  if (node_hi - node_lo == 1) return node_lo;
  size_t mid = (node_lo + node_hi) / 2;
  // The left half goes first, so the hit is the lowest page.
  if (auto hit = leftmost(t, 2 * node, node_lo, mid, from, need)) return hit;
  return leftmost(t, 2 * node + 1, mid, node_hi, from, need);
}

}  // namespace qelt::cpu
