// What the draw calls share beyond the device: the user-pointer vertices of the draw in progress and the count of
// skipped draws.
#pragma once
#include <memory>
#include <string>

#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

// The user-pointer vertices of one DrawPrimitiveUP or DrawIndexedPrimitiveUP, copied into upload memory.
struct UserVertices {
  std::shared_ptr<plat::gpu::Buffer> buffer;
  u64 offset = 0;
  u32 stride = 0;
};
// Set only while a user-pointer draw runs (under gMutex), else null.
extern const UserVertices* gUP;

// Counts one skipped draw in gStats; nothing is printed. The last reason and detail are kept for inspection.
void Unsup(const char* reason, const std::string& detail);
// The reason and detail of the last skipped draw ("" before any).
std::string LastUnsupported();

}  // namespace d3d9metal
