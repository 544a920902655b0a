// A guest for hand-written translated code: the 4 GB guest window, one Ctx and a stack.
#pragma once
#include "recomp/rt.h"

namespace recomp::kit {

class Guest {
 public:
  static constexpr u32 stack_top = 0x00200000;

  // Throws std::runtime_error when the window cannot be reserved or the linked tables are out of order.
  Guest();
  ~Guest();
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;

  // Calls the guest function at `eip` as the host does, with the return-to-host address pushed; returns the
  // address it returned to.
  u32 call(u32 eip);

  u8* mem;
  Ctx ctx;
};

}  // namespace recomp::kit
