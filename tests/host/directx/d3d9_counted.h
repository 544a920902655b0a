// Renderer objects for the binding's tests: a renderer stub that counts its references and its final releases.
#pragma once
#include <atomic>

#include "d3d9metal/d3d9_stubs.h"

namespace d3d9_test {

template <class Stub>
class Counted : public Stub {
 public:
  d3d9metal::ULONG AddRef() override { return ++count; }
  d3d9metal::ULONG Release() override {
    const d3d9metal::ULONG left = --count;
    if (left == 0) ++destroyed;
    return left;
  }
  std::atomic<d3d9metal::ULONG> count{1};
  std::atomic<int> destroyed{0};
};

}  // namespace d3d9_test
