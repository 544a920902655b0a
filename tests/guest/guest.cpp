/*
 * Makes a guest that can run translated code: the constructor reserves the window, checks the
 * linked tables and aims the Ctx at that memory and its stack; call() then enters guest code by
 * address.
 */
#include "tests/guest/guest.h"

#include <stdexcept>

#include "plat/guest_window.h"
#include "recomp/guest_mem.h"

namespace recomp::kit {
namespace {

template <class Row>
bool ascending(const Row* rows, u32 n) {
  for (u32 i = 1; i < n; ++i)
    if (rows[i - 1].guest >= rows[i].guest) return false;
  return n == 0 || rows[0].guest != 0;
}

}  // namespace

Guest::Guest() : mem(plat::reserve_guest_window()) {
  if (!mem) throw std::runtime_error("guest kit: cannot reserve the guest window");
  if (!ascending(table, table_size) || !ascending(resume_table, resume_size)) {
    // No destructor runs for a constructor that throws, so the window is released here.
    plat::release_guest_window(mem);
    throw std::runtime_error("guest kit: tables not sorted by guest address");
  }
  ctx.mem = mem;
  ctx.esp = ctx.ebp = stack_top - 16;
}

Guest::~Guest() { plat::release_guest_window(mem); }

u32 Guest::call(u32 eip) {
  push32(&ctx, stub_base);
  return call_guest(&ctx, eip);
}

}  // namespace recomp::kit
