// Winsock through its stubs against plain sockets, on loopback: 64 KiB sends to a plain receiver, a 64-byte
// round trip to a plain echo thread, and select on 64 sockets against poll.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "cpu/thread.h"
#include "host/core.h"
#include "host/kernel32/k32_sync.h"
#include "host/net/ws2_32.h"

namespace {

using qelt::host::g_host;
using u32 = unsigned;

constexpr u32 kChunk = 64 << 10;
constexpr u32 kData = 0x01000000;  // guest buffers
// Pair also writes its connect address here (kData + 0x100000); that call is over before a
// benchmark fills a set.
constexpr u32 kSet = 0x01100000;   // a guest fd set

struct World {
  qelt::host::Host host;
  std::unique_ptr<qelt::cpu::Thread> thread;
  World() {
    g_host = &host;
    qelt::host::init_k32_sync();
    qelt::host::init_ws2_32();
    thread = std::make_unique<qelt::cpu::Thread>(host, 0x10000);
    // With exact set, valloc returns 0 instead of choosing another address; the 2 MiB up to
    // 0x01200000 hold the buffers, the set and its timeout.
    if (host.valloc(kData, 0x200000, true, 0) != kData) std::abort();
  }
  // The stub is looked up by name and the arguments are copied on each call, so the guest timings
  // include both.
  u32 call(const char* name, std::initializer_list<u32> args) {
    std::vector<u32> a(args);
    return thread->call_n(host.import_stub("ws2_32.dll", name), a.data(), a.size()).value;
  }
};

// Built on first use and not deleted, so the benchmarks share one host and one guest thread.
World& world() {
  static World* w = new World;
  return *w;
}

// A connected TCP pair on 127.0.0.1: [0] made by the guest's socket (so Winsock knows it), [1] plain.
struct Pair {
  int guest = -1, plain = -1;
  // One thread can connect and then accept because the kernel completes the handshake into the
  // listen backlog. Port 0 lets the system pick a free port, and getsockname reads it back into a
  // for connect.
  explicit Pair(World& w) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    guest = int(w.call("socket", {2, 1, 6}));
    const u32 addr = kData + 0x100000;
    std::memcpy(g_host->base + addr, &a, sizeof a);
    if (w.call("connect", {u32(guest), addr, 16}) != 0) std::abort();
    plain = accept(listener, nullptr, nullptr);
    close(listener);
    // Without TCP_NODELAY a small send could be held back until earlier data is acknowledged,
    // which would distort the 64-byte round trips.
    const int one = 1;
    for (int d : {guest, plain}) setsockopt(d, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // The guest end was made by the Winsock stub and is closed through it; the plain end is an
  // ordinary descriptor.
  void close_both(World& w) {
    w.call("closesocket", {u32(guest)});
    close(plain);
  }
};

// Drains d until end of stream.
std::thread drain(int d) {
  return std::thread([d] {
    std::vector<char> buf(kChunk);
    while (recv(d, buf.data(), buf.size(), 0) > 0) {
    }
  });
}

void send_chunks(benchmark::State& state, bool guest) {
  World& w = world();
  Pair p(w);
  std::thread reader = drain(p.plain);
  std::vector<char> chunk(kChunk, 'x');
  for (auto _ : state) {
    if (guest) {
      if (w.call("send", {u32(p.guest), kData, kChunk, 0}) != kChunk) std::abort();
    } else {
      if (send(p.guest, chunk.data(), kChunk, MSG_NOSIGNAL) != ssize_t(kChunk)) std::abort();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk);
  // The reader leaves its loop when recv sees end of stream, so joining it before this shutdown
  // would hang.
  shutdown(p.guest, SHUT_WR);
  reader.join();
  p.close_both(w);
}
void BM_GuestSend64KiB(benchmark::State& state) { send_chunks(state, true); }
void BM_PlainSend64KiB(benchmark::State& state) { send_chunks(state, false); }

void round_trips(benchmark::State& state, bool guest) {
  World& w = world();
  Pair p(w);
  // MSG_WAITALL gathers a whole message, so a result other than 64 means end of stream or an error
  // and ends the thread.
  std::thread echo([d = p.plain] {
    char buf[64];
    ssize_t n;
    while ((n = recv(d, buf, sizeof buf, MSG_WAITALL)) == 64) send(d, buf, 64, MSG_NOSIGNAL);
  });
  char buf[64] = {};
  for (auto _ : state) {
    if (guest) {
      if (w.call("send", {u32(p.guest), kData, 64, 0}) != 64) std::abort();
      // recv may deliver part of a message: after 40 bytes the next call asks for 24 at kData +
      // 40. A result of 0 is a closed connection, 0xFFFFFFFF is SOCKET_ERROR.
      for (u32 got = 0; got < 64;) {
        const u32 n = w.call("recv", {u32(p.guest), kData + got, 64 - got, 0});
        if (n == 0 || n == 0xFFFFFFFF) std::abort();
        got += n;
      }
    } else {
      if (send(p.guest, buf, 64, MSG_NOSIGNAL) != 64 || recv(p.guest, buf, 64, MSG_WAITALL) != 64) std::abort();
    }
  }
  shutdown(p.guest, SHUT_WR);
  echo.join();
  p.close_both(w);
}
void BM_GuestRoundTrip64(benchmark::State& state) { round_trips(state, true); }
void BM_PlainRoundTrip64(benchmark::State& state) { round_trips(state, false); }

// 64 datagram sockets on 127.0.0.1, the last one readable.
struct Sockets {
  std::vector<int> fds;
  int sender;
  explicit Sockets(World& w) {
    for (int i = 0; i < 64; i++) {
      const int d = int(w.call("socket", {2, 2, 0}));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(d, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fds.push_back(d);
    }
    sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    socklen_t len = sizeof to;
    getsockname(fds.back(), reinterpret_cast<sockaddr*>(&to), &len);
    // Neither benchmark reads this byte, so the last socket stays readable for the whole run and
    // each select or poll reports exactly one.
    sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void close_all(World& w) {
    for (int d : fds) w.call("closesocket", {u32(d)});
    close(sender);
  }
};

void BM_GuestSelect64(benchmark::State& state) {
  World& w = world();
  Sockets s(w);
  u8* set = g_host->base + kSet;
  const u32 timeout = kSet + 0x1000;
  std::memset(g_host->base + timeout, 0, 8);
  for (auto _ : state) {
    // A Winsock fd_set is a 32-bit count followed by the handles, 4 + 4 * 64 = 260 bytes here.
    // select overwrites it with the ready sockets, so it is rebuilt before each call.
    const u32 count = 64;
    std::memcpy(set, &count, 4);
    for (u32 i = 0; i < 64; i++) std::memcpy(set + 4 + 4 * i, &s.fds[i], 4);
    if (w.call("select", {0, kSet, 0, 0, timeout}) != 1) std::abort();
  }
  s.close_all(w);
}

void BM_PlainPoll64(benchmark::State& state) {
  World& w = world();
  Sockets s(w);
  std::vector<pollfd> fds(64);
  for (auto _ : state) {
    for (u32 i = 0; i < 64; i++) fds[i] = {s.fds[i], POLLIN, 0};
    if (poll(fds.data(), fds.size(), 0) != 1) std::abort();
  }
  s.close_all(w);
}

// A second thread does part of the work in these four, so they report wall time, not the benchmark
// thread's CPU time.
BENCHMARK(BM_GuestSend64KiB)->UseRealTime();
BENCHMARK(BM_PlainSend64KiB)->UseRealTime();
BENCHMARK(BM_GuestRoundTrip64)->UseRealTime();
BENCHMARK(BM_PlainRoundTrip64)->UseRealTime();
BENCHMARK(BM_GuestSelect64);
BENCHMARK(BM_PlainPoll64);

}  // namespace

BENCHMARK_MAIN();
