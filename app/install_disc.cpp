// Installation from a disc: the game cabinets by the member table, loose data, the 1.2 patch and the
// runtime DLLs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "app/cab.h"
#include "app/install_steps.h"
#include "app/output_file.h"
#include "plat/files.h"

namespace qelt::app {
namespace {

// Each inner list is one chain for a single cab_extract call. Group1.cab and Group11.cab share a
// call so that a folder or member split between them can continue.
const std::array<std::vector<std::string>, 3> kSets = {{{"Group1.cab", "Group11.cab"}, {"Group2.cab"}, {"WW_cab.cab"}}};
const std::string kPatch = "Patch Ver 1.2 (Must Do)";
constexpr std::size_t kInstallerScan = 8 << 20;
// The four zero bytes after MSCF belong to the cabinet header and make a chance match on the
// letters alone less likely. This is no C string; the search uses the array's bounds.
const char kCabinetSignature[8] = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
const std::string kRuntimeMember = "msvcr90.dll.21022.08.Microsoft_VC90_CRT_x86.RTM";

std::string copying_label(std::uint64_t done, std::uint64_t total) {
    // The division rounds down, so 999 of 1000 shows 99%. total must not be 0, which
    // install_from_disc rules out before its first label.
    return "Copying game data (" + std::to_string(done * 100 / total) + "%)";
}

bool host_size(const std::string& path, std::uint64_t& size) {
    struct stat st;
    // Anything but a regular file is refused, and size is then left untouched.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = std::uint64_t(st.st_size);
    return true;
}

// Copies the files (not folders, not hidden entries) of a disc folder that may be absent.
std::string copy_folder_files(const plat::DiscTree& disc, const std::string& folder, const std::string& destination,
                              const std::string& failure) {
    // Only an absent folder counts as success; one that exists but can't be listed is an error.
    if (!disc.stat(folder).exists) return {};
    std::vector<plat::DiscEntry> entries;
    if (!disc.list(folder, entries)) return "cannot read " + disc.display(folder);
    for (const plat::DiscEntry& e : entries) {
        if (e.name[0] == '.' || !e.stat.exists || e.stat.folder) continue;
        if (std::string cause = copy_file(disc, folder + "/" + e.name, destination + "/" + e.name); !cause.empty())
            return failure + e.name + ": " + cause;
    }
    return {};
}

// One cabinet run that writes the member `member` to output; `run` does the extraction.
std::string extract_with(const std::function<std::string(const CabCallbacks&)>& run, const std::string& shown,
                         const std::string& member, const std::string& output, std::uint32_t expected) {
    WriteFailure failure;
    bool opened = false;
    CabCallbacks callbacks;
    callbacks.open = [&](const std::string& name, std::uint32_t) -> std::FILE* {
        // Returning null drops the other members; they are still decoded, as members of a folder
        // share one compressed stream.
        if (name != member) return nullptr;
        std::FILE* f = open_output_stream(output, output, failure);
        opened = opened || f;
        return f;
    };
    std::string err = run(callbacks);
    // Checked before err, because a null stream after a failed open looks to the reader like a
    // member to drop, and the run can end without an error.
    if (failure.happened()) return failure.message();
    if (!err.empty()) return err;
    std::uint64_t size = 0;
    // opened guards against accepting a file left at output by an earlier run. An expected size of
    // 0 accepts any size.
    if (!opened || !host_size(output, size) || (expected && size != expected)) return member + " not found in " + shown;
    return {};
}

// The embedded cabinet of the redistributable installer, written to `outer`.
std::string unpack_installer(const plat::DiscTree& disc, const std::string& outer) {
    const std::string installer = "vcredist_x86.exe";
    auto in = disc.open(installer);
    if (!in) return "cannot read " + disc.display(installer);
    // At most the first 8 MiB are loaded, less for a smaller installer.
    std::vector<char> head(std::size_t(std::min<std::uint64_t>(kInstallerScan, in->size())));
    if (in->read(head.data(), head.size(), 0) != head.size()) return "cannot read " + disc.display(installer);
    auto at = std::search(head.begin(), head.end(), std::begin(kCabinetSignature), std::end(kCabinetSignature));
    if (at == head.end()) return "no cabinet inside " + disc.display(installer);
    const int fd = create_output(outer);
    if (fd < 0) return "cannot write temp file";
    // The copy starts at the signature because offsets inside a cabinet count from there. It runs
    // to the end of the loaded bytes; data behind the cabinet does no harm, since the reader
    // follows the header's offsets.
    const bool written = plat::write_all(fd, &*at, std::size_t(head.end() - at)) == 0;
    // close comes first in the condition, so the descriptor is released even when the write
    // failed.
    if (::close(fd) != 0 || !written) return "cannot write temp file";
    return {};
}

}  // namespace

std::string extract_member(const plat::DiscTree& tree, const std::string& cabinet, const std::string& member,
                           const std::string& output, std::uint32_t expected) {
    return extract_with([&](const CabCallbacks& cb) { return cab_extract(tree, {cabinet}, cb); }, tree.display(cabinet),
                        member, output, expected);
}

std::string extract_member(const std::string& cabinet, const std::string& member, const std::string& output,
                           std::uint32_t expected) {
    return extract_with([&](const CabCallbacks& cb) { return cab_extract(std::vector<std::string>{cabinet}, cb); },
                        cabinet, member, output, expected);
}

std::string install_dlls(const plat::DiscTree& disc, const std::string& dlls, const std::string& scratch) {
    plat::mkdirs(dlls);
    plat::mkdirs(scratch);
    struct Direct {
        const char* dll;
        const char* cabinet;
        std::uint32_t size;
    };
    const Direct direct[] = {{"d3dx9_42.dll", "DirectX/Aug2009_d3dx9_42_x86.cab", 1892184},
                             {"D3DCompiler_42.dll", "DirectX/Aug2009_D3DCompiler_42_x86.cab", 1974616}};
    // These two DLLs sit directly in a cabinet on the disc under their final names, so one
    // extraction each is enough.
    for (const Direct& d : direct)
        if (std::string err = extract_member(disc, d.cabinet, d.dll, dlls + "/" + d.dll, d.size); !err.empty())
            return std::string(d.dll) + ": " + err;
    // The third DLL is nested: the installer holds an outer cabinet, that holds vc_red.cab, and
    // this holds the DLL under a longer member name. Each step reads the file the previous one
    // wrote to scratch, so the order is fixed.
    const std::string outer = scratch + "/vc_outer.cab", inner = scratch + "/vc_red.cab";
    if (std::string err = unpack_installer(disc, outer); !err.empty()) return err;
    std::string err = extract_member(outer, "vc_red.cab", inner, 0);
    if (err.empty()) err = extract_member(inner, kRuntimeMember, dlls + "/msvcr90.dll", 655872);
    return err.empty() ? err : "msvcr90.dll: " + err;
}

std::string install_from_disc(const plat::DiscTree& disc, const std::vector<InstallFile>& files,
                              const std::string& game, const std::string& dlls, const std::string& scratch,
                              Progress& progress) {
    std::map<std::string, const InstallFile*> by_key;
    // Maps cabinet member names to table entries; for a duplicate key emplace keeps the first. The
    // pointers refer into files, which isn't changed here.
    for (const InstallFile& f : files) by_key.emplace(f.key, &f);
    std::uint64_t total = 0;
    for (const auto& set : kSets) total += cab_total_size(disc, set);
    // Also protects the divisions by total in the progress callback and the label.
    if (total == 0) return "disc is missing Group1.cab / Group2.cab / WW_cab.cab";
    plat::mkdirs(game);

    std::uint64_t done = 0;
    std::set<std::string> opened;
    WriteFailure failure;
    CabCallbacks callbacks;
    callbacks.open = [&](const std::string& name, std::uint32_t) -> std::FILE* {
        auto it = by_key.find(name);
        if (it == by_key.end()) return nullptr;
        std::FILE* f = open_output_stream(game + "/" + it->second->path, it->second->path, failure);
        if (f) opened.insert(name);
        return f;
    };
    callbacks.progress = [&](std::uint64_t bytes) {
        // bytes starts again at 0 for each set, so done adds the sets before it. With sets of 600,
        // 300 and 100 bytes, 150 bytes into the second give 750 of 1000: the label shows 75% and
        // the bar 0.675.
        const std::uint64_t at = done + bytes;
        progress.set(double(at) * 0.9 / double(total), copying_label(at, total));
        // A failed open must stop the run here, since the reader itself would go on and drop the
        // member.
        return !progress.cancelled() && !failure.happened();
    };
    for (const auto& set : kSets) {
        progress.set_label(copying_label(done, total));
        std::string err = cab_extract(disc, set, callbacks);
        // Comes before err: a run stopped by a write failure returns "cancelled", which would hide
        // the real cause.
        if (failure.happened()) return failure.message();
        if (!err.empty()) return err;
        // Adds the full file sizes, including headers and tables that the block count leaves out,
        // so the next set starts at its exact share.
        done += cab_total_size(disc, set);
    }
    // Each table entry must have been opened in this run and have its listed size, which also
    // catches members cut short. The sizes are compared before loose data and patch files are
    // copied into the same folder.
    for (const InstallFile& f : files) {
        std::uint64_t size = 0;
        if (!opened.count(f.key) || !host_size(game + "/" + f.path, size) || size != f.size)
            return f.path + " not found in " + disc.display("");
    }

    if (std::string err = copy_folder_files(disc, "Setup/Data", game, "cannot copy "); !err.empty()) return err;
    progress.set_label("Applying patch 1.2");
    // The patch follows the cabinets and the loose data, so its files are the last ones copied
    // under their names.
    if (std::string cause = copy_file(disc, kPatch + "/Qelt.exe", game + "/Qelt.exe"); !cause.empty())
        return "cannot copy patched Qelt.exe from the disc: " + cause;
    if (std::string err = copy_folder_files(disc, kPatch + "/cache", game + "/cache", "cannot copy patch file ");
        !err.empty())
        return err;
    progress.set(0.96, "Installing runtime DLLs");
    std::string result = install_dlls(disc, dlls, scratch);
    progress.set_fraction(1.0);
    return result;
}

}  // namespace qelt::app
