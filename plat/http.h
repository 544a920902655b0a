// One blocking HTTP(S) request at a time per caller, from any thread. Peers are always verified (the system
// trust store, or the CA file that SSL_CERT_FILE names); redirects are not followed (a 3xx is the status);
// no cookies, cache or credentials are kept between requests.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;                       // sent when not empty
  std::chrono::milliseconds timeout{15000};  // connect, send and the whole reply together
};

struct HttpReply {
  int status = 0;      // 0 on a transport failure or time-out
  std::string body;    // the whole reply body; empty on a failure
  std::string error;   // what failed; empty with a status
};

// A reply body longer than this ends the request as a transport failure.
inline constexpr size_t kHttpMaxBody = 64 * 1024;

// The library's process-wide set-up; once, in main, before any thread makes a request.
void http_global_init();

HttpReply http_request(const HttpRequest& request);

}  // namespace plat
