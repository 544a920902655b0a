// The long-running steps of an installation: from a disc (its cabinets, loose data, the 1.2 patch and the
// runtime DLLs) and from an installed game folder. Sources are read through a disc tree (a folder or an
// image); destinations are host folders. Each step returns an empty text on success, else the message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/install_progress.h"
#include "app/install_table.h"
#include "plat/disc.h"

namespace qelt::app {

// Extracts the table's members from the cabinet sets Group1.cab + Group11.cab, Group2.cab and WW_cab.cab,
// copies Setup/Data, applies the patch folder and installs the runtime DLLs. Every row must end up in the
// game folder with its size.
std::string install_from_disc(const plat::DiscTree& disc, const std::vector<InstallFile>& files,
                              const std::string& game, const std::string& dlls, const std::string& scratch,
                              Progress& progress);

// Copies the whole source tree into the game folder, fraction 0.05 to 0.95; cancelled after any file.
std::string install_from_folder(const plat::DiscTree& source, const std::string& game, Progress& progress);

// d3dx9_42.dll and D3DCompiler_42.dll from the disc's DirectX cabinets, msvcr90.dll from the cabinet inside
// vcredist_x86.exe (unpacked through the scratch folder).
std::string install_dlls(const plat::DiscTree& disc, const std::string& dlls, const std::string& scratch);

// Writes the member of exactly that name to output; "MEMBER not found in CABINET" when the cabinet doesn't
// hold it or it has another size than `expected` (0: any size).
std::string extract_member(const plat::DiscTree& tree, const std::string& cabinet, const std::string& member,
                           const std::string& output, std::uint32_t expected);
// The same for a cabinet file of the host.
std::string extract_member(const std::string& cabinet, const std::string& member, const std::string& output,
                           std::uint32_t expected);

// Copies one file of the tree to a host path, making the destination's folders. Empty when all of it was
// copied, else why not ("cannot read SOURCE", "cannot write DESTINATION: " + the system's reason).
std::string copy_file(const plat::DiscTree& tree, const std::string& source, const std::string& destination);

// The total size of the files below the folder, hidden entries and folders that can't be read left out.
std::uint64_t tree_size(const plat::DiscTree& tree, const std::string& folder);

// Copies the folder's entries but hidden ones into destination; written counts the bytes copied and sets
// the fraction to written × 0.9 / total + 0.05. A folder that can't be read, or that is its own ancestor,
// gives "cannot read " + its path.
std::string copy_tree(const plat::DiscTree& tree, const std::string& source, const std::string& destination,
                      Progress& progress, std::uint64_t total, std::uint64_t& written);

}  // namespace qelt::app
