// Reader of Microsoft Cabinet files and chains of them (MSZIP and LZX folders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "plat/disc.h"

namespace qelt::app {

// One cabinet of a run.
struct CabInput {
    std::string name;  // used in messages only
    // Positioned read: bytes placed at dst, 0 at the end or on error.
    std::function<std::size_t(void* dst, std::size_t len, std::uint64_t offset)> read;
};

struct CabCallbacks {
    // Stream for a member's bytes (closed by the reader), or null to drop them.
    std::function<std::FILE*(const std::string& name, std::uint32_t size)> open;
    // Data-block bytes read so far; false stops the run with "cancelled".
    std::function<bool(std::uint64_t done)> progress;
};

// Reads the cabinets in order; empty on success, else the first error's message.
std::string cab_extract(const std::vector<CabInput>& inputs, const CabCallbacks& callbacks);
// Same over files, all opened read-only before anything is extracted.
std::string cab_extract(const std::vector<std::string>& paths, const CabCallbacks& callbacks);
// Same over files of a tree, named in messages by their display paths.
std::string cab_extract(const plat::DiscTree& tree, const std::vector<std::string>& paths, const CabCallbacks& callbacks);
// Sum of the files' sizes (0 for one that can't be examined): the scale of the progress count.
std::uint64_t cab_total_size(const std::vector<std::string>& paths);
std::uint64_t cab_total_size(const plat::DiscTree& tree, const std::vector<std::string>& paths);

}  // namespace qelt::app
