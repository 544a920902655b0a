// A WebSocket server on loopback (Boost.Beast, plain or TLS) on its own thread, for the tunnel tests: it
// takes connections one after another, records each upgrade request and what the client sends, and plays
// one behaviour per connection.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct WsPeer {
  enum class Mode {
    serve,           // upgrade, send the messages, then record messages until the close
    refuse,          // answer the upgrade with HTTP 403
    silent_accept,   // accept the TCP connection and say nothing
    silent_upgrade,  // upgrade, then neither read nor write
    raw,             // upgrade, send the messages, write the raw bytes unframed, then drop the connection
  };
  struct Message {
    bool text = false;
    std::string bytes;
  };
  struct Options {
    Mode mode = Mode::serve;
    std::vector<Message> send;
    std::string raw;
    std::string cert_file, key_file;  // TLS when set
    std::string address = "127.0.0.1";  // where it listens
  };

  explicit WsPeer(Options options);
  ~WsPeer();
  uint16_t port() const { return port_; }

  // What the peer saw, under its lock.
  struct Seen {
    int connections = 0;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<Message> messages;
    int close_code = -1;  // the client's close code, -1 before a close arrived
  };
  // Waits (at most 10 s) until pred holds for what the peer saw; returns a copy.
  Seen wait(const std::function<bool(const Seen&)>& pred);
  Seen seen();

 private:
  void run();
  template <class Stream>
  void serve(Stream& ws);

  Options options_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  bool stopping_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  Seen seen_;
  std::thread thread_;
};
