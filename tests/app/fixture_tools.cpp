/*
 * Helpers for the fixtures and tests: writing files, reading a folder tree into a map, running
 * command line tools and generating sample data. cabextract unpacks into a temporary folder
 * through run_tool and returns the tree that read_tree finds there. run_tool looks for the program
 * on the PATH first, so a tool that isn't installed gives an error naming its package.
 */
#include "fixture_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qelt::app::test {

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::map<std::string, std::string> read_tree(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    // Keys are paths relative to the folder. Folders themselves get no entry, so an empty one
    // leaves no trace.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), dir).string()] = read_file(e.path().string());
    return files;
}

namespace {

bool have_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');)
        if (access((std::filesystem::path(d) / name).c_str(), X_OK) == 0) return true;
    return false;
}

// The Debian package of each tool the tests run.
std::string package_of(const std::string& tool) {
    static const std::map<std::string, std::string> kPackages = {
        {"cabextract", "cabextract"}, {"chmcmd", "fp-utils"}, {"gcab", "gcab"}};
    // A tool not in the map is taken to have a package of its own name.
    auto it = kPackages.find(tool);
    return it != kPackages.end() ? it->second : tool;
}

}  // namespace

std::string missing_package(const std::string& what, const std::string& package) {
    return what + " is missing: install the Debian package " + package + " (scripts/deps.sh lists it)";
}

// Gives the exit status, or -1 when the program can't be started or is ended by a signal. A tool
// not found on the PATH throws instead.
int run_tool(const std::vector<std::string>& argv, const std::string& cwd) {
    if (!have_tool(argv.at(0))) throw std::runtime_error(missing_package(argv[0], package_of(argv[0])));
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the call. The cast is there because the spawn
    // interface takes non-const strings.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Applies to the child only, so the test's own working folder stays as it is; relative paths
    // in the arguments are then resolved from cwd.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    // Done before the result is checked, so the actions are released when the start fails too.
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

CabextractResult cabextract(const std::string& cab_path) {
    TempDir out;
    CabextractResult r;
    r.status = run_tool({"cabextract", "-q", "-d", out.path, cab_path});
    // Read into memory now, because the temporary folder goes away on return. After a failure the
    // map stays empty.
    if (r.status == 0) r.files = read_tree(out.path);
    return r;
}

std::vector<std::uint8_t> sample_data(std::size_t size, std::uint32_t seed) {
    static const char* const kWords[] = {"track ", "racer ", "boost ", "lap ", "finish ", "corner ", "drift ",
                                         "\r\n", "powerup ", "0123456789", "checkpoint ", "<tag>", "</tag>"};
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v;
    v.reserve(size);
    while (v.size() < size) {
        // Half of the draws give text, a quarter noise followed by a run, and a quarter call
        // instructions, which give the E8 translation of LZX something to work on.
        switch (rng() % 4) {
            case 0:
            case 1:  // text
                for (int i = int(rng() % 64); i >= 0; --i)
                    for (const char* w = kWords[rng() % std::size(kWords)]; *w; ++w) v.push_back(std::uint8_t(*w));
                break;
            case 2:  // noise and runs
                for (int i = int(rng() % 256); i >= 0; --i) v.push_back(std::uint8_t(rng()));
                v.insert(v.end(), rng() % 300, std::uint8_t(rng()));
                break;
            default:  // calls with small relative targets
                for (int i = int(rng() % 16); i >= 0; --i) {
                    // Ranges from -100000 to 99999 and is stored low byte first after the opcode.
                    std::int32_t rel = std::int32_t(rng() % 200000) - 100000;
                    v.push_back(0xE8);
                    for (int k = 0; k < 4; ++k) v.push_back(std::uint8_t(std::uint32_t(rel) >> (8 * k)));
                    v.push_back(std::uint8_t(0x83 + rng() % 4));
                }
        }
    }
    // The last piece usually runs past the wanted size and is cut here. A shorter sample is thus
    // the beginning of a longer one with the same seed.
    v.resize(size);
    return v;
}

}  // namespace qelt::app::test
