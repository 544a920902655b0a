#include "host/net/update_check.h"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "host/game/platform.h"
#include "host/net/net_config.h"

namespace qelt::host {

namespace {

std::mutex g_mu;
std::string g_latest;  // guarded by g_mu

// "v" (optional), then three numbers as strtol reads them, each but the first after an optional ".".
bool read_version(const std::string& text, long (&n)[3]) {
  const char* p = text.c_str();
  if (*p == 'v') p++;
  for (long& number : n) {
    if (&number != &n[0] && *p == '.') p++;
    char* end = nullptr;
    number = std::strtol(p, &end, 10);
    if (end == p) return false;
    p = end;
  }
  return true;
}

}  // namespace

bool version_newer(const std::string& a, const std::string& b) {
  long na[3], nb[3];
  if (!read_version(a, na) || !read_version(b, nb)) return false;
  for (int k = 0; k < 3; k++)
    if (na[k] != nb[k]) return na[k] > nb[k];
  // A release is newer than a pre-release of the same numbers.
  if (a.find('-') != std::string::npos) return false;
  return b.find('-') != std::string::npos;
}

std::string update_available() {
  std::lock_guard lock(g_mu);
  return g_latest;
}

namespace update_check {

std::string newer_version(const plat::HttpReply& reply, const std::string& current) {
  if (reply.status != 200 || reply.body.empty()) return {};
  const nlohmann::json doc = nlohmann::json::parse(reply.body, nullptr, false);
  if (!doc.is_object()) return {};
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return {};
  const std::string text = version->get<std::string>();
  return version_newer(text, current) ? text : std::string();
}

void run(const std::string& url, const std::string& current) {
  plat::HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(10);
  const std::string newer = newer_version(plat::http_request(req), current);
  if (newer.empty()) return;
  std::lock_guard lock(g_mu);
  g_latest = newer;
}

}  // namespace update_check

void update_check_start(const std::string& version) {
  const std::string base = release_base();
  if (base.empty() || !http_address_refusal(base).empty()) return;
  try {
    std::thread(update_check::run, base + "/latest-macos.json", version).detach();
  } catch (const std::system_error&) {
    // No thread: no check, like any other failure of it.
  }
}

namespace platform {

std::string update_available() { return qelt::host::update_available(); }

}  // namespace platform

}  // namespace qelt::host
