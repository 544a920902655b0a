// The guest boot: the emulated process, its registrations, the game's images and its main guest thread.
#pragma once
#include <array>
#include <string>

#include "host/config.h"

namespace qelt::host {

inline constexpr size_t kMainStackSize = 0x400000;

// The DLLs the host implements itself, declared built in before anything is registered.
inline constexpr std::array<const char*, 19> kBuiltinDlls = {
    "kernel32", "user32", "gdi32", "advapi32", "shell32", "psapi",   "iphlpapi", "ws2_32",  "dbghelp", "winmm",
    "d3d9",     "dsound", "dinput8", "xinput1_3", "ntdll", "ole32", "shlwapi",  "version", "wininet",
};

// Runs the game executable at exe_path with config; returns the process exit code: the entry point's
// value, 1 when it ended by a fault or runtime error, or 1 after "[host] boot failed: %s" when the images or
// the main guest thread cannot be set up.
int guest_boot(const Config& config, const std::string& exe_path);

}  // namespace qelt::host
