/*
 * Performs one blocking HTTP request per call on a fresh libcurl handle and returns either a
 * status with its body or an error text. http_request builds the header list and options, then
 * take_bytes gathers the reply in a Sink on its stack. http_global_init sets up libcurl for the
 * process and belongs before the first request.
 */
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plat/http.h"

namespace plat {
namespace {

struct Sink {
  std::string body;
  bool over = false;
};

// libcurl may call this many times per reply. A return value below n makes it abort, and over
// tells that case from other failures.
size_t take_bytes(char* data, size_t size, size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink.body.size() + n > kHttpMaxBody) {
    sink.over = true;
    return 0;  // ends the transfer with a write error
  }
  sink.body.append(data, n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

HttpReply failure(std::string what) {
  HttpReply r;
  r.error = std::move(what);
  return r;
}

}  // namespace

void http_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HttpReply http_request(const HttpRequest& req) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return failure("cannot make a request");
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> fields;
  std::vector<std::string> lines;
  for (const auto& [name, value] : req.fields) lines.push_back(name + ": " + value);
  lines.push_back("Expect:");  // the body goes at once, without waiting for a 100 Continue
  for (const std::string& line : lines) {
    curl_slist* longer = curl_slist_append(fields.get(), line.c_str());
    if (!longer) return failure("out of memory");
    // Appending returns the same head for a non-empty list, so the old pointer is let go first; a
    // plain reset could free the list just extended.
    fields.release();
    fields.reset(longer);
  }

  Sink sink;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Debian's library reads only its built-in CA bundle path.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // libcurl does not copy this body; req outlives the transfer, so the pointer stays good.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, fields.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_bytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, which would report just a write error.
  if (sink.over) return failure("reply body longer than 64 KiB");
  if (rc != CURLE_OK) return failure(error[0] ? error : curl_easy_strerror(rc));
  // A 404 or an unfollowed redirect is an ordinary reply, not a failure.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  HttpReply r;
  r.status = int(status);
  r.body = std::move(sink.body);
  return r;
}

}  // namespace plat
