// WebSocket client connections on Boost.Beast over Asio, with OpenSSL for wss.
#include <utility>  // before Asio: g++ 12 needs it for Asio's use of std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/buffered_read_stream.hpp>
#include <boost/beast/core/flat_static_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <optional>
#include <thread>

#include "plat/thread_name.h"
#include "plat/ws_client.h"

namespace plat {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Bound to the io context's own executor type: no type-erased executor copied on every operation.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Sink = asio::basic_stream_socket<asio::local::stream_protocol, Executor>;
using Clock = std::chrono::steady_clock;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

constexpr size_t kReadPiece = 64 * 1024;

// The one io context of every connection, run by its own thread for the rest of the process.
asio::io_context& io() {
  static asio::io_context* ctx = [] {
    auto* c = new asio::io_context(1);
    std::thread([c] {
      set_thread_name("ws-io");
      auto work = asio::make_work_guard(*c);
      c->run();
    }).detach();
    return c;
  }();
  return *ctx;
}

struct Target {
  bool secure = false;
  std::string host, port, host_field, path;
};

bool parse_target(const std::string& url, Target& t) {
  size_t start;
  if (url.rfind("wss://", 0) == 0) {
    t.secure = true;
    start = 6;
  } else if (url.rfind("ws://", 0) == 0) {
    start = 5;
  } else {
    return false;
  }
  const size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t colon = authority.find(':');
  t.host = authority.substr(0, colon);
  const char* default_port = t.secure ? "443" : "80";
  t.port = colon == std::string::npos ? default_port : authority.substr(colon + 1);
  if (t.host.empty() || t.port.empty()) return false;
  t.host_field = t.port == default_port ? t.host : t.host + ":" + t.port;
  t.path = end == std::string::npos ? "/" : url.substr(end);
  if (t.path[0] != '/') t.path = "/" + t.path;
  if (const size_t hash = t.path.find('#'); hash != std::string::npos) t.path.resize(hash);
  return true;
}

// The connection's transport under a read-ahead buffer: Beast reads a frame's header and its payload
// separately, which without it costs two socket reads per frame.
template <class Layer>
struct ReadAhead : beast::buffered_read_stream<Layer, beast::flat_static_buffer<kReadPiece>> {
  using beast::buffered_read_stream<Layer, beast::flat_static_buffer<kReadPiece>>::buffered_read_stream;
};

// The WebSocket closing handshake ends the transport beneath the buffer.
template <class Layer>
void teardown(beast::role_type role, ReadAhead<Layer>& s, boost::system::error_code& ec) {
  using websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Layer, class Handler>
void async_teardown(beast::role_type role, ReadAhead<Layer>& s, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <bool kSecure>
class Session : public WsClient, public std::enable_shared_from_this<Session<kSecure>> {
 public:
  using Next = ReadAhead<std::conditional_t<kSecure, beast::ssl_stream<Socket>, Socket>>;

  Session(Target target, std::vector<std::pair<std::string, std::string>> headers, int sink,
          const WsLimits& limits, std::function<void(const WsFailure&)> on_failure)
      : tls_(asio::ssl::context::tls_client),
        ws_(make_stream()),
        sink_(io(), asio::local::stream_protocol(), sink),
        resolver_(io()),
        open_timer_(io()),
        idle_timer_(io()),
        target_(std::move(target)),
        headers_(std::move(headers)),
        limits_(limits),
        on_failure_(std::move(on_failure)),
        buf_(kReadPiece) {
    ws_.next_layer().capacity(kReadPiece);
  }

  void start() {
    asio::post(io(), [self = this->shared_from_this()] { self->resolve(); });
  }

  void send(std::string bytes) override {
    asio::post(io(), [self = this->shared_from_this(), bytes = std::move(bytes)]() mutable {
      self->queue(std::move(bytes));
    });
  }

  void close(uint16_t code) override {
    asio::post(io(), [self = this->shared_from_this(), code] { self->end_quietly(code); });
  }

 private:
  websocket::stream<Next> make_stream() {
    if constexpr (kSecure) {
      tls_.set_default_verify_paths();  // the system store, or SSL_CERT_FILE / SSL_CERT_DIR
      tls_.set_verify_mode(asio::ssl::verify_peer);
      return websocket::stream<Next>(io(), tls_);
    } else {
      return websocket::stream<Next>(io());
    }
  }

  void resolve() {
    if (ended_) return;
    open_timer_.expires_after(limits_.open);
    open_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      if (!ec && !self->upgraded_) self->fail("timed out opening the connection");
    });
    resolver_.async_resolve(target_.host, target_.port,
                            [self = this->shared_from_this()](boost::system::error_code ec,
                                                              tcp::resolver::results_type results) {
                              if (ec) return self->fail(ec.message());
                              self->connect(results);
                            });
  }

  void connect(const tcp::resolver::results_type& results) {
    if (ended_) return;
    asio::async_connect(
        beast::get_lowest_layer(ws_), results,
        [self = this->shared_from_this()](boost::system::error_code ec, const tcp::endpoint&) {
          if (ec) return self->fail(ec.message());
          boost::system::error_code ignored;  // the game's small packets go out at once
          beast::get_lowest_layer(self->ws_).set_option(tcp::no_delay(true), ignored);
          self->tls_handshake();
        });
  }

  void tls_handshake() {
    if (ended_) return;
    if constexpr (kSecure) {
      auto& tls = ws_.next_layer().next_layer();
      if (!is_ip_literal(target_.host)) SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str());
      tls.set_verify_callback(asio::ssl::host_name_verification(target_.host));
      tls.async_handshake(asio::ssl::stream_base::client,
                          [self = this->shared_from_this()](boost::system::error_code ec) {
                            if (ec) return self->fail(ec.message());
                            self->upgrade();
                          });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    if (ended_) return;
    ws_.set_option(websocket::stream_base::decorator([headers = headers_](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    ws_.read_message_max(limits_.max_message);
    res_.result(0u);  // stays 0 unless a response arrives
    ws_.async_handshake(res_, target_.host_field, target_.path,
                        [self = this->shared_from_this()](boost::system::error_code ec) {
                          self->status_ = self->res_.result_int();
                          if (ec) return self->fail(ec.message());
                          self->opened();
                        });
  }

  void opened() {
    if (ended_) return;
    upgraded_ = true;
    open_timer_.cancel();
    // The idle bound is kept by watch_idle: Beast's own would re-arm its timer on every read.
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = limits_.open;
    timeout.idle_timeout = websocket::stream_base::none();
    ws_.set_option(timeout);
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_at_ = Clock::now(); });
    ws_.binary(true);
    ws_.write_buffer_bytes(kReadPiece);  // masks whole 64 KiB pieces instead of 4 KiB ones
    heard_at_ = Clock::now();
    watch_idle();
    read();
    write_next();
  }

  // The idle bound, as Beast keeps it: half of it without a byte from the peer sends a ping, all of it ends
  // the connection. One timer, set for the next of those moments; reads only note the time.
  void watch_idle() {
    const auto silent = Clock::now() - heard_at_;
    if (silent >= limits_.idle) return time_out();
    const bool ping_due = silent >= limits_.idle / 2;
    if (ping_due && pinged_for_ != heard_at_ && !pinging_) {
      pinged_for_ = heard_at_;
      pinging_ = true;
      ws_.async_ping({}, [self = this->shared_from_this()](boost::system::error_code) { self->pinging_ = false; });
    }
    idle_timer_.expires_at(heard_at_ + (ping_due ? limits_.idle : limits_.idle / 2));
    idle_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      if (!ec && !self->ended_) self->watch_idle();
    });
  }

