// The update check: at start the release-files host's "latest-macos.json" is asked for the newest release;
// a version newer than this one is kept for the game's scripts.
#pragma once
#include <string>

#include "plat/http.h"

namespace qelt::host {

// Asks on a thread of its own and returns at once; nothing when the setting ReleaseServerURL is empty or
// names no https:// (or loopback http://) address.
void update_check_start(const std::string& version);
// The newer version found; empty when none is known (yet).
std::string update_available();
// Whether version a (optional "v", three numbers, optional "-" suffix) is newer than b.
bool version_newer(const std::string& a, const std::string& b);

namespace update_check {

// The release document's version when the reply is a 200 with a JSON object whose "version" is a string
// newer than current; else empty.
std::string newer_version(const plat::HttpReply& reply, const std::string& current);
// The request and its completion, on the calling thread.
void run(const std::string& url, const std::string& current);

}  // namespace update_check

}  // namespace qelt::host
