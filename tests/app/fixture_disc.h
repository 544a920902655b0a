// A game disc in small: the three cabinet sets with a member table, the Windows Installer package,
// Setup/Data, the 1.2 patch folder, the DirectX cabinets and the runtime redistributable; as a folder, an
// ISO 9660 image and a UDF-only image.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/install_table.h"

namespace qelt::app::test {

struct FixtureDiscOptions {
    // More game files (relative path, bytes), carried by WW_cab.cab and listed in the table; they replace
    // the fixture's own members of Group2.cab and WW_cab.cab of the same path (the patch folder still
    // replaces Qelt.exe and cache/cars.pak).
    std::vector<std::pair<std::string, std::string>> game_files;
    // The patch folder's Qelt.exe; empty: sample bytes.
    std::string patched_exe;
};

struct FixtureDisc {
    std::string folder, iso, udf;  // the disc and its images
    std::string table;             // the member table file
    std::string exe_md5;           // of the patched Qelt.exe
    std::vector<InstallFile> rows;  // the table
    std::map<std::string, std::string> game;  // the game folder an installation makes: path -> bytes
    std::map<std::string, std::string> dlls;  // the DLL folder
};

constexpr std::uint32_t kD3dx9Size = 1892184, kCompilerSize = 1974616, kRuntimeSize = 655872;
extern const char kPatchFolder[];  // "Patch Ver 1.2 (Must Do)"
extern const char kRuntimeMember[];

// Writes out/disc, out/disc.iso, out/udf.iso and out/files.tsv.
FixtureDisc make_fixture_disc(const std::string& out, const FixtureDiscOptions& options = {});
// Only the disc folder (no images, no table); the table rows and expected game folder go to `disc`.
void write_fixture_folder(const std::string& folder, const FixtureDiscOptions& options, FixtureDisc& disc);

// The member key of the table's row n.
std::string fixture_key(unsigned n);
// A DirectX cabinet of one member.
std::vector<std::uint8_t> single_member_cab(const std::string& member, const std::string& bytes);
// The redistributable installer: `lead` bytes of stub, then its cabinet holding vc_red.cab, which holds the
// runtime member of `runtime_size` bytes.
std::string redistributable(std::size_t lead, std::uint32_t runtime_size);
// The bytes of a seeded sample of that size.
std::string sample(std::size_t size, std::uint32_t seed);

}  // namespace qelt::app::test