  // Closes the connection: the pending read, or the next one once the piece in hand has gone to the sink,
  // then ends the tunnel with the time-out.
  void time_out() {
    timed_out_ = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  // Reads into buf_ from `filled` on, again while more bytes wait on the connection and room is left (a
  // message arrives in many small reads), then writes the piece.
  void read(size_t filled = 0) {
    ws_.async_read_some(asio::buffer(buf_.data() + filled, buf_.size() - filled),
                        [self = this->shared_from_this(), filled](boost::system::error_code ec, size_t n) {
                          if (self->ended_) return;
                          if (ec) return self->sink_piece(filled, self->read_failure(ec));
                          self->heard_at_ = Clock::now();
                          const size_t have = filled + n;
                          if (have < self->buf_.size() && self->bytes_waiting()) return self->read(have);
                          self->sink_piece(have, std::nullopt);
                        });
  }

  bool bytes_waiting() {
    if (ws_.next_layer().buffer().size() > 0) return true;
    boost::system::error_code ec;
    return beast::get_lowest_layer(ws_).available(ec) > 0 && !ec;
  }

  std::string read_failure(boost::system::error_code ec) const {
    return (timed_out_ ? beast::error_code(beast::error::timeout) : ec).message();
  }

  // Writes the first n bytes of buf_ whole into the sink, then reads on, or fails once they are written.
  void sink_piece(size_t n, std::optional<std::string> failure) {
    if (n == 0) return failure ? fail(*failure) : read();
    asio::async_write(sink_, asio::buffer(buf_.data(), n),
                      [self = this->shared_from_this(), failure = std::move(failure)](boost::system::error_code ec,
                                                                                     size_t) {
                        if (self->ended_) return;
                        if (ec) return self->end_quietly(websocket::close_code::going_away);
                        if (failure) return self->fail(*failure);
                        self->read();
                      });
  }

  void queue(std::string bytes) {
    if (ended_) return;
    unsent_ += bytes.size();
    if (unsent_ > limits_.max_unsent) return fail("too many unsent bytes");
    out_.push_back(std::move(bytes));
    write_next();
  }

  void write_next() {
    if (!upgraded_ || writing_ || out_.empty() || ended_) return;
    writing_ = true;
    ws_.async_write(asio::buffer(out_.front()), [self = this->shared_from_this()](boost::system::error_code ec,
                                                                                   size_t) {
      self->writing_ = false;
      if (self->ended_) return self->out_.clear();  // the message in flight is no longer read
      if (ec) return self->fail(ec.message());
      self->unsent_ -= self->out_.front().size();
      self->out_.pop_front();
      self->write_next();
    });
  }

  // Ends the connection by a failure: the sink reads end-of-stream and the failure is reported once.
  void fail(const std::string& what) {
    if (ended_) return;
    ended_ = true;
    on_failure_(WsFailure{status_, what});  // before the end-of-stream, so a reader of the sink sees both
    boost::system::error_code ignored;
    sink_.shutdown(Sink::shutdown_send, ignored);
    drop_connection();
  }

  // Ends the connection from this side: a close frame with the code when the upgrade is done.
  void end_quietly(uint16_t code) {
    if (ended_) return;
    ended_ = true;
    boost::system::error_code ignored;
    sink_.shutdown(Sink::shutdown_send, ignored);
    if (!upgraded_) return drop_connection();
    ws_.async_close(websocket::close_reason(code),
                    [self = this->shared_from_this()](boost::system::error_code) { self->drop_connection(); });
  }

  void drop_connection() {
    boost::system::error_code ignored;
    open_timer_.cancel();
    idle_timer_.cancel();
    resolver_.cancel();
    beast::get_lowest_layer(ws_).close(ignored);
    if (!writing_) out_.clear();
  }

  asio::ssl::context tls_;
  websocket::stream<Next> ws_;
  Sink sink_;
  tcp::resolver resolver_;
  Timer open_timer_, idle_timer_;
  websocket::response_type res_;
  Target target_;
  std::vector<std::pair<std::string, std::string>> headers_;
  WsLimits limits_;
  std::function<void(const WsFailure&)> on_failure_;
  std::vector<char> buf_;
  std::deque<std::string> out_;
  size_t unsent_ = 0;
  bool writing_ = false;
  bool upgraded_ = false;
  bool ended_ = false;
  bool timed_out_ = false;
  bool pinging_ = false;
  Clock::time_point heard_at_;    // the last bytes from the peer
  Clock::time_point pinged_for_;  // the silence since heard_at_ that a ping went out for
  long status_ = 0;
};

}  // namespace

std::shared_ptr<WsClient> WsClient::open(const std::string& url,
                                         std::vector<std::pair<std::string, std::string>> headers, int sink,
                                         const WsLimits& limits, std::function<void(const WsFailure&)> on_failure) {
  Target target;
  if (!parse_target(url, target)) return nullptr;
  if (target.secure) {
    auto s = std::make_shared<Session<true>>(std::move(target), std::move(headers), sink, limits,
                                             std::move(on_failure));
    s->start();
    return s;
  }
  auto s = std::make_shared<Session<false>>(std::move(target), std::move(headers), sink, limits,
                                            std::move(on_failure));
  s->start();
  return s;
}

}  // namespace plat
