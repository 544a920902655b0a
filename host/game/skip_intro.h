// Skipping the start-up logo movies (the game's play_boot_logos) when the option SkipIntro is on.
#pragma once
#include "recomp/rt.h"

namespace qelt::host {

// Hooks play_boot_logos (guest 0xBC3210) in the runtime's hook map.
void init_skip_intro();

// The hook: with SkipIntro on, marks the logos done and returns to the caller at once; else runs the game's own
// function.
u32 on_logos(recomp::Ctx* c, recomp::Fn body);

}  // namespace qelt::host
