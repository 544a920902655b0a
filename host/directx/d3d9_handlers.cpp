/*
 * Adds a reference to a guest object atomically, on its owner's count word when it has an owner.
 */
#include "host/directx/d3d9_handlers.h"

#include <atomic>

namespace qelt::host {

void add_reference(u32 obj) {
  u32 owner;
  std::memcpy(&owner, guest(obj + WrappedObject::kOwner), 4);
  const u32 counting = owner != 0 ? owner : obj;
  std::atomic_ref<u32>(*reinterpret_cast<u32*>(guest(counting + WrappedObject::kCount))).fetch_add(1);
}

}  // namespace qelt::host
