// An HTTP(S) server on 127.0.0.1 for the online-service clients: http_peer.py run by /usr/bin/python3 in a
// child process. It records every request and answers with scripted replies; a held reply waits for release.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/temp_dir.h"

class HttpPeer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool hold = false;  // wait for release() (at most 30 s) before answering
  };
  struct Request {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> fields;
    // The value of a header field (any letter case), empty when absent.
    std::string field(const std::string& name) const;
  };

  // Request i gets replies[i], the last reply once they are used up. TLS with a certificate and key.
  explicit HttpPeer(std::vector<Reply> replies, const std::string& cert = {}, const std::string& key = {});
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  bool started() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // scheme://127.0.0.1:PORT
  std::string url(const std::string& scheme = "http") const;
  // Waits (at most 10 s) until n requests arrived; the requests so far.
  std::vector<Request> wait(size_t n);
  std::vector<Request> requests();
  // Lets every held reply go.
  void release();

 private:
  void read_lines();

  TempDir dir_;
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  uint16_t port_ = 0;
  std::string pending_;  // output read but not yet taken as a line
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::thread reader_;
};
