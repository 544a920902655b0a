/*
 * Runs a Python server as a child process, with a pipe to its standard input and one from its
 * standard output. The constructor writes the scripted replies to a file, spawns the child and
 * takes the port from its first output line. A reader thread then turns later lines into Request
 * records, added to requests_ under mu_; wait() and requests() copy that list under the same lock.
 * Closing the child's input starts the shutdown in the destructor.
 */
#include "tests/host/net/http_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

// The next line of output (without its newline), waiting at most limit_ms for more bytes (-1: no limit);
// false at the end of the output or after the limit.
bool next_line(int d, std::string& pending, std::string& line, int limit_ms) {
  for (;;) {
    // Bytes past the newline stay in pending for the next call: "a\nb" gives "a" and keeps "b". A
    // last piece without a newline is not returned.
    if (const size_t nl = pending.find('\n'); nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return true;
    }
    pollfd p{d, POLLIN, 0};
    if (poll(&p, 1, limit_ms) != 1) return false;
    char buf[65536];
    const ssize_t n = read(d, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, size_t(n));
  }
}

// Two hex digits make one byte: "4a6f" gives "Jo". A single digit left at the end is ignored.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

std::string HttpPeer::Request::field(const std::string& name) const {
  for (const auto& [k, v] : fields)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

HttpPeer::HttpPeer(std::vector<Reply> replies, const std::string& cert, const std::string& key) {
  nlohmann::json list = nlohmann::json::array();
  for (const Reply& r : replies) list.push_back({{"status", r.status}, {"body", r.body}, {"hold", r.hold}});
  write_file(dir_ / "replies.json", list.dump());

  int in[2], out[2];
  // The pipe ends close on exec; the dup2 copies on 0 and 1 do not, so the child keeps just those.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {"/usr/bin/python3", QELT_HTTP_PEER_SCRIPT, dir_ / "replies.json"};
  if (!cert.empty()) {
    args.push_back(cert);
    args.push_back(key);
  }
  // These pointers lead into args, which must not grow or change from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While this write end stayed open here, the reader would not see the end of the child's output.
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // Read before the reader thread starts, as both use pending_ without a lock. Without a port line
  // in time, port_ stays 0 and started() is false.
  std::string first;
  if (next_line(from_child_, pending_, first, 10000) && first.rfind("port ", 0) == 0)
    port_ = uint16_t(std::stoi(first.substr(5)));
  reader_ = std::thread([this] { read_lines(); });
}

HttpPeer::~HttpPeer() {
  if (to_child_ >= 0) close(to_child_);
  if (pid_ > 0) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(5000);
    }
  }
  // The thread still reads from_child_, so it has to finish before that descriptor is closed.
  if (reader_.joinable()) reader_.join();
  if (from_child_ >= 0) close(from_child_);
}

void HttpPeer::read_lines() {
  // The child's output ends when it does; the destructor ends the child within 5 s.
  for (std::string line; next_line(from_child_, pending_, line, -1);) {
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    // With exceptions off, bad JSON parses to a discarded value, which is no object, so the line
    // is skipped.
    if (!j.is_object()) continue;
    Request r;
    r.method = j.value("method", "");
    r.path = j.value("path", "");
    r.body = unhex(j.value("body", ""));
    for (const auto& f : j["fields"]) r.fields.emplace_back(f[0].get<std::string>(), f[1].get<std::string>());
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
    cv_.notify_all();
  }
}

std::string HttpPeer::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpPeer::Request> HttpPeer::wait(size_t n) {
  std::unique_lock lock(mu_);
  // After the time limit the list may hold fewer than n, so callers check its size.
  cv_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= n; });
  return requests_;
}

std::vector<HttpPeer::Request> HttpPeer::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpPeer::release() {
  static const char line[] = "release\n";
  if (to_child_ >= 0 && write(to_child_, line, sizeof line - 1) < 0) return;
}
