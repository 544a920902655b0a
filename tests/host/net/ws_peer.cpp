/*
 * Plays a WebSocket server that behaves well or badly as its options say. The constructor binds
 * the listener on the caller's thread, so the port is known before the worker starts. The worker
 * accepts connections in run and plays the chosen mode in serve. What it sees goes into seen_
 * under mu_ with a notification, which wakes wait.
 */
#include "tests/host/net/ws_peer.h"

#include <sys/socket.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

asio::io_context& peer_io() {
  static asio::io_context io;
  return io;
}

}  // namespace

WsPeer::WsPeer(Options options) : options_(std::move(options)) {
  tcp::acceptor probe(peer_io(), tcp::endpoint(asio::ip::make_address(options_.address), 0));
  port_ = probe.local_endpoint().port();
  // release keeps the descriptor open when probe is destroyed, and run adopts it into its own
  // io_context.
  listen_fd_ = probe.release();
  thread_ = std::thread([this] { run(); });
}

WsPeer::~WsPeer() {
  {
    // One lock covers the flag and conn_fd_: either run sees stopping_ after its accept, or the
    // connection is already recorded here and gets shut down.
    std::lock_guard lock(mu_);
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
  }
  cv_.notify_all();
  thread_.join();
}

WsPeer::Seen WsPeer::seen() {
  std::lock_guard lock(mu_);
  return seen_;
}

// A timeout also returns a copy, so the caller has to check the result itself.
WsPeer::Seen WsPeer::wait(const std::function<bool(const Seen&)>& pred) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(10), [&] { return pred(seen_); });
  return seen_;
}

void WsPeer::run() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::v4(), listen_fd_);
  for (;;) {
    boost::system::error_code ec;
    tcp::socket sock(io);
    acceptor.accept(sock, ec);
    // The destructor's shutdown of the listener makes accept fail, which ends the thread.
    if (ec) break;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      conn_fd_ = sock.native_handle();
      seen_.connections++;
    }
    cv_.notify_all();
    try {
      if (options_.mode == Mode::silent_accept) {
        char bytes[512];
        while (!ec) sock.read_some(asio::buffer(bytes), ec);  // until the client or the destructor ends it
      } else if (!options_.cert_file.empty()) {
        asio::ssl::context tls(asio::ssl::context::tls_server);
        tls.use_certificate_chain_file(options_.cert_file);
        tls.use_private_key_file(options_.key_file, asio::ssl::context::pem);
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(sock), tls);
        ws.next_layer().handshake(asio::ssl::stream_base::server);
        serve(ws);
      } else {
        websocket::stream<tcp::socket> ws(std::move(sock));
        serve(ws);
      }
    } catch (const std::exception&) {
      // A client that goes away ends its connection.
    }
    std::lock_guard lock(mu_);
    conn_fd_ = -1;
  }
}

// The upgrade request is first read as plain HTTP so that it can be recorded and, if asked,
// refused. ws.accept then completes the handshake from that same request.
template <class Stream>
void WsPeer::serve(Stream& ws) {
  beast::flat_buffer buf;
  http::request<http::empty_body> req;
  http::read(ws.next_layer(), buf, req);
  {
    std::lock_guard lock(mu_);
    seen_.target = std::string(req.target());
    // Target and fields describe the latest request, while messages accumulate over all
    // connections.
    seen_.fields.clear();
    for (const auto& f : req) seen_.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }
  cv_.notify_all();
  if (options_.mode == Mode::refuse) {
    http::response<http::string_body> res(http::status::forbidden, req.version());
    res.body() = "no";
    res.prepare_payload();
    http::write(ws.next_layer(), res);
    return;
  }
  ws.accept(req);
  for (const Message& m : options_.send) {
    ws.text(m.text);
    ws.write(asio::buffer(m.bytes));
  }
  if (options_.mode == Mode::raw) {
    // Writing to the next layer bypasses WebSocket framing; under TLS the bytes are still
    // encrypted.
    asio::write(ws.next_layer(), asio::buffer(options_.raw));
    return;
  }
  if (options_.mode == Mode::silent_upgrade) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return stopping_; });
    return;
  }
  for (;;) {
    beast::flat_buffer msg;
    boost::system::error_code ec;
    ws.read(msg, ec);
    std::lock_guard lock(mu_);
    if (ec) {
      // Only a proper close sets the code; a dropped connection leaves it as it was.
      if (ec == websocket::error::closed) seen_.close_code = ws.reason().code;
      cv_.notify_all();
      return;
    }
    seen_.messages.push_back({ws.got_text(), beast::buffers_to_string(msg.data())});
    cv_.notify_all();
  }
}
