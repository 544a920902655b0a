// The state feed with real peers: Python's websockets clients on loopback, each message read with json.loads.
// Every test runs in a process of its own, so each starts its own feed.
#include "host/game/state_ws.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/game/feed_command.h"
#include "host/game/game_state.h"
#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/host/game/python_peer.h"

namespace {

using namespace qelt::host;
using namespace std::chrono_literals;

// python3 peer.py MODE HOST PORT [PATH]: prints each message it gets, read by json.loads and written back
// compactly, one a line, and what happened to its connections.
constexpr const char* kPeer = R"(import asyncio, json, socket, sys, time, websockets
mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
path = sys.argv[4] if len(sys.argv) > 4 else "/"
uri = "ws://%s:%d%s" % (host, port, path)

def show(text):
    print(json.dumps(json.loads(text), separators=(",", ":")), flush=True)

async def recv(ws):
    text = await asyncio.wait_for(ws.recv(), 20)
    show(text)
    return json.loads(text)

async def closed(ws):
    try:
        await asyncio.wait_for(ws.recv(), 20)
        return "open"
    except websockets.ConnectionClosed:
        return "closed"

async def main():
    if mode == "read":  # every line up to the change of "done"
        async with websockets.connect(uri) as ws:
            while True:
                line = await recv(ws)
                if line.get("key") == "done":
                    return
    elif mode == "command":  # the opening lines, then one command and its answer
        async with websockets.connect(uri) as ws:
            first = await recv(ws)
            assert first["type"] == "snapshot"
            if "token=wrong" in path:
                await recv(ws)
            await ws.send('{"type":"command","set":{"a":1}}')
            await recv(ws)
    elif mode == "sizes":
        async with websockets.connect(uri) as a, websockets.connect(uri) as b, websockets.connect(uri) as c:
            for ws in (a, b, c):
                await recv(ws)
            await a.send("x" * 4096)
            await recv(a)
            await a.send(b"y" * 100)
            await a.send("z")
            await recv(a)
            await b.send("x" * 4097)
            print("4097 text:", await closed(b), flush=True)
            await c.send(b"y" * 4097)
            print("4097 binary:", await closed(c), flush=True)
            await a.send("z")
            await recv(a)
            print("a:", "ready", flush=True)
            while (await recv(a)).get("to") != "a":
                pass
    elif mode == "many":  # 64 connections, a refused 65th, then one in after one leaves
        conns = [await websockets.connect(uri) for _ in range(64)]
        for ws in conns:
            await recv(ws)
        try:
            extra = await websockets.connect(uri, open_timeout=20)
            await asyncio.wait_for(extra.recv(), 20)
            print("65th: admitted", flush=True)
        except (websockets.ConnectionClosed, websockets.InvalidHandshake, OSError, EOFError):
            print("65th: refused", flush=True)
        await conns.pop().close()
        deadline = time.monotonic() + 20
        while True:
            try:
                extra = await websockets.connect(uri, open_timeout=20)
                await recv(extra)
                print("after one left: admitted", flush=True)
                break
            except (websockets.ConnectionClosed, websockets.InvalidHandshake, OSError, EOFError):
                if time.monotonic() > deadline:
                    print("after one left: refused", flush=True)
                    break
        await asyncio.gather(*(ws.close() for ws in conns + [extra]))
    elif mode == "silent":  # TCP only: seconds until the server closes it
        with socket.create_connection((host, port), timeout=20) as s:
            start = time.monotonic()
            assert s.recv(1) == b""
            print("closed after %.3f" % (time.monotonic() - start), flush=True)
    elif mode == "bighead":  # an HTTP head past 16384 bytes: seconds until the server closes it
        with socket.create_connection((host, port), timeout=20) as s:
            start = time.monotonic()
            try:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 17000 + b"\r\n\r\n")
                while s.recv(4096):
                    pass
            except (ConnectionResetError, BrokenPipeError):
                pass
            print("closed after %.3f" % (time.monotonic() - start), flush=True)
    elif mode == "slow":  # small receive buffer; reads the snapshot, then nothing
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((host, port))
        ws = await websockets.connect(uri, sock=s, max_queue=1, read_limit=4096)
        await recv(ws)
        await asyncio.Future()

asyncio.run(main())
)";

// A peer running kPeer.
class Peer : public PythonPeer {
 public:
  // The arguments follow the script's own name, so their order is that of kPeer's sys.argv: mode,
  // host, port, then an optional path that defaults to "/".
  Peer(const std::vector<std::string>& args) : PythonPeer(kPeer, args) {}
};

std::string port_text(int port) { return std::to_string(port); }

