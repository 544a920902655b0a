// What the rest of the host reads of the Direct3D 9 guest binding.
#pragma once
#include "recomp/types.h"

namespace qelt::host {

// Present calls made through the binding so far in the process.
u64 d3d9_frame_count();

}  // namespace qelt::host
