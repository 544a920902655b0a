// The staging of an installation: every file of a run goes into TARGET.partial beside its target, and only
// a complete run moves the staged folders into place and writes the marker.
#pragma once

#include <string>

namespace qelt::app {

// Holds DATA/.install.lock for one run, so a second run never touches a live run's staging.
class InstallLock {
public:
    InstallLock() = default;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    ~InstallLock();
    // Empty when the lock is held, else "another installation is running" or "cannot create PATH: CAUSE".
    std::string acquire(const std::string& data);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::string staging_of(const std::string& target);  // target + ".partial"

// Makes an empty staging folder for target (removing what a killed run left there) on the target's file
// system; "cannot create STAGING: CAUSE" when it can't.
std::string create_staging(const std::string& target);

// Syncs the staged files, removes the old marker, moves the DLL folder and then the game folder into place
// (one rename when a target is absent or an empty folder, else entry by entry) and writes the marker
// "1\n" last. Empty on success, else "cannot move PATH into place: CAUSE" or "cannot create MARKER: CAUSE".
std::string commit_install(const std::string& game, const std::string& dlls, const std::string& marker);

// Removes a path and everything below it; errors are ignored.
void remove_tree(const std::string& path);

}  // namespace qelt::app