// Port 0 lets the system pick a free port, and the returned number is the one the peers must
// connect to. A return of 0 means that the listener failed. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
int start_feed(const plat::WsLimits& limits = {}) {
  const int port = state_ws_start_with(0, "127.0.0.1", limits);
  EXPECT_GT(port, 0);
  return port;
}

// Both peers must see the same text: one snapshot of what the store held when they joined, then
// one line per change or event in the order of the calls below.
TEST(StateWs, SnapshotThenLinesInStoreOrderForEveryClient) {
  // Set before the feed starts, so it reaches the peers inside the snapshot and not as a change
  // line. Values are JSON text, which is why "3" arrives as the number 3.
  state::set("laps", "3");
  const int port = start_feed();
  EXPECT_EQ(state_ws_clients(), 0);
  Peer one({"read", "127.0.0.1", port_text(port)}), two({"read", "127.0.0.1", port_text(port), "/any/path"});
  // Nothing may change until both peers are counted. A peer that joined later would find lap
  // already in its snapshot and miss the change lines expected of it.
  ASSERT_TRUE(eventually([] { return state_ws_clients() == 2; }));

  state::set("lap", "1");
  state::event("boost", R"({"n":1})", state::envelope());
  // From here on the change lines carry race_id and race_ms. The envelope of the event above was
  // taken before this call, so that line has neither.
  state::set_race("R", 500);
  state::set("lap", "2");
  // The expected list has no line for this key, so a leading underscore keeps a change from the
  // peers.
  state::set("_hidden", "1");
  // Has to be the last change, because a peer in read mode disconnects when it sees the key
  // "done".
  state::set("done", "true");
  const std::vector<std::string> expected{
      R"({"type":"snapshot","state":{"laps":3}})",
      R"({"type":"change","key":"lap","value":1})",
      R"({"type":"event","event":"boost","data":{"n":1}})",
      R"({"type":"change","race_id":"R","race_ms":500,"key":"lap","value":2})",
      R"({"type":"change","race_id":"R","race_ms":500,"key":"done","value":true})",
  };
  EXPECT_EQ(one.lines(), expected);
  EXPECT_EQ(two.lines(), expected);
  // The server learns of a disconnect some time after the peer has gone, so the count is polled
  // and not read once.
  EXPECT_TRUE(eventually([] { return state_ws_clients() == 0; }));
}

// Changes from several threads: each thread's changes reach the client in the order it made them.
TEST(StateWs, ChangesFromManyThreadsKeepEachThreadsOrder) {
  const int port = start_feed();
  Peer peer({"read", "127.0.0.1", port_text(port)});
  // The writers may start only when the peer is counted; changes made earlier would be folded into
  // its snapshot and the line count below would fall short.
  ASSERT_TRUE(eventually([] { return state_ws_clients() == 1; }));
  constexpr int kThreads = 4, kChanges = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      // Every thread writes a key of its own, w0 to w3, and counts from 1 to 200, so a value tells
      // its own place in that thread's order.
      for (int i = 1; i <= kChanges; ++i) state::set("w" + std::to_string(t), std::to_string(i));
    });
  for (std::thread& w : writers) w.join();
  // The writers have been joined, so this is the last line and ends the peer.
  state::set("done", "true");

  const std::vector<std::string> lines = peer.lines();
  // One snapshot, 4 * 200 = 800 changes and the closing "done" make 802 lines.
  ASSERT_EQ(lines.size(), size_t(1 + kThreads * kChanges + 1));
  std::vector<int> last(kThreads, 0);
  // The first line is the snapshot and the last is "done"; the lines between are the writers'
  // changes.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    // The prefix ends just before the thread's number, so the character after it is the thread's
    // digit. That holds while kThreads is at most 10.
    const std::string prefix = R"({"type":"change","key":"w)";
    ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
    const int t = lines[i][prefix.size()] - '0';
    // The 8 skips the characters of "value": with its quotes and colon, and stoi stops at the
    // closing brace. For {"type":"change","key":"w2","value":17} this gives t = 2 and value = 17,
    // so last[2] must be 16.
    const int value = std::stoi(lines[i].substr(lines[i].find(R"("value":)") + 8));
    // Starting from 0 and demanding exactly one more catches a lost, a repeated and a swapped
    // change alike, while lines of different threads may interleave freely.
    EXPECT_EQ(value, last[t] + 1) << lines[i];
    last[t] = value;
  }
}

