// The installer's sources: disc folders, disc images and installed games, and the check of the game executable.
#pragma once

#include <memory>
#include <string>

#include "plat/disc.h"

namespace qelt::app {

// Opens a disc image in place; empty on success, else "could not mount the disc image: " + the reason.
std::string mount_image(const std::string& image, std::unique_ptr<plat::DiscTree>& tree);

// A host path that exists and is a folder.
bool is_dir(const std::string& path);
// "Group1.cab" and "Korvane(R).msi" at the top of the source.
bool is_disc(const plat::DiscTree& source);
// "Qelt.exe" and "cache/root.pak" in the source.
bool is_installed(const plat::DiscTree& source);
// The three runtime DLLs at the top of the source.
bool has_dlls(const plat::DiscTree& source);

// Empty when the file's MD5 digest equals `expected` (32 hexadecimal digits, any case), else the message.
std::string check_exe(const plat::DiscTree& source, const std::string& path, const std::string& expected);

}  // namespace qelt::app
