/*
 * Finds the loaded module whose image range contains a guest address, or null.
 */
#include "cpu/module.h"

#include "cpu/machine.h"

namespace qelt::cpu {

const Module* Machine::module_at(u32 addr) {
  std::lock_guard lock(mu);
  for (const auto& m : modules)
    if (m->base <= addr && addr - m->base < m->size) return m.get();
  return nullptr;
}

}  // namespace qelt::cpu
