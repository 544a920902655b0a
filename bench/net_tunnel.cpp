// A tunnel's throughput against a direct Beast connection to the same in-process Beast server on
// 127.0.0.1: receiving 16 MiB as 64 KiB binary messages (the guest reads its socket) and sending them
// (one tunnel_send per message) in bursts of 2 MiB that the server acknowledges.
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <string>
#include <thread>

#include "host/net/net_config.h"
#include "host/net/online_service.h"
#include "host/net/ws_tunnel.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Compares a guest socket tunnelled over WebSocket with a plain Beast client, both talking to one
// in-process server that starts on first use. A one-byte "r" makes the server stream kMessages
// messages; a 64 KiB message opens a burst that it counts and then acknowledges with one byte.
// Client and server share these constants, and a mismatch would leave both sides waiting. Every
// iteration moves 16 MiB of payload in one direction.
constexpr size_t kMessage = 64 * 1024;
constexpr int kMessages = 256;
// Must divide kMessages: 256 / 32 gives 8 full bursts, which the byte count of the send benchmarks
// relies on.
constexpr int kBurst = 32;  // messages sent before waiting for the server: 2 MiB, below the unsent bound

// Serves each connection: "r" asks for kMessages messages; any other message is the first of a burst of
// kBurst, answered by "k".
class Server {
 public:
  // Port 0 lets the system pick a free port, which port() reads back.
  Server() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket sock(io_);
        boost::system::error_code ec;
        acceptor_.accept(sock, ec);
        if (ec) return;
        // Each connection gets its own thread, so the blocking serve() does not hold up the next
        // accept. The lambda is mutable because it moves its captured socket out.
        std::thread([s = std::move(sock)]() mutable { serve(std::move(s)); }).detach();
      }
    });
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  static void serve(tcp::socket sock) {
    // The loop below has no exit of its own: a read or write throws once the client is gone, and
    // the catch ends the thread quietly. An exception leaving the thread would terminate the
    // process.
    try {
      websocket::stream<tcp::socket> ws(std::move(sock));
      ws.accept();
      ws.binary(true);
      const std::string piece(kMessage, 'p');
      for (;;) {
        beast::flat_buffer buf;
        ws.read(buf);
        if (beast::buffers_to_string(buf.data()) == "r") {
          for (int i = 0; i < kMessages; i++) ws.write(asio::buffer(piece));
        } else {
          // Counts from 1 because the read above already took the burst's first message; 31 more
          // make 32.
          for (int i = 1; i < kBurst; i++) {
            beast::flat_buffer more;
            ws.read(more);
          }
          ws.write(asio::buffer("k", 1));
        }
      }
    } catch (const std::exception&) {
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

Server& server() {
  // Never deleted, since destroying a std::thread that is still joinable would terminate the
  // process.
  static Server* s = new Server;
  return *s;
}

// A guest socket turned into a tunnel to the server.
int open_tunnel() {
  qelt::host::NetConfig c;
  c.online_url = "ws://127.0.0.1:" + std::to_string(server().port()) + "/socket";
  c.online_host = "127.0.0.1";
  qelt::host::set_net_config(c);
  const int d = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  qelt::host::tunnel_connect(d, qelt::host::kLobbyAddress);
  return d;
}

void read_exactly(int d, size_t want) {
  static char buf[256 * 1024];
  for (size_t got = 0; got < want;) {
    // A stream has no message boundaries, so a read may return any part of the data. The min keeps
    // it from taking bytes beyond this request.
    const ssize_t n = recv(d, buf, std::min(sizeof buf, want - got), 0);
    // Zero means the peer closed and a negative value an error; aborting avoids reporting a time
    // for a broken transfer.
    if (n <= 0) std::abort();
    got += size_t(n);
  }
}

void BM_TunnelReceive(benchmark::State& state) {
  const int d = open_tunnel();
  for (auto _ : state) {
    qelt::host::tunnel_send(d, "r", 1);
    read_exactly(d, kMessage * kMessages);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMessage * kMessages);
  // The tunnel is closed first, while the descriptor is still open and its number cannot be
  // reused.
  qelt::host::tunnel_close(d);
  close(d);
}

void BM_TunnelSend(benchmark::State& state) {
  const int d = open_tunnel();
  const std::string piece(kMessage, 'g');
  for (auto _ : state) {
    for (int burst = 0; burst < kMessages / kBurst; burst++) {
      for (int i = 0; i < kBurst; i++) qelt::host::tunnel_send(d, piece.data(), piece.size());
      // The acknowledgement comes after the server has read the whole burst, so the time covers
      // delivery and not just queuing.
      read_exactly(d, 1);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMessage * kMessages);
  qelt::host::tunnel_close(d);
  close(d);
}

struct Direct {
  asio::io_context io;
  // Declared after io, which it is built on.
  websocket::stream<tcp::socket> ws{io};
  Direct() {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server().port()));
    ws.handshake("127.0.0.1", "/socket");
    ws.binary(true);
  }
};

void BM_DirectReceive(benchmark::State& state) {
  Direct c;
  for (auto _ : state) {
    c.ws.write(asio::buffer("r", 1));
    for (int i = 0; i < kMessages; i++) {
      // A read appends to its buffer, so a fresh one per message keeps 16 MiB from piling up.
      beast::flat_buffer buf;
      c.ws.read(buf);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMessage * kMessages);
}

void BM_DirectSend(benchmark::State& state) {
  Direct c;
  const std::string piece(kMessage, 'g');
  for (auto _ : state) {
    for (int burst = 0; burst < kMessages / kBurst; burst++) {
      for (int i = 0; i < kBurst; i++) c.ws.write(asio::buffer(piece));
      beast::flat_buffer buf;
      c.ws.read(buf);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMessage * kMessages);
}

}  // namespace

// Wall time is used because much of the work runs on other threads, which this thread's CPU time
// would miss.
BENCHMARK(BM_TunnelReceive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectReceive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TunnelSend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectSend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
