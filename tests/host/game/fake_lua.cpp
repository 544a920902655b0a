#include "tests/host/game/fake_lua.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "tests/guest/kit.h"

namespace fake_lua {
namespace {

constexpr u32 kTop = 8;
constexpr u32 kBase = 12;
constexpr u32 kStrings = 20;   // the next free byte of the string area
constexpr u32 kSizeCell = 24;  // lua_load's cell for the reader's piece sizes
constexpr u32 kStackStart = 0x100;
constexpr u32 kStringStart = 0x8000;
constexpr u32 kSlot = 16;
constexpr int kGlobals = -10002;
constexpr u32 kLuaLoad = 0xAE3450;
constexpr u32 kReader = 0xAE41A0;
constexpr u32 kReaderPiece = 16;
constexpr u32 kErrRun = 2;
constexpr u32 kErrSyntax = 3;
// A function value of a chunk: its bits are this flag and the index of its closure; any other function
// value is the guest address of a C function.
constexpr u64 kLuaFunction = u64(1) << 32;

// The join chunk's text, as the patch folder's loader must give it.
constexpr std::string_view kJoinText =
    "local f, p, log = ... return function(...) return (function(...) local ok, e = pcall(p) if not ok then "
    "log(e) end return ... end)(f(...)) end";

// What a chunk function does when called.
struct Closure {
  enum Kind { kScript, kJoinMaker, kJoined } kind = kScript;
  std::vector<std::vector<std::string>> lines;  // a script's statements, as words
  Value f, p, log;                              // a joined function's parts
};

// An error raised by a chunk, carried to the lua_pcall that runs it.
struct Raised {
  Value message;
};

struct Chunks {
  std::deque<Closure> closures;
  std::vector<Load> loads;
  std::vector<std::string> trace;
  Join join = Join::works;
};

Chunks& chunks() {
  static Chunks all;
  return all;
}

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

Value function_of(Closure closure) {
  chunks().closures.push_back(std::move(closure));
  return {kFunction, kLuaFunction | u64(chunks().closures.size() - 1)};
}

std::string shown(recomp::Ctx* c, Value v) {
  switch (v.tag) {
    case kNil:
      return "nil";
    case kBoolean:
      return v.bits ? "true" : "false";
    case kNumber: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.14g", as_double(v));
      return buf;
    }
    case kString:
      return text(c, v);
    default:
      return "?";
  }
}

// A chunk's text compiled into its closure; false with the error message.
bool compile(const std::string& source, const std::string& name, Closure& out, std::string& error) {
  if (source == kJoinText && chunks().join != Join::refused) {
    out.kind = Closure::kJoinMaker;
    return true;
  }
  std::istringstream lines(source);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    number++;
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    if (words[0] != "trace" && words[0] != "raise" && words[0] != "return") {
      error = name + ":" + std::to_string(number) + ": unexpected '" + words[0] + "'";
      return false;
    }
    out.lines.push_back(std::move(words));
  }
  return true;
}

std::vector<Value> invoke(recomp::kit::Regs& r, u32 L, Value fn, const std::vector<Value>& args);

// A C function called as lua_pcall calls it: pushed with its arguments, the frame's base at the first, L on
// the guest stack; its results are taken off the stack.
std::vector<Value> call_c(recomp::kit::Regs& r, u32 L, Value fn, const std::vector<Value>& args) {
  recomp::Ctx* c = r.c;
  const u32 fn_slot = r.ld32(L + kTop);
  push(c, L, fn);
  for (const Value& a : args) push(c, L, a);
  const u32 saved_base = r.ld32(L + kBase);
  r.st32(L + kBase, fn_slot + kSlot);
  r.push(L);
  recomp::kit::call_indirect(r, 0xAE3380, u32(fn.bits));
  r.esp += 4;
  const u32 n = r.eax;
  const u32 first = r.ld32(L + kTop) - kSlot * n;
  std::vector<Value> results;
  for (u32 i = 0; i < n; i++) results.push_back(load(c, first + kSlot * i));
  r.st32(L + kTop, fn_slot);
  r.st32(L + kBase, saved_base);
  return results;
}

std::vector<Value> run_script(recomp::kit::Regs& r, u32 L, const Closure& cl, const std::vector<Value>& args) {
  recomp::Ctx* c = r.c;
  for (const std::vector<std::string>& words : cl.lines) {
    if (words[0] == "trace") {
      std::string line = (words.size() > 1 ? words[1] : "") + "(";
      for (size_t i = 0; i < args.size(); i++) line += (i ? "," : "") + shown(c, args[i]);
      chunks().trace.push_back(line + ")");
    } else if (words[0] == "raise") {
      const std::string message = words.size() > 1 ? words[1] : "";
      throw Raised{string(c, L, message.data(), u32(message.size()))};
    } else {
      std::vector<Value> results;
      for (size_t i = 1; i < words.size(); i++) {
        char* end = nullptr;
        const double d = std::strtod(words[i].c_str(), &end);
        if (words[i] == "...")
          results.insert(results.end(), args.begin(), args.end());
        else if (*end == 0)
          results.push_back(number(d));
        else
          results.push_back(string(c, L, words[i].data(), u32(words[i].size())));
      }
      return results;
    }
  }
  return {};
}

