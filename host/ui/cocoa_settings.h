// The facade in front of the settings file for the graphics and feature options, the player nickname and the
// avatar decoder; every function may be called from any thread.
//
// The feature flags ShowFPS, SkipIntro, DiscordPresence and CrashUpload are read from the file (after their
// environment override) at every question. The graphics options Anisotropy, FrameLimit and Vsync are taken
// once by setup_graphics, the environment over the file, and then held in memory; every change through
// gfx_set is saved and handed to the renderer at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qelt::host {

namespace ui {

// The option's value; 0 for keys the facade does not handle, and for the graphics options before
// setup_graphics.
int gfx_get(const std::string& key);
// Stores the option (flags as "1" or "0") and hands the graphics options to the renderer; other keys are
// ignored. A failed save is reported by the settings file and keeps the new value.
void gfx_set(const std::string& key, int value);
// The graphics part of application set-up: QELT_SHOW_FPS, then QELT_ANISO, QELT_FPS_LIMIT and QELT_VSYNC over
// the file (never written to it), handed to the renderer. Once, before the guest starts.
void setup_graphics();

// Letters, digits and " _-." of name, at most 15 bytes.
std::string nickname_clean(const std::string& name);
// The nickname of this run when there is one, else the setting Nickname as stored.
std::string nickname_get();
// Stores the cleaned name as the setting Nickname, ends the run's nickname and returns the cleaned name.
std::string nickname_set(const std::string& name);
// The cleaned name as the nickname of this run only; empty means none.
void nickname_for_run(const std::string& name);
// Moves values of an older preferences store into the settings file; this platform never had one.
void migrate_defaults();

}  // namespace ui

constexpr int kAvatarSide = 64;
constexpr size_t kAvatarBytes = size_t(kAvatarSide) * kAvatarSide * 4;

// Decodes the first image of the file (PNG, JPEG, GIF, BMP), scales it to 64 x 64 and draws it source-over onto
// out: premultiplied bytes B, G, R, A, top row first, kAvatarBytes in all. A missing or undecodable file gives
// false and leaves out unchanged.
bool avatar_decode(const char* path, std::uint8_t* out);

}  // namespace qelt::host
