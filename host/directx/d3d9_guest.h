// The Direct3D 9 guest objects: one 64-byte guest block per renderer object, whose vtable slots are host stubs
// that call the renderer; the maps that keep the identity and the owners; the handler conventions; and the
// binding's start-up.
#pragma once
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "d3d9metal/d3d9.h"
#include "host/directx/com.h"
#include "plat/gpu.h"

namespace qelt::host {

// The guest block of one renderer object (64 bytes, zero-filled).
struct WrappedObject {
  static constexpr u32 kSize = 64;
  static constexpr u32 kVtable = 0;    // u32: the interface's guest vtable
  static constexpr u32 kCount = 4;     // u32: reference count, read only while the object has no owner
  static constexpr u32 kRenderer = 8;  // u64: the renderer object's host pointer; 0 once the block is freed
  static constexpr u32 kOwner = 16;    // u32: guest address of the owning object, 0 for none
};

struct MethodDesc {
  const char* name;
  u32 argc;  // 32-bit stack arguments besides `this`
};
struct IfaceDesc {
  const char* name;
  const MethodDesc* methods;
  u32 count;
  const Iid* iid;
};
// The fifteen interfaces, methods in SDK vtable order.
extern const std::array<IfaceDesc, 15> tab;
// The interface of tab with that name; a name tab does not hold ends the process.
const IfaceDesc& iface_desc(const char* name);

// Logs a failed call of the handler of key "Interface::Method", three lines per key and run; returns result.
u32 log_failure(const std::string& key, u32 result, cpu::Thread& t);

namespace detail {
// A slot running a handler of type F from g_handlers. Past the first three slots (Logged) it is the failure
// wrapper: a null `this` or a freed block (renderer pointer 0) answers D3DERR_INVALIDCALL without the handler,
// and a negative result is logged; the result is returned unchanged.
template <class F, bool Logged>
[[gnu::always_inline]] inline u32 run_d3d9_handler(const ComSlot& slot, cpu::Thread& t) {
  const u32 self = com_arg(t, 0);
  const F& handler = *static_cast<const F*>(slot.body.get());
  if constexpr (!Logged) {
    return handler(t, self);
  } else {
    u64 renderer = 0;
    if (self != 0) std::memcpy(&renderer, t.mem + u64(self) + WrappedObject::kRenderer, 8);
    const u32 result = renderer == 0 ? u32(d3d9metal::D3DERR_INVALIDCALL) : u32(handler(t, self));
    if (i32(result) < 0) [[unlikely]]
      return log_failure(slot.full_name, result, t);
    return result;
  }
}
}  // namespace detail

// A handler of g_handlers: any callable (cpu::Thread&, u32 self) -> u32, kept in its own type together with
// the slot functions that run it, so that a method call goes from its slot into the handler in one plain call.
// Converts implicitly, for g_handlers[key] = handler.
struct D3d9Handler {
  D3d9Handler() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<F, D3d9Handler>>>
  D3d9Handler(F handler)
      : body(std::make_shared<const F>(std::move(handler))),
        logged(&com_slot_fns<detail::run_d3d9_handler<F, true>>),
        plain(&com_slot_fns<detail::run_d3d9_handler<F, false>>) {}

  std::shared_ptr<const void> body;    // the handler
  const ComSlotFns* logged = nullptr;  // its slot functions inside the failure wrapper
  const ComSlotFns* plain = nullptr;   // without it, for the first three slots
};

// "Interface::Method" -> its handler; filled by register_handlers before guest code runs, read afterwards.
extern std::map<std::string, D3d9Handler> g_handlers;
// Test seam: when set, the Release that takes a count to 0 calls it with the counting object right after the
// decrement, before it takes the maps' lock. Set and cleared only while no guest thread calls Release.
extern void (*g_final_release_hook)(u32 counting_object);

// The IDirect3D9 most recently made by Direct3DCreate9 and the device of the last successful CreateDevice,
// with its renderer object; each is cleared by the final Release of its block.
extern std::atomic<u32> g_guest_d3d9;
extern std::atomic<u32> g_guest_device;
extern std::atomic<d3d9metal::IDirect3DDevice9*> g_host_device;

// The guest object of a renderer object, whose one reference the caller hands over; 0 for null. owner (a
// guest object or 0) becomes the counting object of a new guest object.
u32 wrap(d3d9metal::IUnknown* object, const char* iface, u32 owner);
// The renderer object of a guest object; null for 0.
d3d9metal::IUnknown* unwrap(u32 object);
// Adds one reference to a guest object (on its counting object).
void add_reference(u32 obj);

// Conventions of the handlers, on the method call now running on t.
u32 d3d9_arg(cpu::Thread& t, u32 i);  // argument i from 1
void* host_ptr(u32 guest_address);    // null for 0
// A DWORD/UINT/BOOL out value: written only to a non-null pointer.
void put_out_word(cpu::Thread& t, u32 out, u32 value);
// An object result: wrapped and written on success, 0 written on failure; returns hr.
u32 put_object(cpu::Thread& t, u32 out, d3d9metal::HRESULT hr, d3d9metal::IUnknown* object, const char* iface, u32 owner = 0);

// Reports a lock whose bits lie outside guest memory; five messages per run over all kinds.
void log_bad_lock(const char* what);

// Registration: the handlers, the renderer's allocator, window resolver and cache folder, the d3d9.dll exports.
void init_d3d9_guest();
// Writes the device's back buffer as a binary PPM file; false without a device, a read-back or a complete
// write.
bool d3d9_dump_backbuffer(const char* path);
// The renderer's statistics in one line.
std::string d3d9metal_stats_line();
// The renderer's window resolver: the Metal layer of a guest window handle.
std::shared_ptr<plat::gpu::MetalLayer> layer_for(void* window);

// Whether host pointer p lies in the 4 GB guest window; its guest address.
bool in_guest_memory(const void* p);
u32 guest_address_of(const void* p);

// A lock's result: on success with bits inside the guest window, write(guest address of the bits) and S_OK;
// bits outside it: log_bad_lock(what) and D3DERR_INVALIDCALL; a failure: hr, nothing written.
template <class Write>
u32 lock_result(d3d9metal::HRESULT hr, const void* bits, const char* what, Write write) {
  if (hr < 0) return u32(hr);
  if (!in_guest_memory(bits)) {
    log_bad_lock(what);
    return u32(d3d9metal::D3DERR_INVALIDCALL);
  }
  write(guest_address_of(bits));
  return 0;
}

}  // namespace qelt::host
