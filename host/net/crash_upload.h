// The crash-log upload: when the player allows it, each start sends the crash logs still waiting in the log
// folder to the community service, with the home folder and the user name taken out, and moves every
// accepted log into the folder's "sent".
#pragma once
#include <functional>
#include <string>

#include "plat/http.h"

namespace qelt::host {

// Queues the job on a thread of its own: nothing with online play off, without HOME, or when the online
// address gives no endpoint. The predicate is asked when the job runs.
void crash_upload_start(const std::string& version, std::function<bool()> allowed);

// The endpoint of an online address: its WebSocket scheme turned into HTTP's and its last path segment
// replaced by "crash" ("/crash" appended without a path); empty for another scheme.
std::string crash_url(const std::string& online_address);
// The log with the home folder (2 characters or more) as "~" and then the user name (3 or more) as "<user>".
std::string crash_redact(std::string text, const std::string& home, const std::string& user);
// Replaces every occurrence of from (not empty) in text; replacements are not scanned again.
void replace_all(std::string& text, const std::string& from, const std::string& to);

namespace crash_upload {

// Performs one request; the HTTP status, 0 for a transport failure.
using SendFn = std::function<int(const plat::HttpRequest&)>;

struct Job {
  std::function<bool()> allowed;
  std::string folder;  // the log folder
  std::string home, user, endpoint, key, version;
  SendFn send;
};

// One pass over the log folder, on the calling thread: the logs in listing order until the first failure.
void run(const Job& job);

// At most this much of each log is read, and this much of the redacted text is sent.
inline constexpr size_t kReadLimit = 1 << 20;
inline constexpr size_t kBodyLimit = 204800;

}  // namespace crash_upload

}  // namespace qelt::host
