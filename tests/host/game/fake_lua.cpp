#include "tests/host/game/fake_lua.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "tests/guest/kit.h"

namespace fake_lua {
namespace {

constexpr u32 kTop = 8;
constexpr u32 kBase = 12;
constexpr u32 kStrings = 20;  // the next free byte of the string area
constexpr u32 kStackStart = 0x100;
constexpr u32 kStringStart = 0x8000;
constexpr u32 kSlot = 16;
constexpr int kGlobals = -10002;

std::deque<std::map<std::string, Value>>& tables() {
  static std::deque<std::map<std::string, Value>> all(1);  // handle 0: the globals
  return all;
}

u32 slot_of(recomp::Ctx* c, u32 L, int index) {
  if (index > 0) return recomp::ld32(c, L + kBase) + kSlot * u32(index - 1);
  return recomp::ld32(c, L + kTop) + kSlot * u32(index);
}

Value load(recomp::Ctx* c, u32 slot) { return {recomp::ld32(c, slot + 8), recomp::ld64(c, slot)}; }

void store(recomp::Ctx* c, u32 slot, Value v) {
  recomp::st64(c, slot, v.bits);
  recomp::st32(c, slot + 8, v.tag);
}

void set_top(recomp::Ctx* c, u32 L, u32 top) {
  for (u32 s = recomp::ld32(c, L + kTop); s < top; s += kSlot) store(c, s, {});
  recomp::st32(c, L + kTop, top);
}

Value number(double d) {
  Value v{kNumber, 0};
  std::memcpy(&v.bits, &d, sizeof d);
  return v;
}

// A string value: a NUL-terminated copy in the string area, its length in the high word.
Value string(recomp::Ctx* c, u32 L, const char* bytes, u32 n) {
  const u32 at = recomp::ld32(c, L + kStrings);
  std::memcpy(c->mem + at, bytes, n);
  c->mem[at + n] = 0;
  recomp::st32(c, L + kStrings, (at + n + 4) & ~3u);
  return {kString, at | u64(n) << 32};
}

u32 arg(recomp::kit::Regs& r, u32 n) { return r.ld32(r.esp + 4 * n); }

}  // namespace

void init_state(recomp::Ctx* c, u32 L) {
  recomp::st32(c, L + kTop, L + kStackStart);
  recomp::st32(c, L + kBase, L + kStackStart);
  recomp::st32(c, L + kStrings, L + kStringStart);
  tables().resize(1);
  tables()[0].clear();
}

double as_double(Value v) {
  double d;
  std::memcpy(&d, &v.bits, sizeof d);
  return d;
}

void push_string(recomp::Ctx* c, u32 L, const std::string& s) { push(c, L, string(c, L, s.data(), u32(s.size()))); }
void push_number(recomp::Ctx* c, u32 L, double d) { push(c, L, number(d)); }

std::map<std::string, Value>& globals() { return tables()[0]; }
std::map<std::string, Value>& table(u32 handle) { return tables().at(handle); }

void push(recomp::Ctx* c, u32 L, Value v) {
  const u32 top = recomp::ld32(c, L + kTop);
  store(c, top, v);
  recomp::st32(c, L + kTop, top + kSlot);
}

Value at(recomp::Ctx* c, u32 L, int index) { return load(c, slot_of(c, L, index)); }

std::string text(recomp::Ctx* c, Value v) {
  return std::string(reinterpret_cast<const char*>(c->mem + u32(v.bits)), size_t(v.bits >> 32));
}

int top(recomp::Ctx* c, u32 L) {
  return int((recomp::ld32(c, L + kTop) - recomp::ld32(c, L + kBase)) / kSlot);
}

}  // namespace fake_lua

