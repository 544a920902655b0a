/*
 * Mirrors the game-state store to WebSocket clients and passes their messages to the command
 * handler. Store callbacks turn each change or event into one shared line and post it to the
 * server's io thread, which alone touches the connection tables. A new client is entered in the
 * tables and sent a snapshot before later lines reach it. Other threads see only the atomic client
 * count and the posting functions. The server must be listening before the store subscriptions are
 * made.
 */
#include "host/game/state_ws.h"

#include <arpa/inet.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "host/core.h"
#include "host/game/feed_command.h"
#include "host/game/game_state.h"

namespace qelt::host {
namespace {

using Line = std::shared_ptr<const std::string>;

struct Entry {
  u32 id = 0;
  bool allowed = false;  // may send commands
};

// Never destroyed: store subscribers may publish while the process ends.
struct Feed {
  // Null before the start and after a failed listen.
  std::unique_ptr<plat::WsServer> server;
  std::atomic<int> clients{0};
  // io thread only:
  std::unordered_map<plat::WsConnId, Entry> table;  // the ready connections
  // The reverse of table; the two change together in on_ready and on_closed.
  std::unordered_map<u32, plat::WsConnId> by_id;
  u32 next_id = 0;
  bool refusal_logged = false;

  void publish_count() { clients.store(int(table.size()), std::memory_order_release); }

  // Every text leaves as valid UTF-8: values are stored as raw JSON texts.
  static Line line_of(std::string_view text) { return std::make_shared<const std::string>(utf8_scrub(text)); }

  // The text is scrubbed and copied once on the caller's thread, since the view may be gone when
  // the job runs; all clients share that copy.
  void fan_out(std::string_view text) {
    server->post([this, line = line_of(text)] {
      for (const auto& [conn, entry] : table) server->send(conn, line);
    });
  }

  void on_ready(plat::WsConnId conn, std::string request_line) {
    // Rights 2 allows commands. Rights 1 gets the snapshot and then a bad_token error, but stays
    // connected as a reader.
    const int rights = feed_command::auth_of(request_line);
    request_line.clear();
    const Entry entry{next_id++, rights == 2};
    table.emplace(conn, entry);
    by_id.emplace(entry.id, conn);
    publish_count();
    server->send(conn, line_of(state::snapshot_json()));
    if (rights == 1) server->send(conn, line_of(feed_command::error_json(feed_command::Code::bad_token, {})));
  }

  void on_message(plat::WsConnId conn, const std::string& text) {
    const auto it = table.find(conn);
    if (it == table.end()) return;
    const std::string reply = feed_command::handle_frame(it->second.id, it->second.allowed, text);
    if (!reply.empty()) server->send(conn, line_of(reply));
  }

  void on_closed(plat::WsConnId conn) {
    // A connection that closes before it was ready has no entry and changes no count.
    const auto it = table.find(conn);
    if (it == table.end()) return;
    by_id.erase(it->second.id);
    table.erase(it);
    publish_count();
  }
};

Feed& feed() {
  static Feed& f = *new Feed;
  return f;
}

}  // namespace

int state_ws_start_with(int port, std::string_view listen, const plat::WsLimits& limits) {
  std::string address(listen);
  in_addr parsed{};
  // An empty address falls back silently; a host name such as localhost falls back with a log
  // line.
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    if (!address.empty())
      logf("[state_ws] StateFeedListen '%s' is not an IPv4 address; listening on 127.0.0.1", address.c_str());
    address = "127.0.0.1";
  }

  Feed& f = feed();
  plat::WsHandlers handlers;
  handlers.ready = [&f](plat::WsConnId conn, std::string line) { f.on_ready(conn, std::move(line)); };
  handlers.message = [&f](plat::WsConnId conn, std::string text) { f.on_message(conn, text); };
  handlers.closed = [&f](plat::WsConnId conn) { f.on_closed(conn); };
  handlers.listener_failed = [port] { logf("[state_ws] listener failed on port %d", port); };
  handlers.refused = [&f, max = limits.max_connections] {
    if (f.refusal_logged) return;
    f.refusal_logged = true;
    logf("[state_ws] %d connections open; refusing more", max);
  };
  f.server = std::make_unique<plat::WsServer>(limits, std::move(handlers));
  switch (f.server->listen(address, port, "qelt.state_ws")) {
    case plat::WsListen::no_acceptor:
      logf("[state_ws] cannot listen on %s:%d", address.c_str(), port);
      f.server.reset();
      return 0;
    case plat::WsListen::bind_failed:
      logf("[state_ws] listener failed on port %d", port);
      f.server.reset();
      return 0;
    case plat::WsListen::ok:
      break;
  }
  // Read back because port 0 lets the system choose.
  const int bound = f.server->port();

  // Subscribing waits until listening has succeeded because fan_out uses the server without a null
  // check.
  state::subscribe([&f](const std::string& key, const std::string& value) {
    f.fan_out(state::change_json(key, value));
  });
  state::subscribe_events([&f](const std::string& line) { f.fan_out(line); });
  logf("[state_ws] listening on %s:%d", address.c_str(), bound);
  return bound;
}

void state_ws_start(int port, std::string_view listen) { state_ws_start_with(port, listen, plat::WsLimits{}); }

int state_ws_clients() { return feed().clients.load(std::memory_order_acquire); }

void state_ws_send(u32 id, std::string_view text) {
  Feed& f = feed();
  if (!f.server) return;
  // The id is looked up inside the job because by_id belongs to the io thread; if the connection
  // has closed by then, the line is dropped.
  f.server->post([&f, id, line = Feed::line_of(text)] {
    const auto it = f.by_id.find(id);
    if (it != f.by_id.end()) f.server->send(it->second, line);
  });
}

}  // namespace qelt::host
