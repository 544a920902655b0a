/*
 * Works on the game's objects directly in guest memory, through fixed addresses and field offsets,
 * and calls the game's own functions on them. Each host function reads its arguments from the Lua
 * stack, finds its object, checks that it is of the expected kind or state, and only then writes
 * or calls; a wrong object would be overwritten without notice. Text reaches the game as a copy in
 * guest memory, and who keeps that copy differs between the functions.
 */
#include "host/game/game_ui.h"

#include <cstring>
#include <string>

#include "host/core.h"

namespace qelt::host {
namespace {

using platform::GameFn;

// kUiManager and kStringTable are passed as the object itself, whereas kRaceTable and kRaceManager
// are cells whose word must be read first to get the object.
constexpr u32 kUiManager = 0x1160B58;
constexpr GameFn kFindElement = GameFn(0x748B90);
constexpr u32 kSpinnerVtbl = 0xEEB1F8;
constexpr u32 kSpinnerTitle = 0x23C;
constexpr GameFn kSetText = GameFn(0x7845F0);
constexpr u32 kKindSlot = 12;  // virtual slot 3
constexpr u32 kTextBox = 36;
constexpr u32 kStringTable = 0x1160B1C;
constexpr GameFn kStringId = GameFn(0x73F9B0);
constexpr GameFn kStringText = GameFn(0x73F8E0);
constexpr u32 kSharedEmptyText = 0xE84AC8;
constexpr u32 kRaceTable = 0x1223688;
constexpr u32 kRaceManager = 0x11AA04C;
constexpr u32 kRacerStates = 0x12260D4;
// Bytes from one racer's state to the next: racer 3 is at kRacerStates + 636.
constexpr u32 kRacerStateStride = 212;
// The highest index, not a count: 0 to 19 are accepted.
constexpr u32 kMaxRacer = 19;
constexpr u32 kRacing = 1;
constexpr u32 kEliminated = 5;
// A byte offset into the vtable, so virtual slot 35.
constexpr u32 kEliminateSlot = 0x8C;
constexpr GameFn kRacerOf = GameFn(0xB915D0);
constexpr GameFn kEliminateRacer = GameFn(0x450FD0);
constexpr u32 kEliminateArg = 0x1225920;

// memcpy allows an unaligned address. Zero is not checked here, so callers test their pointers
// first.
u32 word(u32 addr) {
  u32 w;
  std::memcpy(&w, platform::mem(addr), sizeof w);
  return w;
}

void put_word(u32 addr, u32 v) { std::memcpy(platform::mem(addr), &v, sizeof v); }

u32 find_element(u32 id) { return platform::call_this(kFindElement, kUiManager, {id}); }

// Counts UTF-16 units, not characters: a surrogate pair counts as two. The text must end in a zero
// unit.
size_t u16_length(u32 addr) {
  size_t n = 0;
  for (;;) {
    u16 unit;
    std::memcpy(&unit, platform::mem(addr + 2 * u32(n)), sizeof unit);
    if (unit == 0) return n;
    n++;
  }
}

// Writes the units and a terminating zero at addr.
void put_units(u32 addr, const std::u16string& units) {
  std::memcpy(platform::mem(addr), units.c_str(), 2 * (units.size() + 1));
}

}  // namespace

int host_title(platform::LuaState L) {
  const u32 id = u32(platform::lua_integer(L, 1));
  const std::string text = platform::lua_text(L, 2);
  const u32 element = find_element(id);
  // An object's first word is its vtable address, so this accepts exactly one class. Zero is
  // tested first because word would otherwise read address 0.
  if (element == 0 || word(element) != kSpinnerVtbl) {
    logf("[lua] Host.title: %u is not a UIVariableSpinner", id);
    return 0;
  }
  // The spinner holds on to this address, so the copy is not freed here, unlike the one in
  // host_text.
  put_word(element + kSpinnerTitle, platform::strdup(text));
  put_word(element + kSpinnerTitle + 4, 0);
  put_word(element + kSpinnerTitle + 8, 0);
  put_word(element + kSpinnerTitle + 12, 0x7FFF);
  return 0;
}

int host_text(platform::LuaState L) {
  const u32 id = u32(platform::lua_integer(L, 1));
  const std::string text = platform::lua_text(L, 2);
  const u32 element = find_element(id);
  if (element == 0) {
    logf("[lua] Host.text: no element %u", id);
    return 0;
  }
  // Reads the vtable, then the function address in its slot, and asks the element for its kind.
  if (platform::call_this(GameFn(word(word(element) + kKindSlot)), element, {}) != kTextBox) {
    logf("[lua] Host.text: %u is not a textbox", id);
    return 0;
  }
  const std::u16string units = utf8_to_u16(text);
  // Two bytes per unit and the terminator: "Hi" takes 6. The copy lives only for the call below.
  const u32 copy = platform::alloc(u32(2 * (units.size() + 1)));
  put_units(copy, units);
  platform::call_this(kSetText, element, {copy});
  platform::free(copy);
  return 0;
}

int host_string(platform::LuaState L) {
  const std::string key = platform::lua_text(L, 1);
  const std::string text = platform::lua_text(L, 2);
  const u32 key_copy = platform::strdup(key);
  const u32 id = platform::call_this(kStringId, kStringTable, {key_copy});
  platform::free(key_copy);
  bool replaced = false;
  if (id != 0) {
    const u32 current = platform::call_this(kStringText, kStringTable, {id});
    const std::u16string units = utf8_to_u16(text);
    // The new text overwrites the old one in its own buffer, so it must not be longer. Putting 6
    // units over 10 makes the length 6, and a later replacement can then use no more than 6.
    if (current != 0 && current != kSharedEmptyText && u16_length(current) >= units.size()) {
      put_units(current, units);
      replaced = true;
    }
  }
  platform::lua_push_boolean(L, replaced);
  return 1;
}

int host_eliminate(platform::LuaState L) {
  const int index = platform::lua_integer(L, 1);
  // Only the game's racer indexes: a negative one would reach the game's elimination functions.
  if (index < 0 || u32(index) > kMaxRacer) {
    platform::lua_push_boolean(L, false);
    return 1;
  }
  const u32 racer = u32(index);
  const u32 table = word(kRaceTable);
  const u32 manager = word(kRaceManager);
  // The manager leads to an object whose word at 0x24 is the index of the current race in the
  // table of 4-byte pointers.
  const u32 race = table != 0 && manager != 0 ? word(table + 4 * word(word(manager + 0xC90) + 0x24)) : 0;
  const u32 state_at = kRacerStates + kRacerStateStride * racer;
  if (race == 0) {
    platform::lua_push_boolean(L, false);
    return 1;
  }
  // A racer in another state is left alone; one already eliminated still gives true below.
  if (word(state_at) == kRacing) {
    platform::call_this(GameFn(word(word(race) + kEliminateSlot)), race, {racer, kEliminated});
    if (const u32 object = platform::call_this(kRacerOf, word(race + 0xEC), {racer}))
      platform::call_this(kEliminateRacer, object, {word(kEliminateArg)});
    logf("[spectate] eliminated racer %u, state %u", racer, word(state_at));
  }
  // Read again from memory, so the result reports what the game did and not what was asked for.
  platform::lua_push_boolean(L, word(state_at) == kEliminated);
  return 1;
}

}  // namespace qelt::host
