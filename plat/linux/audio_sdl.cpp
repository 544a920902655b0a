#include "plat/audio.h"

#include <SDL2/SDL.h>

#include <memory>

#include "plat/sdl_start.h"

namespace plat {

namespace {

constexpr int kRate = 48000;
constexpr int kFrameBytes = 2 * sizeof(float);

void pull(void* userdata, Uint8* stream, int len) {
  (*static_cast<AudioRender*>(userdata))(reinterpret_cast<float*>(stream), std::uint32_t(len) / kFrameBytes);
}

}  // namespace

bool audio_start(AudioRender render, std::string* driver, std::string* error) {
  if (!sdl_start(SDL_INIT_AUDIO, error)) return false;
  auto target = std::make_unique<AudioRender>(render);  // lives as long as the output
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = pull;
  want.userdata = target.get();
  SDL_AudioSpec have{};
  // Opened paused: the one call that takes the device's lock runs while pull cannot yet hold it.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  target.release();
  SDL_PauseAudioDevice(device, 0);
  if (driver) *driver = SDL_GetCurrentAudioDriver();
  return true;
}

}  // namespace plat
