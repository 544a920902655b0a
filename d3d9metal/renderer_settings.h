// The process-wide settings that configure the renderer from outside. Vsync, frame limit and anisotropy may
// change at any time from any thread and are read once per frame or sampler lookup; the window resolver and
// the cache folder are set once at start-up, before any device exists. None of the setters takes the
// renderer's lock.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "plat/gpu.h"
#include "recomp/types.h"

namespace d3d9metal {

extern std::atomic<bool> gVsync;     // true: presentation waits for the display
extern std::atomic<i32> gFpsLimit;   // frames per second, 0 or below: no limit
extern std::atomic<i32> gAniso;      // forced anisotropy level, mixed into every sampler key; 0: none
extern std::string gCacheDir;        // empty: the device puts it under HOME
// A window handle (host form) to the layer of that window; nil for a handle without one.
using WindowResolver = std::function<std::shared_ptr<plat::gpu::MetalLayer>(void* window)>;
extern WindowResolver gResolver;  // empty: devices have no layer

void SetVsync(bool on);
void SetFrameLimit(i32 fps);
void SetAnisotropy(i32 level);
void SetWindowResolver(WindowResolver resolver);
// Null gives the empty string.
void SetCacheDir(const char* path);

}  // namespace d3d9metal
