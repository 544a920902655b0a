// A small stand-in for the game's Lua 5.1: hand-written translated functions at the guest addresses of the
// functions the host calls, on a lua_State in guest memory laid out as the host reads it: the top at +8, the
// frame's first argument slot at +12, 16-byte stack slots with the value first and the type tag at +8. A test
// program lists FAKE_LUA_TABLE_ROWS at the end of its sorted recomp::table.
//
// Chunks: lua_load (hookable) pulls the text through the reader it is given, 16 bytes at a time when it comes
// from luaL_loadbuffer, which calls lua_load through its hook as the game's does. A chunk is a tiny script,
// one statement a line:
//   trace WORD     notes WORD with the chunk's arguments in trace(), as "WORD(a,b)"
//   raise WORD     raises the error WORD
//   return V ...   returns the values: "..." for all the arguments, a number, or a word as a string
// Any other first word fails to compile with "NAME:LINE: unexpected 'WORD'". The join chunk of the patch folder
// is recognised by its exact text: called with (f, p, log) it returns a function that runs f with its
// arguments, then p, handing an error of p to log, and returns f's results (see set_join).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "recomp/rt.h"

namespace fake_lua {

enum Tag : u32 { kNil = 0, kBoolean = 1, kNumber = 3, kString = 4, kTable = 5, kFunction = 6 };

// One Lua value as the host-side tables keep it.
struct Value {
  u32 tag = kNil;
  u64 bits = 0;  // the slot's 8 value bytes
};

// A lua_State at L (64 KiB of reserved guest memory): an empty stack and an empty string area; no tables but
// an empty globals table.
void init_state(recomp::Ctx* c, u32 L);
// The globals table (pseudo-index -10002) and the tables made by lua_createtable, by their handle.
std::map<std::string, Value>& globals();
std::map<std::string, Value>& table(u32 handle);

// Pushes a value as the game's code would before a lua_pcall.
void push(recomp::Ctx* c, u32 L, Value v);
void push_string(recomp::Ctx* c, u32 L, const std::string& s);
void push_number(recomp::Ctx* c, u32 L, double d);
// The slot at stack index `index` (1 = the frame's first argument, -1 = the top value).
Value at(recomp::Ctx* c, u32 L, int index);
// The text of a string value, the double of a number value.
std::string text(recomp::Ctx* c, Value v);
double as_double(Value v);
// The number of values on the stack of the current frame.
int top(recomp::Ctx* c, u32 L);

// Every chunk lua_load compiled or refused since init_state: its chunk name and text.
struct Load {
  std::string name;
  std::string text;
};
std::vector<Load>& loads();
// The trace lines of the chunks run since init_state.
std::vector<std::string>& trace();
// What the join chunk does, until init_state: works, fails to compile, or raises "join failed" when called.
enum class Join { works, refused, raises };
void set_join(Join join);

}  // namespace fake_lua

namespace recomp {
u32 f_ae2520(Ctx* c);
u32 f_ae25c0(Ctx* c);
u32 f_ae2700(Ctx* c);
u32 f_ae2930(Ctx* c);
u32 f_ae2980(Ctx* c);
u32 f_ae29b0(Ctx* c);
u32 f_ae2b80(Ctx* c);
u32 f_ae2ba0(Ctx* c);
u32 f_ae2bc0(Ctx* c);
u32 f_ae2be0(Ctx* c);
u32 f_ae2cf0(Ctx* c);
u32 f_ae2d90(Ctx* c);
u32 f_ae2f10(Ctx* c);
u32 f_ae3050(Ctx* c);
u32 f_ae3330(Ctx* c);
u32 f_ae3450(Ctx* c);
u32 f_ae41a0(Ctx* c);
u32 f_ae41f0(Ctx* c);
}  // namespace recomp

// Rows for lua_settop ... lua_load, luaL_loadbuffer's reader at 0xAE41A0 and luaL_loadbuffer.
#define FAKE_LUA_TABLE_ROWS                                                                                  \
  {0xAE2520, recomp::f_ae2520}, {0xAE25C0, recomp::f_ae25c0}, {0xAE2700, recomp::f_ae2700},                  \
      {0xAE2930, recomp::f_ae2930}, {0xAE2980, recomp::f_ae2980}, {0xAE29B0, recomp::f_ae29b0},              \
      {0xAE2B80, recomp::f_ae2b80}, {0xAE2BA0, recomp::f_ae2ba0}, {0xAE2BC0, recomp::f_ae2bc0},              \
      {0xAE2BE0, recomp::f_ae2be0}, {0xAE2CF0, recomp::f_ae2cf0}, {0xAE2D90, recomp::f_ae2d90},              \
      {0xAE2F10, recomp::f_ae2f10}, {0xAE3050, recomp::f_ae3050}, {0xAE3330, recomp::f_ae3330},              \
      {0xAE3450, recomp::f_ae3450}, {0xAE41A0, recomp::f_ae41a0}, {0xAE41F0, recomp::f_ae41f0}
