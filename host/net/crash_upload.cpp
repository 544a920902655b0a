/*
 * Gathers the endpoint, log folder, user name and key into a Job and runs it on a detached thread,
 * so start-up does not wait for the network. A pass takes one log at a time through reading,
 * redacting, cutting, posting and moving. A log's place in the folder is the only record that it
 * is still unsent, so it moves only after a 2xx answer. Any other status ends the pass and leaves
 * the remaining logs where they are.
 */
#include "host/net/crash_upload.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "host/data_dir.h"
#include "host/net/net_config.h"

namespace qelt::host {

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a string shorter
  // than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Up to limit bytes of the file; empty when it cannot be read.
std::string read_head(const std::string& path, size_t limit) {
  const int d = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (d < 0) return {};
  std::string text;
  char buf[65536];
  // A read may return less than asked, so the loop goes on to the limit or the end of the file. An
  // error midway keeps what was read so far.
  while (text.size() < limit) {
    const ssize_t n = read(d, buf, std::min(sizeof buf, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(d);
  return text;
}

// The crash logs of the folder, in listing order.
std::vector<std::string> crash_logs(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.rfind("crash-", 0) == 0 && ends_with(name, ".log")) names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The system's short name of this user; empty when it has none.
std::string user_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit; 16384 bytes then serve.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  passwd pw{}, *found = nullptr;
  // A missing entry is reported as success with found left null, so both are tested. The name
  // points into buf and is copied out by the return.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

int http_send(const plat::HttpRequest& req) { return plat::http_request(req).status; }

}  // namespace

std::string crash_url(const std::string& online_address) {
  std::string url;
  if (online_address.rfind("wss://", 0) == 0)
    url = "https://" + online_address.substr(6);
  else if (online_address.rfind("ws://", 0) == 0)
    url = "http://" + online_address.substr(5);
  else
    return {};
  // Searching starts after "://", so the scheme's own slashes do not count as a path. A path of
  // /a/ws becomes /a/crash, and a bare / becomes /crash.
  const size_t path = url.find('/', url.find("://") + 3);
  if (path == std::string::npos) return url + "/crash";
  return url.substr(0, url.rfind('/') + 1) + "crash";
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes behind the inserted text. For a user called "user" the replacement "<user>"
  // contains the search text, and rescanning it would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string crash_redact(std::string text, const std::string& home, const std::string& user) {
  // The home folder goes first because it usually contains the user name: with /Users/abc already
  // turned into /Users/<user>, it would no longer match. The minimum lengths keep a home of "/" or
  // a very short name from altering text all over the log.
  if (home.size() >= 2) replace_all(text, home, "~");
  if (user.size() >= 3) replace_all(text, user, "<user>");
  return text;
}

namespace crash_upload {

void run(const Job& job) {
  if (!job.allowed()) return;
  for (const std::string& name : crash_logs(job.folder)) {
    const std::string path = job.folder + "/" + name;
    std::string text = read_head(path, kReadLimit);
    // An empty or unreadable log is passed over and does not stop the pass.
    if (text.empty()) continue;
    text = crash_redact(std::move(text), job.home, job.user);
    // Cut only after redacting, since a cut through a name would leave a part that no longer
    // matches.
    if (text.size() > kBodyLimit) text.resize(kBodyLimit);
    plat::HttpRequest req;
    req.method = "POST";
    req.url = job.endpoint;
    req.timeout = std::chrono::seconds(15);
    req.fields = {{"X-Qelt-Key", job.key},
                  {"X-Qelt-Version", job.version},
                  {"X-Qelt-Platform", "macos"},
                  {"Content-Type", "text/plain"}};
    req.body = std::move(text);
    const int status = job.send(req);
    if (status < 200 || status > 299) return;  // the rest waits for the next start
    mkdirs(job.folder + "/sent");
    std::rename(path.c_str(), (job.folder + "/sent/" + name).c_str());
  }
}

}  // namespace crash_upload

void crash_upload_start(const std::string& version, std::function<bool()> allowed) {
  const char* online = online_url();
  const char* home = std::getenv("HOME");
  if (!online || !home) return;
  const std::string endpoint = crash_url(online);
  if (endpoint.empty()) return;
  // The values follow the order of Job's members, so reordering those would silently mix up the
  // strings.
  crash_upload::Job job{std::move(allowed), log_dir(home), home, user_name(),
                        endpoint, online_key(), version, http_send};
  try {
    std::thread([job = std::move(job)] { crash_upload::run(job); }).detach();
  } catch (const std::system_error&) {
    // No thread: no upload this start, as after any other failure.
  }
}

}  // namespace qelt::host
