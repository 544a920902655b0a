// The local state feed: a WebSocket server that sends every client the store's snapshot line, then every change
// and event line; clients with the command token may send spectator commands.
#pragma once
#include <string_view>

#include "plat/ws_server.h"
#include "recomp/types.h"

namespace qelt::host {

// Starts the feed on port (1 to 65535) and the dotted IPv4 address listen (127.0.0.1 when it is not one); it
// runs to the end of the process. Called once.
void state_ws_start(int port, std::string_view listen);
// state_ws_start with the given bounds; port 0 picks a free port. The port listened on, 0 when not listening.
int state_ws_start_with(int port, std::string_view listen, const plat::WsLimits& limits);

// The connected clients; from any thread.
int state_ws_clients();

// Sends text as one message to the connection with this id, when it is still open; from any thread.
void state_ws_send(u32 id, std::string_view text);

}  // namespace qelt::host
