// The process-wide settings that configure the renderer from outside. Vsync, frame limit and anisotropy may
// change at any time from any thread and are read once per frame or sampler lookup; the cache folder is set
// once at start-up, before any device exists. None of the setters takes the renderer's lock.
#pragma once
#include <atomic>
#include <string>

#include "recomp/types.h"

namespace d3d9metal {

extern std::atomic<bool> gVsync;     // true: presentation waits for the display
extern std::atomic<i32> gFpsLimit;   // frames per second, 0 or below: no limit
extern std::atomic<i32> gAniso;      // forced anisotropy level, mixed into every sampler key; 0: none
extern std::string gCacheDir;        // empty: the device puts it under HOME

void SetVsync(bool on);
void SetFrameLimit(i32 fps);
void SetAnisotropy(i32 level);
// Null gives the empty string.
void SetCacheDir(const char* path);

}  // namespace d3d9metal
