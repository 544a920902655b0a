/*
 * Serves WebSocket text connections with Asio and Beast from one io thread, which runs the accept
 * loop, the sessions' reads and writes, and the handlers. An accepted socket becomes a session in
 * the sessions map; it reads the HTTP head, upgrades, reports ready, then loops on reads while
 * sends drain through its queue. Session errors lead to end(), which closes the socket and removes
 * the session from the map. No lock guards this state, so other threads get in through post().
 */
#include "plat/ws_server.h"

#include <utility>  // before Asio, whose coroutine support needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <thread>
#include <unordered_map>

#include "plat/thread_name.h"

namespace plat {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

}  // namespace

class WsSession;

struct WsServer::Impl {
  WsLimits limits;
  WsHandlers handlers;
  asio::io_context io{1};
  // Keeps run() from returning when no operation is pending, as after a failed accept with no
  // session open; the destructor releases it.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  std::thread thread;
  // io thread only:
  std::unordered_map<WsConnId, std::shared_ptr<WsSession>> sessions;  // every open connection
  WsConnId next = 0;

  void accept();
};

// One connection: the HTTP head, the upgrade, then one read at a time and one write at a time from its queue.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(WsServer::Impl& srv, WsConnId id, tcp::socket socket)
      : srv_(srv), id_(id), ws_(std::move(socket)), deadline_(Clock::now() + srv.limits.handshake) {}

  void start() {
    parser_.header_limit(std::uint32_t(srv_.limits.max_head));
    beast::get_lowest_layer(ws_).expires_at(deadline_);
    // Each pending operation holds self, so the session outlives its removal from the map until
    // the last completion has run.
    http::async_read(ws_.next_layer(), in_, parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->on_head(ec);
    });
  }

  // The new text counts before the check: with a limit of 4194304 and 4194000 bytes pending, 304
  // more are queued, while 305 end the connection and are not queued.
  void send(std::shared_ptr<const std::string> text) {
    if (!ready_ || ended_) return;
    pending_ += text->size();
    if (pending_ > srv_.limits.max_pending) return end();
    out_.push_back(std::move(text));
    // A size of 1 means that no write was in flight; otherwise the completion in write() gets to
    // this text, as the stream allows one write at a time.
    if (out_.size() == 1) write();
  }

  // Closes the socket without a close frame. Operations still pending then complete with an error
  // and call this again, which ended_ turns into a no-op.
  void end() {
    if (ended_) return;
    ended_ = true;
    // The erase below may drop the map's reference, perhaps the last one, while members are still
    // in use.
    const auto self = shared_from_this();
    beast::get_lowest_layer(ws_).close();
    srv_.sessions.erase(id_);
    // Later, so that no handler is re-entered from a send.
    if (ready_) asio::post(srv_.io, [&srv = srv_, id = id_] { srv.handlers.closed(id); });
  }

 private:
  void on_head(beast::error_code ec) {
    if (ec || ended_) return end();
    const auto& req = parser_.get();
    const unsigned version = req.version();
    const auto method = req.method_string();
    const auto target = req.target();
    std::string line(method.data(), method.size());
    line += ' ';
    line.append(target.data(), target.size());
    line += " HTTP/" + std::to_string(version / 10) + '.' + std::to_string(version % 10);

    // The websocket stream keeps its own timeouts from here on, so the TCP stream's timer must not
    // run beside them.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    // The upgrade gets what the head left over: of 10 s with 3 s used, 7 s remain; zero once the
    // deadline has passed.
    timeout.handshake_timeout = std::max(Clock::duration::zero(), deadline_ - Clock::now());
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.read_message_max(srv_.limits.max_message);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.async_accept(parser_.get(), [self = shared_from_this(), line = std::move(line)](beast::error_code ec) mutable {
      if (ec || self->ended_) return self->end();
      // Set before the handler runs, so that a send made from within it is accepted.
      self->ready_ = true;
      self->srv_.handlers.ready(self->id_, std::move(line));
      self->read();
    });
  }

  void read() {
    // The handler that ran just before may have ended the session through a send past the limit.
    if (ended_) return;
    in_.clear();
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t size) {
      if (ec || self->ended_) return self->end();
      if (self->ws_.got_text() && size > 0) self->srv_.handlers.message(self->id_, beast::buffers_to_string(self->in_.data()));
      self->read();
    });
  }

  void write() {
    ws_.async_write(asio::buffer(*out_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->ended_) return self->end();
      // Bytes count as pending until their whole message is written, and the front keeps the
      // buffer alive until then.
      self->pending_ -= self->out_.front()->size();
      self->out_.pop_front();
      if (!self->out_.empty()) self->write();
    });
  }

  WsServer::Impl& srv_;
  const WsConnId id_;
  websocket::stream<beast::tcp_stream> ws_;
  const Clock::time_point deadline_;  // of the head and the upgrade
  beast::flat_buffer in_;
  http::request_parser<http::empty_body> parser_;
  std::deque<std::shared_ptr<const std::string>> out_;  // the front is being written
  size_t pending_ = 0;                                  // bytes in out_
  bool ready_ = false;
  bool ended_ = false;
};

void WsServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // Closing the acceptor in the destructor aborts the pending accept, which is no failure to
      // report.
      if (ec != asio::error::operation_aborted) handlers.listener_failed();
      return;
    }
    if (sessions.size() >= size_t(limits.max_connections)) {
      socket.close(ec);
      handlers.refused();
    } else {
      socket.set_option(tcp::no_delay(true), ec);  // each message is whole: nothing to wait for
      if (limits.send_buffer > 0) socket.set_option(asio::socket_base::send_buffer_size(limits.send_buffer), ec);
      const WsConnId id = next++;
      auto session = std::make_shared<WsSession>(*this, id, std::move(socket));
      sessions.emplace(id, session);
      session->start();
    }
    accept();
  });
}

WsServer::WsServer(const WsLimits& limits, WsHandlers handlers) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->handlers = std::move(handlers);
}

// Joins the io thread, so it must not run on that thread. Without a successful listen() there is
// no thread to stop.
WsServer::~WsServer() {
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    // A copy, because end() erases from the map being walked.
    auto sessions = impl->sessions;
    for (auto& [id, session] : sessions) session->end();
    // run() now returns once the aborted operations and the queued closed handlers have run.
    impl->work.reset();
  });
  impl_->thread.join();
}

WsListen WsServer::listen(const std::string& ipv4, int port, const char* thread_name) {
  beast::error_code ec;
  const auto address = asio::ip::make_address_v4(ipv4, ec);
  if (ec) return WsListen::no_acceptor;
  tcp::acceptor& acc = impl_->acceptor;
  acc.open(tcp::v4(), ec);
  if (ec) return WsListen::no_acceptor;
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  acc.bind(tcp::endpoint(address, std::uint16_t(port)), ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acc.close(ec);
    return WsListen::bind_failed;
  }
  // The first accept is started before the thread exists, so nothing else touches the acceptor
  // meanwhile.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get(), name = std::string(thread_name)] {
    set_thread_name(name.c_str());
    impl->io.run();
  });
  return WsListen::ok;
}

int WsServer::port() const {
  beast::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void WsServer::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void WsServer::send(WsConnId conn, std::shared_ptr<const std::string> text) {
  const auto it = impl_->sessions.find(conn);
  if (it != impl_->sessions.end()) it->second->send(std::move(text));
}

}  // namespace plat
