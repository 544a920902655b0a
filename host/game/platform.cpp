/*
 * Connects the game-integration features to the translated guest. hook stores a handler in a slot
 * and registers that slot's trampoline; the trampoline then runs the handler and continues either
 * where the game's body ended or at the caller. lua_function marks the calling guest thread while
 * its callback runs, and call and call_this prefer that thread, so the Lua helpers work on the
 * thread that entered the host function. The remaining functions forward to the guest heap, the
 * settings and the key state.
 */
#include "host/game/platform.h"

#include <array>
#include <cstring>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_mem.h"
#include "host/ui/cocoa_settings.h"
#include "host/ui/key_state.h"
#include "recomp/guest_mem.h"

namespace qelt::host::platform {
namespace {

struct HookSlot {
  Handler handler;
  u32 argbytes = 0;
};

// Filled at guest boot, before the game runs; only read afterwards.
std::array<HookSlot, 8> g_slots;
int g_slots_used = 0;

// The body has already popped its return address when it comes back, so the continuation it
// returns must be kept for slot; the handler gets the guest EAX.
u32 run_orig(Orig* o) {
  o->next = o->body(o->ctx);
  o->ran = true;
  return o->ctx->eax;
}

cpu::Thread* calling_thread() { return g_lua_caller_thread ? g_lua_caller_thread : cpu::Thread::current(); }

u32 call_on(cpu::Thread* t, GameFn fn, std::initializer_list<u32> args) {
  const std::vector<u32> words(args);
  return t->call_n(fn, words.data(), words.size()).value;
}

// The 16-byte Lua stack slot of argument `index` of the running frame: the value, then the type tag at +8.
constexpr u32 kLuaBase = 12;
constexpr u32 kLuaSlot = 16;
constexpr u32 kLuaTag = 8;
constexpr u32 kLuaBoolean = 1;

}  // namespace

thread_local cpu::Thread* g_lua_caller_thread = nullptr;

// Runs the handler in place of the function. If the handler did not run the body, the trampoline
// performs the return itself: a stdcall function with two arguments has argbytes 8, so ESP rises
// by 12; with cdecl it rises by 4 and the caller pops the arguments.
template <int N>
u32 slot(recomp::Ctx* c, recomp::Fn body) {
  Orig orig{c, body, 0, false};
  Call call{c->ecx, c->esp, run_orig, &orig};
  // The handler's result replaces EAX even after run_orig, so a handler that only watches must
  // return what run_orig gave it.
  c->eax = g_slots[N].handler(call);
  if (orig.ran) return orig.next;
  const u32 back = recomp::ld32(c, c->esp);
  c->esp += 4 + g_slots[N].argbytes;
  return back;
}

// A hook function receives no slot number, so each slot needs its own instantiation; the count
// must match the size of g_slots.
const recomp::HookFn kSlotFns[8] = {slot<0>, slot<1>, slot<2>, slot<3>, slot<4>, slot<5>, slot<6>, slot<7>};

u8* mem(u32 addr) { return g_host->base + addr; }
u32 alloc(u32 size) { return hp_alloc_default(size); }
void free(u32 addr) {
  if (addr != 0) hp_free_default(addr);
}
u32 strdup(const std::string& text) { return guest_strdup(text); }
void track_large_objects() { hp_track_large_objects(); }
std::vector<u32> live_large_objects() { return hp_live_tracked(); }

bool can_call() { return calling_thread() != nullptr; }

// The 0 returned without a guest thread looks like a real result of 0; can_call tells the two
// apart.
u32 call(GameFn fn, std::initializer_list<u32> args) {
  cpu::Thread* t = calling_thread();
  if (t == nullptr) {
    logf("[platform] call of %#x outside a guest thread", unsigned(fn));
    return 0;
  }
  return call_on(t, fn, args);
}

u32 call_this(GameFn fn, u32 object, std::initializer_list<u32> args) {
  cpu::Thread* t = calling_thread();
  if (t == nullptr) {
    logf("[platform] call of %#x outside a guest thread", unsigned(fn));
    return 0;
  }
  t->set_reg(cpu::ECX, object);
  return call_on(t, fn, args);
}

void hook(GameFn fn, Handler handler, u32 argbytes) {
  if (g_slots_used == int(g_slots.size())) {
    logf("[platform] no hook slot left for %#x", unsigned(fn));
    return;
  }
  // The slot is filled before the trampoline is registered, so a hooked call finds its handler.
  // Slots are not given back, and hooking fn again uses up another one.
  g_slots[g_slots_used] = {std::move(handler), argbytes};
  recomp::hooks()[fn] = kSlotFns[g_slots_used];
  g_slots_used++;
}

u32 lua_function(const std::string& name, std::function<int(LuaState)> fn) {
  return g_host->add_import("durezave", name, 0, [fn = std::move(fn)](cpu::Thread& t) -> unsigned {
    cpu::Thread* const saved = g_lua_caller_thread;
    g_lua_caller_thread = &t;
    // Restores the previous thread on every way out, so a host function entered from within
    // another leaves the outer one its own thread.
    struct Restore {
      cpu::Thread* saved;
      ~Restore() { g_lua_caller_thread = saved; }
    } restore{saved};
    return u32(fn(recomp::ld32(t.ctx, t.ctx->esp + 4)));
  });
}

std::string lua_text(LuaState L, int index) { return a2s(call(kLuaTolstring, {L, u32(index), 0})); }
int lua_integer(LuaState L, int index) { return int(call(kLuaTointeger, {L, u32(index)})); }
bool lua_boolean(LuaState L, int index) { return call(kLuaToboolean, {L, u32(index)}) != 0; }
int lua_type(LuaState L, int index) { return int(call(kLuaType, {L, u32(index)})); }

// Reads the stack slot directly, since call returns only EAX and a double does not fit there.
// Index 2 lies 16 bytes above the base. The index must be positive and the argument a number or a
// boolean; a boolean gives 0 or 1.
double lua_number(LuaState L, int index) {
  const auto word = [](u32 addr) {
    u32 w;
    std::memcpy(&w, mem(addr), sizeof w);
    return w;
  };
  const u32 at = word(L + kLuaBase) + kLuaSlot * u32(index - 1);
  if (word(at + kLuaTag) == kLuaBoolean) return double(word(at));
  double d;
  std::memcpy(&d, mem(at), sizeof d);
  return d;
}

void lua_push_text(LuaState L, const std::string& text) {
  const u32 copy = alloc(u32(text.size() + 1));
  std::memcpy(mem(copy), text.data(), text.size());
  call(kLuaPushlstring, {L, copy, u32(text.size())});
  // lua_pushlstring makes Lua's own copy, so the temporary one can go at once.
  free(copy);
}

void lua_push_number(LuaState L, double value) {
  u64 bits;
  std::memcpy(&bits, &value, sizeof bits);
  call(kLuaPushnumber, {L, u32(bits), u32(bits >> 32)});
}

void lua_push_integer(LuaState L, int value) { call(kLuaPushinteger, {L, u32(value)}); }
void lua_push_boolean(LuaState L, bool value) { call(kLuaPushboolean, {L, u32(value)}); }
void lua_push_nil(LuaState L) { call(kLuaPushnil, {L}); }

std::string patch_dir() { return g_host->config.patch_dir; }
std::string store_dir() { return g_host->config.save_dir + "/store"; }
std::optional<int> option_get(const std::string& name) { return ui::gfx_get(name); }
void option_set(const std::string& name, int value) { ui::gfx_set(name, value); }

bool key_down(int vk) {
  // The range check keeps the index inside the key table; relaxed order is enough for a single
  // independent flag.
  return vk >= 1 && vk <= 255 && ui::key_state[vk].load(std::memory_order_relaxed) != 0;
}

std::string name() { return "macos"; }

}  // namespace qelt::host::platform
