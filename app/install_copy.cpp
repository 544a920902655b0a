// Copies out of a disc tree: single files, whole folders, and the installed-folder step.
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "app/install_steps.h"
#include "app/output_file.h"
#include "plat/files.h"

namespace qelt::app {
namespace {

constexpr std::size_t kBuffer = 1 << 20;

using Identity = std::pair<std::uint64_t, std::uint64_t>;

// Folders are compared by device and node rather than by path, so a link back to a parent is
// recognised under its other name.
Identity identity(const plat::DiscStat& st) { return {st.device, st.node}; }

bool hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// The tree's root is the empty string, so names there get no leading slash: "" and "cache" give
// "cache".
std::string inner(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// ancestors holds just the folders on the path from the start to the current one. A folder reached
// twice side by side is therefore handled twice, and only a loop is caught.
bool below(const std::vector<Identity>& ancestors, const plat::DiscStat& st) {
    for (const Identity& a : ancestors)
        if (a == identity(st)) return true;
    return false;
}

// Skips the same hidden and missing entries as copy_below, so the total matches what will be
// copied. Unreadable folders and loops count as 0 here; copy_below is the one that reports them.
std::uint64_t size_below(const plat::DiscTree& tree, const std::string& folder, std::vector<Identity>& ancestors) {
    std::vector<plat::DiscEntry> entries;
    if (!tree.list(folder, entries)) return 0;
    std::uint64_t total = 0;
    for (const plat::DiscEntry& e : entries) {
        if (hidden(e.name) || !e.stat.exists) continue;
        if (!e.stat.folder) {
            total += e.stat.size;
        } else if (!below(ancestors, e.stat)) {
            ancestors.push_back(identity(e.stat));
            total += size_below(tree, inner(folder, e.name), ancestors);
            ancestors.pop_back();
        }
    }
    return total;
}

// Works depth first and stops at the first error. written is shared by all levels of the
// recursion, so progress keeps rising across folders.
std::string copy_below(const plat::DiscTree& tree, const std::string& source, const std::string& destination,
                       Progress& progress, std::uint64_t total, std::uint64_t& written,
                       std::vector<Identity>& ancestors) {
    std::vector<plat::DiscEntry> entries;
    if (!tree.list(source, entries)) return "cannot read " + tree.display(source);
    // Made before the entries are looked at, so empty folders are created too.
    plat::mkdirs(destination);
    std::string result;
    for (const plat::DiscEntry& e : entries) {
        if (hidden(e.name) || !e.stat.exists) continue;
        const std::string from = inner(source, e.name), to = destination + "/" + e.name;
        if (e.stat.folder) {
            if (below(ancestors, e.stat)) {
                result = "cannot read " + tree.display(from);
            } else {
                ancestors.push_back(identity(e.stat));
                result = copy_below(tree, from, to, progress, total, written, ancestors);
                ancestors.pop_back();
            }
            if (!result.empty() || progress.cancelled()) break;
            continue;
        }
        if (std::string cause = copy_file(tree, from, to); !cause.empty()) {
            result = "cannot copy " + tree.display(from) + ": " + cause;
            break;
        }
        written += e.stat.size;
        // Maps the copy to 0.05 to 0.95: half the bytes give 0.5 * 0.9 + 0.05 = 0.5. A total of 0
        // is replaced by 1 to avoid dividing by zero.
        progress.set_fraction(double(written) * 0.9 / double(total ? total : 1) + 0.05);
        if (progress.cancelled()) break;
    }
    // A cancelled run says so even if an error was found as well.
    return progress.cancelled() ? "cancelled" : result;
}

}  // namespace

std::string copy_file(const plat::DiscTree& tree, const std::string& source, const std::string& destination) {
    auto in = tree.open(source);
    // The source is opened first, so an unreadable one leaves no new file at the destination.
    if (!in) return "cannot read " + tree.display(source);
    WriteFailure failure;
    const int fd = create_output(destination);
    if (fd < 0) {
        failure.record(destination, errno);
        return failure.message();
    }
    std::vector<char> buffer(kBuffer);
    const std::uint64_t size = in->size();
    std::uint64_t offset = 0;
    while (offset < size) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kBuffer, size - offset));
        const std::size_t got = in->read(buffer.data(), want, offset);
        // The input ended early; the comparison of offset with size after the close turns this
        // into a read error.
        if (got == 0) break;
        if (int err = plat::write_all(fd, buffer.data(), got)) {
            failure.record(destination, err);
            break;
        }
        offset += got;
    }
    // Delayed write errors can first appear at close, so its result counts as a write failure.
    if (::close(fd) != 0) failure.record(destination, errno);
    if (failure.happened()) return failure.message();
    if (offset < size) return "cannot read " + tree.display(source);
    return {};
}

std::uint64_t tree_size(const plat::DiscTree& tree, const std::string& folder) {
    // The starting folder is an ancestor from the outset, so a link back to it is caught as well.
    std::vector<Identity> ancestors{identity(tree.stat(folder))};
    return size_below(tree, folder, ancestors);
}

std::string copy_tree(const plat::DiscTree& tree, const std::string& source, const std::string& destination,
                      Progress& progress, std::uint64_t total, std::uint64_t& written) {
    std::vector<Identity> ancestors{identity(tree.stat(source))};
    return copy_below(tree, source, destination, progress, total, written, ancestors);
}

std::string install_from_folder(const plat::DiscTree& source, const std::string& game, Progress& progress) {
    // Set before tree_size walks the whole source, which happens ahead of the first copied byte.
    progress.set_label("Copying game files");
    std::uint64_t written = 0;
    return copy_tree(source, "", game, progress, tree_size(source, ""), written);
}

}  // namespace qelt::app
