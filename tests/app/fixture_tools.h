// Files, sample data and the outside tools (cabextract, gcab) the cabinet tests compare with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/temp_dir.h"

namespace qelt::app::test {

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Every regular file below dir, by its path relative to dir.
std::map<std::string, std::string> read_tree(const std::filesystem::path& dir);

// Runs argv[0] (searched in PATH) in cwd with output discarded; its exit status, or -1. A tool that is not
// installed is a broken set-up: it throws, naming the Debian package that brings the tool.
int run_tool(const std::vector<std::string>& argv, const std::string& cwd = {});
// The message for a test input that is missing: what, and the Debian package (of scripts/deps.sh) to install.
std::string missing_package(const std::string& what, const std::string& package);

// cabextract's members of the cabinet (and the ones it chains to); empty when it fails.
struct CabextractResult {
    int status = -1;
    std::map<std::string, std::string> files;
};
CabextractResult cabextract(const std::string& cab_path);

// Mixed sample content: text, runs, binary noise and x86-like call instructions, fixed by the seed.
std::vector<std::uint8_t> sample_data(std::size_t size, std::uint32_t seed);

}  // namespace qelt::app::test
