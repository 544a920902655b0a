// The one seam through which the game-integration features touch the running game: calls of game functions,
// hooks, Lua host functions, guest memory, and the host facts the features ask for.
#pragma once
#include <bit>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "host/platform.h"
#include "recomp/guest_mem.h"
#include "recomp/rt.h"

namespace qelt::cpu {
class Thread;
}

namespace qelt::host::platform {

// The guest address of a game function. The game's Lua 5.1 functions are named here (cdecl; every argument is
// one word but lua_pushnumber's double, two words, low first); each feature names the functions it uses.
enum GameFn : u32 {
  kLuaSettop = 0xAE2520,        // (L, index)
  kLuaInsert = 0xAE25C0,        // (L, index)
  kLuaType = 0xAE2700,          // (L, index) -> 0 nil, 1 boolean, 3 number, 4 string, ...
  kLuaTointeger = 0xAE2930,     // (L, index) -> integer
  kLuaToboolean = 0xAE2980,     // (L, index) -> 0 or 1
  kLuaTolstring = 0xAE29B0,     // (L, index, length pointer) -> text address, 0 for no string or number
  kLuaPushnil = 0xAE2B80,       // (L)
  kLuaPushnumber = 0xAE2BA0,    // (L, double)
  kLuaPushinteger = 0xAE2BC0,   // (L, integer)
  kLuaPushlstring = 0xAE2BE0,   // (L, bytes, length)
  kLuaPushcclosure = 0xAE2CF0,  // (L, function address, upvalue count)
  kLuaPushboolean = 0xAE2D90,   // (L, 0 or 1)
  kLuaCreatetable = 0xAE2F10,   // (L, array size, record size)
  kLuaSetfield = 0xAE3050,      // (L, index, key text)
  kLuaPcall = 0xAE3330,         // (L, argument count, result count, error-handler index) -> 0 on success
  kLuaLoad = 0xAE3450,          // (L, reader, reader data, chunk name) -> 0 on success
  kLuaLLoadbuffer = 0xAE41F0,   // (L, text, length, chunk name) -> 0 on success
};

// The pseudo-index of the globals table.
inline constexpr int kLuaGlobalsIndex = -10002;

// The guest address of the lua_State a Lua host function runs for.
using LuaState = u32;

// What the runtime hands a hooked function's handler: the function's own body and where it continued.
struct Orig {
  recomp::Ctx* ctx;
  recomp::Fn body;
  u32 next;  // the continuation the body returned
  bool ran;
};

// A hooked call, valid while its handler runs.
struct Call {
  u32 ecx;  // ECX at entry (the object of a method call)
  u32 esp;  // ESP at entry: the return address; stack argument i is at esp + 4 + 4 * i
  // Runs the function's own body once and returns the guest EAX after it.
  u32 (*run_orig)(Orig* orig);
  Orig* orig;
};

using Handler = std::function<u32(Call&)>;

// The eight hook trampolines, one per slot.
template <int N>
u32 slot(recomp::Ctx* c, recomp::Fn body);
extern const recomp::HookFn kSlotFns[8];

// The guest thread a Lua host function runs for on this host thread; null outside such a call.
extern thread_local cpu::Thread* g_lua_caller_thread;

// Guest memory: the host address of a guest address (not checked).
u8* mem(u32 addr);
// Guest memory read beside running guest threads, as translated code reads it: an aligned value in one atomic
// load, so that no read is torn or kept from an earlier one.
struct GuestReader {
  const u8* base = mem(0);
  u8 byte(u32 addr) const { return recomp::ld_at<u8>(base, addr); }
  u16 unit(u32 addr) const { return recomp::ld_at<u16>(base, addr); }
  u32 word(u32 addr) const { return recomp::ld_at<u32>(base, addr); }
  float real(u32 addr) const { return std::bit_cast<float>(word(addr)); }
};
// Zero-filled guest memory on the process heap; 0 when exhausted.
u32 alloc(u32 size);
// Gives guest memory from alloc or strdup back; 0 does nothing.
void free(u32 addr);
// A NUL-terminated guest copy of text on the process heap.
u32 strdup(const std::string& text);
void track_large_objects();
// The recorded large blocks still allocated, ascending.
std::vector<u32> live_large_objects();

// Whether call and call_this can reach the game from this host thread.
bool can_call();
// Calls the game function on the Lua caller's guest thread, else on this guest thread; the guest EAX after it.
u32 call(GameFn fn, std::initializer_list<u32> args);
// The same as a method call: ECX holds the object.
u32 call_this(GameFn fn, u32 object, std::initializer_list<u32> args);
// Routes every later call of fn to the handler; argbytes are popped when the handler returns in the function's
// place (a stdcall function's argument bytes, else 0). Without a free slot the function stays unhooked.
void hook(GameFn fn, Handler handler, u32 argbytes);
// Offers a host function to the game's Lua under the pseudo-DLL "durezave"; the guest address of its stub.
u32 lua_function(const std::string& name, std::function<int(LuaState)> fn);

// Lua arguments (index 1 is the first) and results of a Lua host function.
std::string lua_text(LuaState L, int index);
int lua_integer(LuaState L, int index);
bool lua_boolean(LuaState L, int index);
int lua_type(LuaState L, int index);
double lua_number(LuaState L, int index);
void lua_push_text(LuaState L, const std::string& text);
void lua_push_number(LuaState L, double value);
void lua_push_integer(LuaState L, int value);
void lua_push_boolean(LuaState L, bool value);
void lua_push_nil(LuaState L);

// The Lua patch folder (empty when none), and the Lua store folder: the save folder + "/store".
std::string patch_dir();
std::string store_dir();
// The options of the settings facade: 0 for an unknown name.
std::optional<int> option_get(const std::string& name);
void option_set(const std::string& name, int value);
// Whether the virtual key (1 to 255) is down.
bool key_down(int vk);
// The platform's name as scripts and the online service see it.
std::string name();
// The newer version the update check found, empty when none.
std::string update_available();
// Whether race-result uploads are on.
bool event_upload_on();

}  // namespace qelt::host::platform