namespace recomp {

using namespace fake_lua;
using kit::Regs;

// lua_settop(L, index)
u32 f_ae2520(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const int index = int(arg(r, 2));
  set_top(c, L, index >= 0 ? r.ld32(L + kBase) + kSlot * u32(index) : r.ld32(L + kTop) + kSlot * u32(index + 1));
  return kit::ret(r);
}

// lua_insert(L, index): the top value moves to index, the values from there up move one slot up.
u32 f_ae25c0(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const u32 to = slot_of(c, L, int(arg(r, 2)));
  const u32 top = r.ld32(L + kTop) - kSlot;
  const Value moved = load(c, top);
  for (u32 s = top; s > to; s -= kSlot) store(c, s, load(c, s - kSlot));
  store(c, to, moved);
  return kit::ret(r);
}

// lua_type(L, index): -1 for an index past the top.
u32 f_ae2700(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const u32 s = slot_of(c, L, int(arg(r, 2)));
  r.eax = s >= r.ld32(L + kTop) ? u32(-1) : load(c, s).tag;
  return kit::ret(r);
}

// lua_tointeger(L, index): numbers and numeric strings, truncated; 0 for anything else.
u32 f_ae2930(Ctx* c) {
  Regs r(c);
  const Value v = at(c, arg(r, 1), int(arg(r, 2)));
  r.eax = v.tag == kNumber ? u32(i32(as_double(v))) : v.tag == kString ? u32(i32(std::strtod(text(c, v).c_str(), nullptr))) : 0;
  return kit::ret(r);
}

// lua_toboolean(L, index)
u32 f_ae2980(Ctx* c) {
  Regs r(c);
  const Value v = at(c, arg(r, 1), int(arg(r, 2)));
  r.eax = v.tag == kNil ? 0 : v.tag == kBoolean ? u32(v.bits != 0) : 1;
  return kit::ret(r);
}

// lua_tolstring(L, index, length pointer): a number becomes a string in place, as in Lua.
u32 f_ae29b0(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const u32 s = slot_of(c, L, int(arg(r, 2)));
  Value v = load(c, s);
  if (v.tag == kNumber) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%.14g", as_double(v));
    v = string(c, L, buf, u32(n));
    store(c, s, v);
  }
  if (v.tag == kString && arg(r, 3) != 0) r.st32(arg(r, 3), u32(v.bits >> 32));
  r.eax = v.tag == kString ? u32(v.bits) : 0;
  return kit::ret(r);
}

// lua_pushnil(L)
u32 f_ae2b80(Ctx* c) {
  Regs r(c);
  push(c, arg(r, 1), {});
  return kit::ret(r);
}

// lua_pushnumber(L, double as two words, low first)
u32 f_ae2ba0(Ctx* c) {
  Regs r(c);
  push(c, arg(r, 1), {kNumber, arg(r, 2) | u64(arg(r, 3)) << 32});
  return kit::ret(r);
}

// lua_pushinteger(L, n)
u32 f_ae2bc0(Ctx* c) {
  Regs r(c);
  push(c, arg(r, 1), number(double(i32(arg(r, 2)))));
  return kit::ret(r);
}

// lua_pushlstring(L, bytes, length): the bytes are copied.
u32 f_ae2be0(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  push(c, L, string(c, L, reinterpret_cast<const char*>(c->mem + arg(r, 2)), arg(r, 3)));
  return kit::ret(r);
}

// lua_pushcclosure(L, function, upvalues): upvalues are not kept.
u32 f_ae2cf0(Ctx* c) {
  Regs r(c);
  push(c, arg(r, 1), {kFunction, arg(r, 2)});
  return kit::ret(r);
}

// lua_pushboolean(L, b)
u32 f_ae2d90(Ctx* c) {
  Regs r(c);
  push(c, arg(r, 1), {kBoolean, u64(arg(r, 2) != 0)});
  return kit::ret(r);
}

// lua_createtable(L, array size, record size): a host-side table behind its handle.
u32 f_ae2f10(Ctx* c) {
  Regs r(c);
  tables().emplace_back();
  push(c, arg(r, 1), {kTable, u64(tables().size() - 1)});
  return kit::ret(r);
}

// lua_setfield(L, index, key): t[key] = the top value, which is popped.
u32 f_ae3050(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const int index = int(arg(r, 2));
  const u32 handle = index == kGlobals ? 0 : u32(at(c, L, index).bits);
  const u32 top = r.ld32(L + kTop) - kSlot;
  tables().at(handle)[std::string(reinterpret_cast<const char*>(c->mem + arg(r, 3)))] = load(c, top);
  r.st32(L + kTop, top);
  return kit::ret(r);
}

// lua_pcall(L, nargs, nresults, errfunc): calls the C function below the arguments with L on the guest stack
// and the frame's base at its first argument; its results replace the function and its arguments.
u32 f_ae3330(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const u32 nargs = arg(r, 2);
  const int nresults = int(arg(r, 3));
  const u32 fn_slot = r.ld32(L + kTop) - kSlot * (nargs + 1);
  const Value fn = load(c, fn_slot);
  if (fn.tag != kFunction) {
    r.eax = 2;  // LUA_ERRRUN
    return kit::ret(r);
  }
  const u32 saved_base = r.ld32(L + kBase);
  r.st32(L + kBase, fn_slot + kSlot);
  r.push(L);
  kit::call_indirect(r, 0xAE3380, u32(fn.bits));
  r.esp += 4;
  const u32 n = r.eax;
  const u32 first = r.ld32(L + kTop) - kSlot * n;
  for (u32 i = 0; i < n; i++) store(c, fn_slot + kSlot * i, load(c, first + kSlot * i));
  r.st32(L + kTop, fn_slot + kSlot * n);
  if (nresults >= 0) set_top(c, L, fn_slot + kSlot * u32(nresults));
  r.st32(L + kBase, saved_base);
  r.eax = 0;
  return kit::ret(r);
}

}  // namespace recomp
