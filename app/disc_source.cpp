/*
 * Recognises what kind of source a folder or image is and checks the game executable in it. The
 * kind is decided only by whether certain marker files exist, through all_exist; their content is
 * not looked at. check_exe goes further: it validates the expected MD5, hashes the file in chunks
 * and compares the two as lowercase text.
 */
#include "app/disc_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "plat/ascii.h"
#include "plat/crypto.h"

namespace qelt::app {
namespace {

constexpr std::size_t kChunk = 1 << 20;

bool all_exist(const plat::DiscTree& source, std::initializer_list<const char*> paths) {
    for (const char* path : paths)
        if (!source.stat(path).exists) return false;
    return true;
}

// Accepts lowercase digits only, so check_exe lowers the setting first.
bool is_digest(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The file's MD5 digest in lowercase hexadecimal (empty when the library failed); none when the file can't
// be read whole.
std::optional<std::string> digest_of(const plat::DiscFile& file) {
    plat::Md5 md5;
    std::vector<char> buffer(kChunk);
    std::uint64_t offset = 0;
    // One buffer of 1 MiB is reused, so memory use doesn't grow with the file.
    while (std::size_t n = file.read(buffer.data(), buffer.size(), offset)) {
        md5.update(buffer.data(), n);
        offset += n;
    }
    // A read of 0 means either the end or an error; only a total equal to the file's size shows
    // that the end was reached.
    if (offset != file.size()) return std::nullopt;
    return md5.hex_digest();
}

}  // namespace

std::string mount_image(const std::string& image, std::unique_ptr<plat::DiscTree>& tree) {
    std::string error;
    tree = plat::open_image_tree(image, error);
    return tree ? std::string() : "could not mount the disc image: " + error;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_disc(const plat::DiscTree& source) { return all_exist(source, {"Group1.cab", "Korvane(R).msi"}); }

bool is_installed(const plat::DiscTree& source) { return all_exist(source, {"Qelt.exe", "cache/root.pak"}); }

bool has_dlls(const plat::DiscTree& source) {
    return all_exist(source, {"msvcr90.dll", "d3dx9_42.dll", "D3DCompiler_42.dll"});
}

std::string check_exe(const plat::DiscTree& source, const std::string& path, const std::string& expected) {
    const std::string shown = source.display(path);
    const std::string want = plat::ascii_lower(expected);
    if (!is_digest(want)) return "cannot check " + shown + ": no valid expected checksum is set (setting InstallExeMD5)";
    auto file = source.open(path);
    auto digest = file ? digest_of(*file) : std::nullopt;
    if (!digest) return "cannot read " + shown;
    // Must come before the comparison, or a failing MD5 library would be reported as an
    // unsupported version with an empty checksum.
    if (digest->empty()) return "cannot check " + shown + ": MD5 is not available";
    if (*digest == want) return {};
    return "Unsupported Qelt version: " + shown + " has checksum " + *digest + ", but only Qelt 1.2 (" + want +
           ") is supported. Nothing was copied.";
}

}  // namespace qelt::app
