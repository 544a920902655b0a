/*
 * Keeps an unfinished installation apart from the installed one. The caller holds an InstallLock,
 * calls create_staging for each target, fills the staging folders and then calls commit_install.
 * The commit removes the old marker before the first move and writes the new one after the last,
 * so a process killed in between leaves no marker. What the functions share lies on disk: the lock
 * file, the ".partial" folders and the marker.
 */
#include "app/install_staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "plat/files.h"

namespace qelt::app {
namespace {

namespace fs = std::filesystem;

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string cause(int err) { return std::strerror(err); }

bool is_empty_folder(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, so a link to an empty folder doesn't count; rename can't put a
    // folder over a link.
    return fs::is_directory(fs::symlink_status(path, ec)) && fs::is_empty(path, ec) && !ec;
}

// Moves the staged entry onto target: a rename when the target is absent or an empty folder, the entries
// one by one into an existing folder, else a rename over the target (a folder of another kind is removed).
std::string move_into_place(const std::string& staged, const std::string& target) {
    struct stat from, to;
    if (::lstat(staged.c_str(), &from) != 0) return "cannot move " + staged + " into place: " + cause(errno);
    const bool exists = ::lstat(target.c_str(), &to) == 0;
    if (!exists || is_empty_folder(target)) {
        if (::rename(staged.c_str(), target.c_str()) != 0)
            return "cannot move " + staged + " into place: " + cause(errno);
        return {};
    }
    // Unlike the lstat above, this follows links: a target that links to a folder is merged into
    // the folder it points to.
    const bool target_folder = ::stat(target.c_str(), &to) == 0 && S_ISDIR(to.st_mode);
    // Merging keeps target files that have no staged counterpart. With game/cache present, a
    // staged cache/root.pak replaces just that file.
    if (S_ISDIR(from.st_mode) && target_folder) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(staged, ec))
            if (std::string err = move_into_place(e.path().string(), target + "/" + e.path().filename().string());
                !err.empty())
                return err;
        if (ec) return "cannot move " + staged + " into place: " + ec.message();
        ::rmdir(staged.c_str());
        return {};
    }
    // rename can't swap a file for a folder or the reverse, so a target of the other kind goes
    // first. For two files nothing is removed and the rename replaces the old one in a single
    // step.
    if (S_ISDIR(from.st_mode) != target_folder) remove_tree(target);
    if (::rename(staged.c_str(), target.c_str()) != 0) return "cannot move " + staged + " into place: " + cause(errno);
    return {};
}

// Flushes the whole file system instead of each staged file. It is a best effort: a failure is not
// reported.
void sync_file_system(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

std::string write_marker(const std::string& marker) {
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + marker + ": " + cause(errno);
    int err = plat::write_all(fd, "1\n", 2);
    // The first error is kept, and a failing close counts too. On any error the marker is deleted,
    // so a partly written one can't pass for a finished installation.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        ::unlink(marker.c_str());
        return "cannot create " + marker + ": " + cause(err);
    }
    return {};
}

}  // namespace

InstallLock::~InstallLock() {
    // Closing the descriptor releases the flock; the lock file itself stays behind.
    if (fd_ >= 0) ::close(fd_);
}

std::string InstallLock::acquire(const std::string& data) {
    const std::string path = data + "/.install.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + path + ": " + cause(errno);
    // The lock is the flock, not the file's existence, so a file left by a killed run doesn't
    // block the next. LOCK_NB makes a rival fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? "another installation is running" : "cannot create " + path + ": " + cause(err);
    }
    fd_ = fd;
    return {};
}

std::string staging_of(const std::string& target) { return target + ".partial"; }

std::string create_staging(const std::string& target) {
    const std::string staged = staging_of(target);
    plat::mkdirs(parent_of(target));
    remove_tree(staged);
    // remove_tree ignores errors, but leftovers it couldn't delete make this mkdir fail, so
    // staging never starts on old files.
    if (::mkdir(staged.c_str(), 0755) != 0) return "cannot create " + staged + ": " + cause(errno);
    struct stat st, at;
    // rename can't cross file systems. If the target is a mount point, its sibling staging folder
    // lies on another device and is refused now rather than at the commit. A target that doesn't
    // exist yet passes.
    if (::stat(target.c_str(), &at) == 0 && ::stat(staged.c_str(), &st) == 0 && st.st_dev != at.st_dev)
        return "cannot create " + staged + ": not on the file system of " + target;
    return {};
}

std::string commit_install(const std::string& game, const std::string& dlls, const std::string& marker) {
    // Staged data is flushed before any move, so the marker doesn't vouch for files still in
    // memory. Both are synced because the targets may be on different file systems.
    sync_file_system(staging_of(dlls));
    sync_file_system(staging_of(game));
    // A missing marker is normal for a first installation.
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return "cannot create " + marker + ": " + cause(errno);
    for (const std::string& target : {dlls, game})
        if (std::string err = move_into_place(staging_of(target), target); !err.empty()) return err;
    return write_marker(marker);
}

void remove_tree(const std::string& path) {
    // With an error code remove_all doesn't throw for file system errors, and an absent path is no
    // error. Links are removed, not followed.
    std::error_code ec;
    fs::remove_all(path, ec);
}

}  // namespace qelt::app
