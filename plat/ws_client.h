// WebSocket client connections that pump every received byte into a local stream socket. All connections
// share one io thread, started by the first; every call may come from any thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct WsLimits {
  std::chrono::milliseconds open{30000};  // resolve, connect, TLS and upgrade together
  std::chrono::milliseconds idle{60000};  // no traffic (keep-alive pings go out at half of it)
  size_t max_message = 16u << 20;         // a longer incoming message ends the connection
  size_t max_unsent = 4u << 20;           // queued outgoing bytes past this end the connection
};

// How a connection ended on its own (not by close): the HTTP status of the upgrade's response (101 after
// an upgrade, 0 when there was none) and a description.
struct WsFailure {
  long http_status = 0;
  std::string what;
};

class WsClient {
 public:
  // Opens url (ws:// or wss://; wss verifies the peer against the system trust store, or the CA file that
  // SSL_CERT_FILE names, and its host name) with the header fields in order. Every piece of every
  // incoming message is written to sink, a non-blocking local stream socket that the connection owns
  // from now on and closes when it ends. On a failure the sink's writing direction is shut down and
  // on_failure runs on the io thread. A sink that no longer takes bytes closes the connection with 1001.
  static std::shared_ptr<WsClient> open(const std::string& url,
                                        std::vector<std::pair<std::string, std::string>> headers, int sink,
                                        const WsLimits& limits, std::function<void(const WsFailure&)> on_failure);
  virtual ~WsClient() = default;
  // Queues the bytes as one binary message.
  virtual void send(std::string bytes) = 0;
  // Ends the connection with a close code and no reason, without a failure report.
  virtual void close(uint16_t code) = 0;
};

}  // namespace plat
