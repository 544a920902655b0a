// The system's default audio output, pulling stereo float frames from a render function.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// Fills out with `frames` interleaved stereo frames (left first) at 48000 Hz; runs on the output's thread.
using AudioRender = void (*)(float* out, std::uint32_t frames);

// Opens the default output for 48000 Hz stereo 32-bit float frames (converted where the device differs),
// pulled from render in slices of at most 512 frames, and starts it; it stays open for the rest of the
// process. render cannot run before the start at the end of this call, and the output is never locked
// afterwards, so the caller may hold a lock that render takes. True with the driver's name in *driver; false
// with the reason in *error when no output opens.
bool audio_start(AudioRender render, std::string* driver, std::string* error);

}  // namespace plat