std::vector<Value> invoke(recomp::kit::Regs& r, u32 L, Value fn, const std::vector<Value>& args) {
  if (fn.tag != kFunction) {
    const std::string message = "attempt to call a non-function";
    throw Raised{string(r.c, L, message.data(), u32(message.size()))};
  }
  if (!(fn.bits & kLuaFunction)) return call_c(r, L, fn, args);
  const Closure cl = chunks().closures.at(u32(fn.bits));
  switch (cl.kind) {
    case Closure::kScript:
      return run_script(r, L, cl, args);
    case Closure::kJoinMaker: {
      if (chunks().join == Join::raises) {
        const std::string message = "join failed";
        throw Raised{string(r.c, L, message.data(), u32(message.size()))};
      }
      Closure joined{Closure::kJoined, {}, {}, {}, {}};
      joined.f = args.size() > 0 ? args[0] : Value{};
      joined.p = args.size() > 1 ? args[1] : Value{};
      joined.log = args.size() > 2 ? args[2] : Value{};
      return {function_of(std::move(joined))};
    }
    case Closure::kJoined: {
      std::vector<Value> results = invoke(r, L, cl.f, args);
      try {
        invoke(r, L, cl.p, {});
      } catch (const Raised& e) {
        invoke(r, L, cl.log, {e.message});
      }
      return results;
    }
  }
  return {};
}

}  // namespace

void init_state(recomp::Ctx* c, u32 L) {
  recomp::st32(c, L + kTop, L + kStackStart);
  recomp::st32(c, L + kBase, L + kStackStart);
  recomp::st32(c, L + kStrings, L + kStringStart);
  tables().resize(1);
  tables()[0].clear();
  chunks() = Chunks{};
}

std::vector<Load>& loads() { return chunks().loads; }
std::vector<std::string>& trace() { return chunks().trace; }
void set_join(Join join) { chunks().join = join; }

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

// lua_pcall(L, nargs, nresults, errfunc): calls the function below the arguments (a C function with L on the
// guest stack and the frame's base at its first argument); its results replace the function and its
// arguments, or the error message does with LUA_ERRRUN.
u32 f_ae3330(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const u32 nargs = arg(r, 2);
  const int nresults = int(arg(r, 3));
  const u32 fn_slot = r.ld32(L + kTop) - kSlot * (nargs + 1);
  const Value fn = load(c, fn_slot);
  std::vector<Value> args;
  for (u32 i = 0; i < nargs; i++) args.push_back(load(c, fn_slot + kSlot * (i + 1)));
  r.st32(L + kTop, fn_slot);
  std::vector<Value> results;
  u32 status = 0;
  try {
    results = invoke(r, L, fn, args);
  } catch (const Raised& e) {
    results = {e.message};
    status = kErrRun;
  }
  for (const Value& v : results) push(c, L, v);
  if (status == 0 && nresults >= 0) set_top(c, L, fn_slot + kSlot * u32(nresults));
  r.eax = status;
  return kit::ret(r);
}

// The unhooked body of lua_load(L, reader, data, chunk name): pulls the text through the reader, then pushes
// the compiled chunk (0) or the error message (LUA_ERRSYNTAX).
u32 h_ae3450(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const u32 reader = arg(r, 2);
  const u32 data = arg(r, 3);
  const u32 name_at = arg(r, 4);
  std::string source;
  for (;;) {
    r.push(L + kSizeCell);
    r.push(data);
    r.push(L);
    kit::call_indirect(r, kLuaLoad + 0x40, reader);
    r.esp += 12;
    const u32 size = r.ld32(L + kSizeCell);
    if (r.eax == 0 || size == 0) break;
    source.append(reinterpret_cast<const char*>(c->mem + r.eax), size);
  }
  const std::string name = name_at ? reinterpret_cast<const char*>(c->mem + name_at) : "?";
  chunks().loads.push_back({name, source});
  Closure cl;
  std::string error;
  if (compile(source, name, cl, error)) {
    push(c, L, function_of(std::move(cl)));
    r.eax = 0;
  } else {
    push(c, L, string(c, L, error.data(), u32(error.size())));
    r.eax = kErrSyntax;
  }
  return kit::ret(r);
}

// lua_load's hook thunk.
u32 f_ae3450(Ctx* c) { return hook_call(c, kLuaLoad, h_ae3450); }

// luaL_loadbuffer's reader(L, data, size pointer): the next piece of up to 16 bytes of the buffer in data
// (address, bytes left); 0 at its end.
u32 f_ae41a0(Ctx* c) {
  Regs r(c);
  const u32 data = arg(r, 2);
  const u32 left = r.ld32(data + 4);
  const u32 n = std::min(left, kReaderPiece);
  r.st32(arg(r, 3), n);
  r.eax = n ? r.ld32(data) : 0;
  r.st32(data, r.ld32(data) + n);
  r.st32(data + 4, left - n);
  return kit::ret(r);
}

// luaL_loadbuffer(L, text, length, chunk name): lua_load, through its hook, with the reader over the text.
u32 f_ae41f0(Ctx* c) {
  Regs r(c);
  const u32 L = arg(r, 1);
  const u32 text = arg(r, 2);
  const u32 length = arg(r, 3);
  const u32 name = arg(r, 4);
  r.esp -= 8;
  const u32 data = r.esp;
  r.st32(data, text);
  r.st32(data + 4, length);
  r.push(name);
  r.push(data);
  r.push(kReader);
  r.push(L);
  kit::call_hooked(r, 0xAE4230, kLuaLoad, h_ae3450);
  r.esp += 16 + 8;
  return kit::ret(r);
}

}  // namespace recomp
