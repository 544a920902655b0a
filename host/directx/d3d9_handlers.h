// What the Direct3D 9 method handlers share: the call in hand (arguments, translated pointers, renderer
// objects), the record copies, the registration of each handler group and the live device globals.
#pragma once
#include <bit>
#include <chrono>
#include <cstring>
#include <string>

#include "host/core.h"
#include "host/directx/d3d9_guest.h"

namespace qelt::host {

// One method call on the guest thread that made it.
struct D3d9Call {
  cpu::Thread& t;
  u32 self;

  u32 arg(u32 i) const { return d3d9_arg(t, i); }
  float real(u32 i) const { return std::bit_cast<float>(arg(i)); }
  // Window handles and other handles widened to host width.
  void* handle(u32 i) const { return reinterpret_cast<void*>(uintptr_t{arg(i)}); }
  // A guest pointer argument as a host pointer; null stays null.
  template <class P>
  P* ptr(u32 i) const {
    return static_cast<P*>(host_ptr(arg(i)));
  }
  // An object argument's renderer object; null stays null.
  template <class I>
  I* object(u32 i) const {
    return static_cast<I*>(unwrap(arg(i)));
  }
  // The renderer object of `this`.
  template <class I>
  I* me() const {
    return static_cast<I*>(unwrap(self));
  }
  // An object result: wrapped (owner 0 unless given) and written to the out pointer argument i.
  u32 put(u32 i, d3d9metal::HRESULT hr, d3d9metal::IUnknown* object, const char* iface, u32 owner = 0) const {
    return put_object(t, arg(i), hr, object, iface, owner);
  }
};

using D3d9CallFn = u32 (*)(const D3d9Call&);
// Enters the handler of "iface::method" into g_handlers, in its own type (a lambda is called inline by its slot).
template <class F>
void add_d3d9_handler(const std::string& key, F handler) {
  g_handlers[key] = [handler](cpu::Thread& t, u32 self) -> u32 { return handler(D3d9Call{t, self}); };
}

// A record the renderer fills, copied byte for byte (same layout in guest and host) into the guest record named
// by argument i: always, or only when the call succeeded. A null guest record reaches the renderer as null.
template <class Record, class Call>
u32 copy_record(const D3d9Call& c, u32 i, bool always, Call call) {
  static_assert(std::is_trivially_copyable_v<Record>);
  const u32 out = c.arg(i);
  Record record{};
  const d3d9metal::HRESULT hr = call(out == 0 ? nullptr : &record);
  if (out != 0 && (always || hr >= 0)) std::memcpy(guest(out), &record, sizeof record);
  return u32(hr);
}

// The handler groups, entered by register_handlers.
void register_adapter_handlers();   // IDirect3D9
void register_device_handlers();    // device creation, reset and presentation
void register_resource_handlers();  // resources, their creation, copies and locks
void register_draw_handlers();      // state, shaders, draws and queries

// GetDevice of the resources, vertex declarations, shaders and queries: the live device with one more reference
// (S_OK; a null out changes nothing); once the game released the device, 0 and D3DERR_INVALIDCALL.
u32 guest_device_of(const D3d9Call& c);

// A new IDirect3D9 guest object, recorded as the latest.
u32 make_guest_d3d9();

// Run by every Present before it counts the frame (the tweak overrides of the game integration, put in by the
// boot); none by default.
using PresentHook = void (*)();
void set_d3d9_present_hook(PresentHook hook);

// The diagnostic of CreateTexture with a zero width or height: the caller chain in the game and, when the
// game's resource loader is on the stack, its input stream; a last line after later_delay from a thread of its
// own.
struct TextureRequest {
  u32 width, height, levels, usage, format, pool;
};
void report_zero_size_texture(cpu::Thread& t, const TextureRequest& request,
                              std::chrono::milliseconds later_delay = std::chrono::milliseconds(1500));

}  // namespace qelt::host
