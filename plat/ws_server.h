// A WebSocket server on one IPv4 address and port: whole text messages in and out, the request line of each
// upgrade request in hand, every callback on one io thread of its own.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat {

// A connection, unique for the life of the server.
using WsConnId = std::uint64_t;

struct WsLimits {
  std::size_t max_message = 4096;   // bytes of one received message; a longer one ends the connection
  std::size_t max_head = 16384;     // bytes of the HTTP head; a longer one ends the connection
  int max_connections = 64;         // open at once, handshakes included; more are closed at accept
  std::chrono::milliseconds handshake{10000};  // for the HTTP head and the upgrade
  std::size_t max_pending = 4 << 20;  // bytes of output not yet written; past it the connection is closed
  int send_buffer = 0;              // the socket send buffer of each connection; 0 keeps the system's
};

// Called on the io thread.
struct WsHandlers {
  // The upgrade is done; request_line is "METHOD target HTTP/x.y" with the target as sent.
  std::function<void(WsConnId, std::string request_line)> ready;
  // One whole non-empty text message; empty and binary messages are dropped.
  std::function<void(WsConnId, std::string text)> message;
  // A connection that was ready has ended.
  std::function<void(WsConnId)> closed;
  // Accepting failed; the server accepts no more connections.
  std::function<void()> listener_failed;
  // A connection was closed at accept because max_connections were open.
  std::function<void()> refused;
};

enum class WsListen { ok, no_acceptor, bind_failed };

class WsServer {
 public:
  WsServer(const WsLimits& limits, WsHandlers handlers);
  ~WsServer();  // stops the io thread; the connections close
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Binds ipv4 (dotted) and port with the address reused, listens and starts the io thread named thread_name,
  // which accepts. Called once, before any other member.
  WsListen listen(const std::string& ipv4, int port, const char* thread_name);
  // The port bound (port 0 picks a free one).
  int port() const;

  // Runs fn on the io thread; callable from any thread.
  void post(std::function<void()> fn);
  // On the io thread: queues text as one text message to a ready connection (dropped for any other).
  void send(WsConnId conn, std::shared_ptr<const std::string> text);

  struct Impl;  // the acceptor, the io thread and the connections

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
