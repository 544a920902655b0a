/*
 * Answers option lookups from three places: an environment override, atomics filled by
 * setup_graphics, or the settings file. gfx_set writes back through the same routes and then tells
 * the renderer. The nickname functions put a value for this run in front of the stored one in a
 * similar way. avatar_decode stands apart: it loads, premultiplies, scales and blends an image
 * without touching the settings.
 */
#include "host/ui/cocoa_settings.h"

#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "d3d9metal/renderer_settings.h"
#include "host/core.h"
#include "host/settings.h"

namespace qelt::host {

namespace ui {

namespace {

// The graphics options as setup_graphics took them. `filled` publishes them (release store, acquire loads):
// before it is set the facade answers 0 and stores nothing, so no lookup meets a half-made cache.
struct GraphicsCache {
  std::atomic<int> anisotropy{0};
  std::atomic<int> frame_limit{0};
  std::atomic<int> vsync{0};
  std::atomic<bool> filled{false};
};
GraphicsCache g_gfx;

// QELT_SHOW_FPS as set-up read it (0 or 1) until ShowFPS is set through the facade; -1: the file decides.
std::atomic<int> g_show_fps_override{-1};

// Empty means that the stored nickname applies.
GuardedString g_run_nickname{""};

// Null stands both for an unknown key and for a cache not yet filled, so callers treat the two
// alike.
std::atomic<int>* cached(const std::string& key) {
  if (!g_gfx.filled.load(std::memory_order_acquire)) return nullptr;
  if (key == "Anisotropy") return &g_gfx.anisotropy;
  if (key == "FrameLimit") return &g_gfx.frame_limit;
  if (key == "Vsync") return &g_gfx.vsync;
  return nullptr;
}

bool is_flag(const std::string& key) {
  return key == "ShowFPS" || key == "SkipIntro" || key == "DiscordPresence" || key == "CrashUpload";
}

// Any non-zero number in the file counts as 1.
int flag(const std::string& key, int def) { return settings::get_int(key, def) != 0; }

}  // namespace

int gfx_get(const std::string& key) {
  if (key == "ShowFPS") {
    const int override_value = g_show_fps_override.load(std::memory_order_acquire);
    return override_value >= 0 ? override_value != 0 : flag(key, 0);
  }
  if (key == "SkipIntro") {
    // Read at each call, and a set variable wins even when it is not a number, since atoi then
    // gives 0.
    if (const char* env = std::getenv("QELT_SKIP_INTRO")) return std::atoi(env) != 0;
    return flag(key, 0);
  }
  if (key == "DiscordPresence") return flag(key, 1);
  if (key == "CrashUpload") return flag(key, 0);
  const std::atomic<int>* slot = cached(key);
  return slot ? slot->load(std::memory_order_acquire) : 0;
}

void gfx_set(const std::string& key, int value) {
  // Without this the value from QELT_SHOW_FPS would go on hiding the one saved below.
  if (key == "ShowFPS") g_show_fps_override.store(-1, std::memory_order_release);
  if (is_flag(key)) {
    settings::set(key, value != 0 ? "1" : "0");
  } else if (std::atomic<int>* slot = cached(key)) {
    slot->store(value, std::memory_order_release);
    settings::set(key, std::to_string(value));
  }
  // The renderer takes Vsync as on or off, while the slot and the file keep the number as given.
  if (key == "Vsync") d3d9metal::SetVsync(value != 0);
  if (key == "FrameLimit") d3d9metal::SetFrameLimit(value);
  if (key == "Anisotropy") d3d9metal::SetAnisotropy(value);
}

void setup_graphics() {
  if (const char* env = std::getenv("QELT_SHOW_FPS"))
    g_show_fps_override.store(std::atoi(env) != 0, std::memory_order_release);
  struct Source {
    const char* env;
    const char* key;
    int def;
    std::atomic<int>& slot;
  };
  // Each row holds a reference to its slot, so the loop below writes straight into g_gfx.
  const Source sources[] = {{"QELT_ANISO", "Anisotropy", 0, g_gfx.anisotropy},
                            {"QELT_FPS_LIMIT", "FrameLimit", 0, g_gfx.frame_limit},
                            {"QELT_VSYNC", "Vsync", 1, g_gfx.vsync}};
  for (const Source& s : sources) {
    const char* env = std::getenv(s.env);
    s.slot.store(env ? std::atoi(env) : settings::get_int(s.key, s.def), std::memory_order_release);
  }
  // Must follow the last slot store: a thread that sees true through the acquire load in cached
  // then also sees the three values.
  g_gfx.filled.store(true, std::memory_order_release);
  d3d9metal::SetAnisotropy(g_gfx.anisotropy.load(std::memory_order_acquire));
  d3d9metal::SetFrameLimit(g_gfx.frame_limit.load(std::memory_order_acquire));
  d3d9metal::SetVsync(g_gfx.vsync.load(std::memory_order_acquire) != 0);
}

// Works byte by byte. The bytes of a non-ASCII UTF-8 character all fall outside the kept ranges,
// so "Zoë!" becomes "Zo" and no partial character remains. The limit counts kept bytes, not those
// read.
std::string nickname_clean(const std::string& name) {
  constexpr size_t kMax = 15;
  std::string clean;
  for (const char ch : name) {
    const bool kept = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                      ch == ' ' || ch == '_' || ch == '-' || ch == '.';
    if (kept && clean.size() < kMax) clean += ch;
  }
  return clean;
}

std::string nickname_get() {
  std::string run = g_run_nickname.load();
  return run.empty() ? settings::get("Nickname") : run;
}

std::string nickname_set(const std::string& name) {
  std::string clean = nickname_clean(name);
  // nickname_get prefers the run's nickname, so leaving it set would hide the new setting.
  g_run_nickname.store("");
  settings::set("Nickname", clean);
  return clean;
}

void nickname_for_run(const std::string& name) { g_run_nickname.store(nickname_clean(name)); }

// Older versions kept their options in the macOS user defaults; on Linux there never were any.
void migrate_defaults() {}

}  // namespace ui

namespace {

using Pixels16 = std::vector<std::uint16_t>;

// 8-bit straight RGBA to 16-bit premultiplied RGBA, so the scaling filter weighs colour by coverage.
Pixels16 premultiply(const stbi_uc* rgba, size_t pixels) {
  Pixels16 out(pixels * 4);
  for (size_t i = 0; i < pixels * 4; i += 4) {
    const unsigned a = rgba[i + 3];
    // Rounds to nearest by adding half the divisor: colour 200 at alpha 128 gives 25801. The
    // largest sum, 255 * 255 * 65535 plus that half, still fits in 32 unsigned bits.
    for (int c = 0; c < 3; ++c)
      out[i + c] = std::uint16_t((rgba[i + c] * a * 65535u + 255u * 255u / 2) / (255u * 255u));
    // 257 maps 255 exactly to 65535.
    out[i + 3] = std::uint16_t(a * 257u);
  }
  return out;
}

std::uint8_t to_byte(float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

bool avatar_decode(const char* path, std::uint8_t* out) {
  int w = 0, h = 0, channels = 0;
  // Asks for four channels whatever the file holds, so the code below can step by 4; the pointer
  // frees the pixels on every return.
  const std::unique_ptr<stbi_uc, void (*)(void*)> rgba(stbi_load(path, &w, &h, &channels, 4), &stbi_image_free);
  if (!rgba) return false;
  const Pixels16 src = premultiply(rgba.get(), size_t(w) * size_t(h));
  // The constant counts elements here: 64 * 64 * 4 = 16384 channels of 16 bits.
  Pixels16 scaled(kAvatarBytes);
  // Catmull-Rom interpolates: an image of the avatar's size comes through unchanged.
  if (!stbir_resize_uint16_generic(src.data(), w, h, 0, scaled.data(), kAvatarSide, kAvatarSide, 0, 4, 3,
                                   STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                   STBIR_COLORSPACE_LINEAR, nullptr))
    return false;
  // Nothing after this point can fail, which is why out is first written here.
  for (size_t i = 0; i < kAvatarBytes; i += 4) {
    const float a = std::clamp(scaled[i + 3] / 65535.0f, 0.0f, 1.0f);
    const float keep = 1.0f - a;
    // Source RGBA onto destination BGRA.
    for (int c = 0; c < 3; ++c) {
      // The Catmull-Rom filter can overshoot at edges; the cap keeps colour no larger than alpha,
      // as premultiplied pixels require.
      const float colour = std::min(scaled[i + c] / 65535.0f, a);
      // The index 2 - c swaps red and blue. With alpha 0.5, colour 0.25 and an old byte of 200,
      // the result is 63.75 + 100, rounded to 164.
      out[i + 2 - c] = to_byte(colour + out[i + 2 - c] / 255.0f * keep);
    }
    out[i + 3] = to_byte(a + out[i + 3] / 255.0f * keep);
  }
  return true;
}

}  // namespace qelt::host