// The same command is sent without a token, with a wrong one and with the right one. The right one
// is still answered with not_spectating, a different refusal from read_only, which shows that the
// command got past the token check.
TEST(StateWs, TokenDecidesWhoMayCommandAndIsNeverLogged) {
  // The space makes the token differ from its form in a URL: the third path spells it
  // s3cret%20tok, which matches only after percent-decoding.
  const std::string token = "s3cret tok";
  feed_command::set_token(token);
  // Capturing starts before the feed does, so that the listening line is part of the text searched
  // below.
  testing::internal::CaptureStderr();
  const int port = start_feed();
  const std::string read_only = R"({"type":"error","code":"read_only","message":"commands need the command token"})";
  struct Case {
    const char* path;
    std::vector<std::string> lines;
  };
  const std::string snapshot = R"({"type":"snapshot","state":{}})";
  // A wrong token costs two lines: bad_token on connecting, then read_only for the command. The
  // peer reads one line more when its path contains token=wrong.
  const Case cases[] = {
      {"/", {snapshot, read_only}},
      {"/?token=wrong",
       {snapshot, R"({"type":"error","code":"bad_token","message":"wrong command token; connected read-only"})",
        read_only}},
      {"/feed?x=1&token=s3cret%20tok",
       {snapshot,
        R"({"type":"error","code":"not_spectating","message":"commands only work on the spectate screen"})"}},
  };
  for (const Case& c : cases) {
    Peer peer({"command", "127.0.0.1", port_text(port), c.path});
    EXPECT_EQ(peer.lines(), c.lines) << c.path;
  }
  EXPECT_TRUE(eventually([] { return state_ws_clients() == 0; }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[state_ws] listening on 127.0.0.1:"), std::string::npos) << err;
  // The part before the space is searched for, since it reads the same in the plain and the
  // percent-encoded form.
  EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
  EXPECT_EQ(err.find("token="), std::string::npos) << err;
}

// The peer opens a, b and c in turn, which get the ids 0, 1 and 2. A text of 4096 bytes is
// answered, while 4097 bytes, text or binary, close the connection.
TEST(StateWs, MessageSizesBinaryAndSendsToClosedIds) {
  const int port = start_feed();
  Peer peer({"sizes", "127.0.0.1", port_text(port)});
  // The peer prints this after b and c have been closed, so the sends below are sure to meet
  // closed ids.
  ASSERT_TRUE(eventually([&] { return peer.out_so_far().find("a: ready") != std::string::npos; }));
  EXPECT_TRUE(eventually([] { return state_ws_clients() == 1; }));
  // Connection a prints whatever it receives until a message says "to":"a". A message for id 1 or
  // 2 that went astray to it would show up as an extra line, which is why id 0 is served last.
  state_ws_send(1, R"({"to":"b"})");  // ids 1 and 2 have closed
  state_ws_send(2, R"({"to":"c"})");
  state_ws_send(0, R"({"to":"a"})");
  const std::string snapshot = R"({"type":"snapshot","state":{}})";
  const std::string read_only = R"({"type":"error","code":"read_only","message":"commands need the command token"})";
  // The two read_only lines after the snapshots answer the 4096-byte text and the first "z"; the
  // 100-byte binary message between them gets no answer. The read_only after the closings shows
  // that a still works when b and c are gone.
  const std::vector<std::string> expected{
      snapshot,  snapshot,  snapshot, read_only, read_only, "4097 text: closed", "4097 binary: closed",
      read_only, "a: ready", R"({"to":"a"})",
  };
  EXPECT_EQ(peer.lines(), expected);
}

TEST(StateWs, ConnectionBoundAdmitsOneAfterOneLeaves) {
  testing::internal::CaptureStderr();
  const int port = start_feed();
  Peer peer({"many", "127.0.0.1", port_text(port)});
  std::vector<std::string> lines = peer.lines();
  // 64 snapshots, the verdict on the 65th, the snapshot of the late connection and its verdict. So
  // lines[65] is a snapshot and the verdicts stand at 64 and 66.
  ASSERT_EQ(lines.size(), 64u + 3u);
  EXPECT_EQ(lines[64], "65th: refused");
  EXPECT_EQ(lines[66], "after one left: admitted");
  const std::string err = testing::internal::GetCapturedStderr();
  // The peer may be refused several times, since it retries until the server has noticed the one
  // that left, yet the message must be logged once.
  EXPECT_EQ(fixtures::occurrences(err, "[state_ws] 64 connections open; refusing more"), 1u) << err;
}

TEST(StateWs, SilentConnectionEndsAtTheHandshakeDeadline) {
  plat::WsLimits limits;
  // Shortened so that the test need not wait for the default deadline. The peer sends no byte at
  // all, so nothing else can end its connection.
  limits.handshake = 300ms;
  const int port = start_feed(limits);
  Peer peer({"silent", "127.0.0.1", port_text(port)});
  const std::vector<std::string> lines = peer.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The number follows the words "closed after ". The bound is a little under 300 ms because the
  // peer starts its clock after connecting, which can be later than the server's start.
  EXPECT_GE(std::stod(lines[0].substr(std::string("closed after ").size())), 0.29);
}

// The padding of 17000 bytes takes the head past 16384. The limits stay at their defaults, so it
// is the size and not a shortened deadline that ends the connection.
TEST(StateWs, OverlongHeadEndsTheConnectionBeforeTheDeadline) {
  const int port = start_feed();
  Peer peer({"bighead", "127.0.0.1", port_text(port)});
  const std::vector<std::string> lines = peer.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(std::stod(lines[0].substr(std::string("closed after ").size())), 5.0);
  EXPECT_EQ(state_ws_clients(), 0);
}

TEST(StateWs, ClientThatStopsReadingIsClosedAtThePendingBound) {
  plat::WsLimits limits;
  // Small buffers on both sides, 4096 bytes to send here and 4096 to receive in the peer, make the
  // backlog gather in the server's pending data and not in the kernel.
  limits.max_pending = 64 * 1024;
  limits.send_buffer = 4096;
  const int port = start_feed(limits);
  Peer peer({"slow", "127.0.0.1", port_text(port)});
  ASSERT_TRUE(eventually([] { return state_ws_clients() == 1; }));
  // With about 8 KiB a message, some eight unread ones exceed the bound of 64 KiB once the buffers
  // on the way are full.
  const std::string value = state::json_quote(std::string(8192, 'v'));
  // The loop ends as soon as the client is dropped. The 4000 rounds, about 32 MB, are a ceiling
  // that keeps a feed that never drops it from hanging the test.
  for (int i = 0; i < 4000 && state_ws_clients() == 1; ++i) {
    state::set("big", value);
    // Going back to "0" makes the next big value a real change and not a repeat of what the store
    // holds.
    state::set("big", "0");
  }
  EXPECT_TRUE(eventually([] { return state_ws_clients() == 0; }));
}

TEST(StateWs, IllFormedUtf8ReachesClientsAsReplacementCharacters) {
  // ED B0 80 would encode the surrogate U+DC00, which UTF-8 forbids, and each of its three bytes
  // becomes one U+FFFD. Set before the start, it takes the way through the snapshot.
  state::set("name", "\"\xED\xB0\x80\"");
  const int port = start_feed();
  Peer peer({"read", "127.0.0.1", port_text(port)});
  ASSERT_TRUE(eventually([] { return state_ws_clients() == 1; }));
  // C3 opens a two-byte sequence, but the closing quote is no continuation byte. The quote has to
  // survive the replacement, or the line would not parse in the peer.
  state::event("raw", "\"\xC3\"", state::envelope());
  state::set("done", "1");
  const std::vector<std::string> expected{
      R"({"type":"snapshot","state":{"name":"\ufffd\ufffd\ufffd"}})",
      R"({"type":"event","event":"raw","data":"\ufffd"})",
      R"({"type":"change","key":"done","value":1})",
  };
  EXPECT_EQ(peer.lines(), expected);
}

// Whether a TCP connection to host:port is accepted.
bool accepts(const char* host, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, host, &addr.sin_addr);
  // A loopback port without a listener refuses at once, so the blocking connect needs no timeout.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

TEST(StateWs, HostNameFallsBackToLoopback) {
  testing::internal::CaptureStderr();
  const int port = state_ws_start_with(0, "localhost", {});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[state_ws] StateFeedListen 'localhost' is not an IPv4 address; listening on 127.0.0.1\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(accepts("127.0.0.1", port));
  EXPECT_FALSE(accepts("127.0.0.2", port));
}

TEST(StateWs, AnyAddressAnswersOnEveryLoopbackAddress) {
  testing::internal::CaptureStderr();
  const int port = state_ws_start_with(0, "0.0.0.0", {});
  const std::string err = testing::internal::GetCapturedStderr();
  // The whole text is compared, so a fallback warning before this line would fail the test.
  EXPECT_EQ(err, "[state_ws] listening on 0.0.0.0:" + port_text(port) + "\n");
  // Command mode fits here because it ends by itself after one answer, whereas read mode would
  // wait for a "done" that nobody sets.
  Peer peer({"command", "127.0.0.2", port_text(port)});
  EXPECT_EQ(peer.lines().front(), R"({"type":"snapshot","state":{}})");
}

TEST(StateWs, TakenPortFailsTheListener) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // The port in addr is still 0, so the system picks a free one, and getsockname below reads back
  // which. The socket stays open and listening to the end, which keeps the port taken.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  testing::internal::CaptureStderr();
  // 0 is the failure value, as no listener can report port 0.
  EXPECT_EQ(state_ws_start_with(port, "127.0.0.1", {}), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[state_ws] listener failed on port " + port_text(port) + "\n");
  state::set("after", "1");  // no subscriber was added
  EXPECT_EQ(state_ws_clients(), 0);
  close(fd);
}

}  // namespace
