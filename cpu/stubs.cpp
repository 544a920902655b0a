// The host-stub area: stub bytes, the host-function table and the slots the bridge reads.
#include <cstring>
#include <stdexcept>

#include "cpu/machine.h"

namespace qelt::cpu {

// Stubs take whole 16-byte cells, because slots are found by dividing the offset by 16; a 10-byte
// stub fills one cell. Registering a name again redirects the map to the new stub, while the old
// one keeps its cell.
u32 Machine::add_stub(const std::string& dll, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mu);
  std::string d = norm_dll(dll);
  builtin.insert(d);
  u32 address = next_stub;
  next_stub += (u32(bytes.size()) + 15) & ~15u;
  if (next_stub > kStubBase + kStubSize) throw std::runtime_error("stub area full");
  std::memcpy(base + address, bytes.data(), bytes.size());
  stubs[d + "!" + name] = address;
  return address;
}

namespace {

u32 call_host_fn(void* ent, Thread& t) {
  const Machine::ImportEnt& e = *static_cast<const Machine::ImportEnt*>(ent);
  return t.host_return(e.fn(t), e.argbytes);
}

}  // namespace

u32 Machine::add_import(const std::string& dll, const std::string& name, unsigned argbytes, HostFn fn) {
  return add_import(dll, name, argbytes, std::move(fn), HostCall{});
}

u32 Machine::add_import(const std::string& dll, const std::string& name, unsigned argbytes, HostFn fn,
                        HostCall call) {
  std::lock_guard lock(mu);
  u32 index = u32(imports.size());
  u16 n = u16(argbytes);
  ImportEnt& ent = imports.emplace_back(ImportEnt{norm_dll(dll) + "!" + name, std::move(fn), 0, call, n});
  // The slot and the default call keep pointers into ent, so imports must not move its elements as
  // it grows.
  if (!ent.call.fn) ent.call = {call_host_fn, &ent};
  // Encodes mov eax, index and int 0x2E, then a return that pops the arguments: 8 bytes give C2 08
  // 00, none gives C3.
  std::vector<uint8_t> bytes = {0xB8, u8(index), u8(index >> 8), u8(index >> 16), u8(index >> 24), 0xCD, 0x2E};
  if (n) {
    bytes.insert(bytes.end(), {0xC2, u8(n), u8(n >> 8)});
  } else {
    bytes.push_back(0xC3);
  }
  u32 address = add_stub(dll, name, bytes);
  int s = int((address - kStubBase) / 16);
  slots[s].index = index;
  slots[s].argbytes = n;
  ent.slot = s;
  // Stored last with release order, so a thread that sees the handler also sees the index and
  // argbytes.
  slots[s].handler.store(&ent.call, std::memory_order_release);
  return address;
}

u32 Machine::import_stub(const std::string& dll, const std::string& name) {
  std::lock_guard lock(mu);
  auto it = stubs.find(norm_dll(dll) + "!" + name);
  return it == stubs.end() ? 0 : it->second;
}

}  // namespace qelt::cpu
