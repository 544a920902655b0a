// Guest COM objects: interfaces described on the host whose guest vtable slots are host stubs, the 16-byte
// guest objects made of them, and the registry that maps an object back to its interface and host state.
#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cpu/thread.h"
#include "recomp/guest_mem.h"
#include "recomp/types.h"

namespace qelt::host {

// A method's host side: the calling guest thread and the guest `this`; the result goes into EAX.
using ComHandler = std::function<u32(cpu::Thread&, u32 self)>;

// The i-th method argument (from 1) of a method call now running on t: ESP + 4 + 4i, `this` being argument 0.
inline u32 com_arg(cpu::Thread& t, u32 i) { return recomp::ld32(t.ctx, *t.esp_ref + 4 + 4 * i); }

// One vtable slot as its host functions see it; lives as long as the process.
struct ComSlot {
  std::shared_ptr<const void> body;  // the handler, in the type the slot's functions know
  std::string full_name;             // "IDirectSound8::CreateSoundBuffer"
  u16 argbytes;                      // popped on return
};

// A slot's host functions: `result` runs the method called now on t and gives EAX; `call` does the same and
// returns to the guest, as the bridge calls it (cpu::HostCall). Made by com_slot_fns.
struct ComSlotFns {
  u32 (*result)(const ComSlot& slot, cpu::Thread& t);
  u32 (*call)(void* slot, cpu::Thread& t);
};

namespace detail {
template <u32 (*Result)(const ComSlot&, cpu::Thread&)>
u32 slot_call(void* slot, cpu::Thread& t) {
  const ComSlot& s = *static_cast<const ComSlot*>(slot);
  return t.host_return(Result(s, t), s.argbytes);
}
}  // namespace detail

// The host functions of Result, compiled into one plain function for the bridge.
template <u32 (*Result)(const ComSlot&, cpu::Thread&)>
inline constexpr ComSlotFns com_slot_fns{Result, &detail::slot_call<Result>};

// One method of an interface, in slot order.
struct ComMethod {
  const char* name;    // as the SDK spells it ("CreateSoundBuffer")
  int argc;            // 32-bit stack arguments besides `this`
  ComHandler handler;  // empty: the slot's default (QueryInterface, AddRef, Release, else "unimplemented")
  // In place of handler, a family's own slot functions and the handler they run, in its own type: a method call
  // then goes from the bridge into the family's code, with what it does around its handlers, in one plain call.
  const ComSlotFns* fns = nullptr;
  std::shared_ptr<const void> body = nullptr;
};

// A 16-byte interface identifier in its memory layout.
using Iid = std::array<u8, 16>;

// The memory layout of the identifier {d1-d2-d3-d4[0]d4[1]-d4[2]...d4[7]}.
constexpr Iid make_iid(u32 d1, u16 d2, u16 d3, std::array<u8, 8> d4) {
  return {u8(d1), u8(d1 >> 8), u8(d1 >> 16), u8(d1 >> 24), u8(d2), u8(d2 >> 8), u8(d3), u8(d3 >> 8),
          d4[0],  d4[1],       d4[2],        d4[3],        d4[4],  d4[5],       d4[6],  d4[7]};
}

inline constexpr Iid kIidIUnknown = make_iid(0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});

// One guest-visible interface. It lives for the whole process (its users keep it as a function-local static);
// its vtable is built on first use and never freed.
class ComIface {
 public:
  // methods[0..2] are QueryInterface, AddRef and Release; iids are the identifiers answered besides IUnknown.
  ComIface(std::string name, std::vector<ComMethod> methods, std::vector<Iid> iids);
  ComIface(const ComIface&) = delete;
  ComIface& operator=(const ComIface&) = delete;

  // Whether the 16 bytes at iid are IUnknown or one of iids.
  bool answers(const u8* iid) const;
  // The guest vtable: 4 * (methods + 1) bytes, one stub per slot registered as "com:" + name ! method name,
  // the last word 0. Built once, also under concurrent first calls; 0 while the guest heap has no room.
  u32 vtbl();

  const std::string name;
  const std::vector<ComMethod> methods;
  const std::vector<Iid> iids;

 private:
  std::mutex build_mu_;         // serialises the build
  std::atomic<u32> vtable_{0};  // guest address of the built vtable
};

// The registry entry of an object made by com_new.
struct ComObj {
  ComIface* iface;
  std::shared_ptr<void> state;    // may be empty
  std::function<void()> destroy;  // run once, outside g_cmu, by the Release that takes the count to 0
};

// Guest object address -> its entry.
extern std::map<u32, ComObj> g_objs;
extern std::mutex g_cmu;  // guards g_objs

// A new 16-byte guest object (+0 vtable, +4 reference count 1, +8 zero) entered in g_objs; 0 while the
// guest heap has no room.
u32 com_new(ComIface& iface, std::shared_ptr<void> state, std::function<void()> destroy);
// The state of an object made by com_new; null for an unknown or released object or an empty state.
void* com_state(u32 obj);
// The interface of an object made by com_new; null for an unknown or released object.
ComIface* com_iface(u32 obj);

// The state of obj as the type its interface's objects carry, taken only when obj is an object of this very
// interface (by address: two interfaces may share a name); null otherwise, and for released objects and empty
// states. The one way a handler takes an object's state.
template <class T>
std::shared_ptr<T> com_state_of(u32 obj, const ComIface& iface) {
  std::lock_guard lock(g_cmu);
  auto it = g_objs.find(obj);
  if (it == g_objs.end() || it->second.iface != &iface) return nullptr;
  return std::static_pointer_cast<T>(it->second.state);
}

}  // namespace qelt::host
