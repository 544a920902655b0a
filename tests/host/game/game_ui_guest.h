// Hand-written translated methods of fake game objects at the guest addresses the Lua host functions on game
// internals call, and the guest data they use.
#pragma once
#include "recomp/types.h"

namespace game_ui_test {

// The element lookup answers the ids of kElements: up to four (id, element) pairs, id 0 ending them.
constexpr u32 kElements = 0x600000;
constexpr u32 kFindEcx = 0x600020;  // ECX of the last lookup
constexpr u32 kSpinner = 0x601000;
constexpr u32 kTextbox = 0x602000;   // its virtual slot 3 answers 36
constexpr u32 kOtherBox = 0x602100;  // its virtual slot 3 answers 7
constexpr u32 kTextboxVtbl = 0x603000;
constexpr u32 kOtherVtbl = 0x603100;
constexpr u32 kKind36 = 0x401000;
constexpr u32 kKind7 = 0x401020;
// The text-box method copies the UTF-16 text it gets to kReceived and its address to kReceivedAt.
constexpr u32 kReceived = 0x604000;
constexpr u32 kReceivedAt = 0x604FF0;
// The string table knows "known" (id 7, its text at kStringText) and "empty" (id 8, the shared empty text).
constexpr u32 kStringText = 0x605000;
constexpr u32 kKnownId = 7;
constexpr u32 kEmptyId = 8;
// Race objects: G, M, the object at M + 0xC90 (index 2 at + 0x24), the race object G[2], its virtual table
// with the elimination method at + 0x8C, P at race + 0xEC, and the racer object P's method returns.
constexpr u32 kG = 0x606000;
constexpr u32 kM = 0x606100;
constexpr u32 kMObj = 0x606200;
constexpr u32 kRace = 0x606400;
constexpr u32 kRaceVtbl = 0x606500;
constexpr u32 kP = 0x606600;
constexpr u32 kRacerObj = 0x606700;
constexpr u32 kRaceEliminate = 0x401040;  // (racer, state): sets the racer's state
// The calls of the elimination, in order: the count, then four words each (which: 1 the race object's
// method, 2 the racer lookup, 3 the elimination; ECX; the arguments).
constexpr u32 kCalls = 0x607000;

}  // namespace game_ui_test
