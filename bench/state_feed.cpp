// One store change fanned out by the state feed to N Beast clients, timed from state::set until every client
// has the line, against a plain Beast server that writes the same line to N clients.
#include <benchmark/benchmark.h>

#include <utility>  // before Asio, whose coroutine support needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/game/game_state.h"
#include "host/game/state_ws.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Line = std::shared_ptr<const std::string>;

// Blocking clients, read one after the other: the last read ends when every client has the line.
class Clients {
 public:
  Clients(int port, int n) {
    for (int i = 0; i < n; ++i) {
      auto& ws = clients_.emplace_back(std::make_unique<websocket::stream<tcp::socket>>(io_));
      ws->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), std::uint16_t(port)});
      ws->next_layer().set_option(tcp::no_delay(true));
      ws->handshake("127.0.0.1", "/");
    }
  }
  ~Clients() {
    for (auto& ws : clients_) {
      beast::error_code ec;
      ws->close(websocket::close_code::normal, ec);
      while (!ec) {
        ws->read(buffer_, ec);
        buffer_.clear();
      }
    }
  }
  void read_all() {
    for (auto& ws : clients_) {
      ws->read(buffer_);
      buffer_.clear();
    }
  }

 private:
  asio::io_context io_;
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> clients_;
  beast::flat_buffer buffer_;
};

// The plain server: accept, upgrade, a write queue per connection, fan-out on its io thread; it runs to the
// end of the process.
class PlainServer {
 public:
  PlainServer() {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    accept();
    std::thread([this] { io_.run(); }).detach();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  int clients() {
    std::promise<int> n;
    asio::post(io_, [&] { n.set_value(int(sessions_.size())); });
    return n.get_future().get();
  }
  void fan_out(Line line) {
    asio::post(io_, [this, line = std::move(line)] {
      for (auto& s : sessions_) s->send(line);
    });
  }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    PlainServer& srv;
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer in;
    std::deque<Line> out;
    Session(PlainServer& s, tcp::socket socket) : srv(s), ws(std::move(socket)) {}
    void read() {
      ws.async_read(in, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->srv.drop(self.get());
        self->in.clear();
        self->read();
      });
    }
    void send(Line line) {
      out.push_back(std::move(line));
      if (out.size() == 1) write();
    }
    void write() {
      ws.async_write(asio::buffer(*out.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return;
        self->out.pop_front();
        if (!self->out.empty()) self->write();
      });
    }
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      socket.set_option(tcp::no_delay(true));
      auto s = std::make_shared<Session>(*this, std::move(socket));
      s->ws.text(true);
      s->ws.auto_fragment(false);
      s->ws.async_accept([this, s](beast::error_code ec) {
        if (ec) return;
        sessions_.push_back(s);
        s->read();
      });
      accept();
    });
  }
  void drop(Session* s) {
    std::erase_if(sessions_, [s](const auto& p) { return p.get() == s; });
  }

  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::acceptor acceptor_{io_};
  std::vector<std::shared_ptr<Session>> sessions_;  // io thread only
};

template <class Pred>
void wait_for(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

void BM_StateFeedFanOut(benchmark::State& st) {
  static const int port = qelt::host::state_ws_start_with(0, "127.0.0.1", {});
  const int n = int(st.range(0));
  {
    Clients clients(port, n);
    wait_for([n] { return qelt::host::state_ws_clients() == n; });
    clients.read_all();  // the snapshots
    static long i = 0;   // every value new, over every run of the benchmark
    for (auto _ : st) {
      qelt::host::state::set("lap", std::to_string(++i));
      clients.read_all();
    }
  }
  wait_for([] { return qelt::host::state_ws_clients() == 0; });
}

void BM_PlainBeastFanOut(benchmark::State& st) {
  static PlainServer& server = *new PlainServer;
  const int n = int(st.range(0));
  {
    Clients clients(server.port(), n);
    wait_for([n] { return server.clients() == n; });
    static long i = 0;
    for (auto _ : st) {
      server.fan_out(std::make_shared<const std::string>(qelt::host::state::change_json("lap", std::to_string(++i))));
      clients.read_all();
    }
  }
  wait_for([] { return server.clients() == 0; });
}

BENCHMARK(BM_StateFeedFanOut)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();
BENCHMARK(BM_PlainBeastFanOut)->Arg(1)->Arg(16)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
