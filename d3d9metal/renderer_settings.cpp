/*
 * Holds the renderer's process-wide settings; the atomic values are stored with release order,
 * whereas the resolver and folder are plain objects that must be set before other threads read
 * them.
 */
#include "d3d9metal/renderer_settings.h"

namespace d3d9metal {

std::atomic<bool> gVsync{true};
std::atomic<i32> gFpsLimit{0};
std::atomic<i32> gAniso{0};
std::string gCacheDir;
WindowResolver gResolver;

void SetVsync(bool on) { gVsync.store(on, std::memory_order_release); }
void SetFrameLimit(i32 fps) { gFpsLimit.store(fps, std::memory_order_release); }
void SetAnisotropy(i32 level) { gAniso.store(level, std::memory_order_release); }
void SetWindowResolver(WindowResolver resolver) { gResolver = std::move(resolver); }
void SetCacheDir(const char* path) { gCacheDir = path ? path : ""; }

}  // namespace d3d9metal
