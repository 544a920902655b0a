// The WebSocket server's own life: destroying it stops its io thread and closes what is open.
#include "plat/ws_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

TEST(WsServer, DestroyingItClosesOpenConnections) {
  auto server = std::make_unique<plat::WsServer>(plat::WsLimits{}, plat::WsHandlers{});
  ASSERT_EQ(server->listen("127.0.0.1", 0, "ws-test"), plat::WsListen::ok);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(server->port()));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char head[] = "GET / HTTP/1.1\r\n";  // a head not yet ended
  ASSERT_EQ(write(fd, head, sizeof head - 1), ssize_t(sizeof head - 1));

  server.reset();
  char byte;
  const ssize_t n = read(fd, &byte, 1);  // an end, or a reset when it was still waiting to be accepted
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n;
  close(fd);
}

TEST(WsServer, NotAnAddressGivesNoAcceptor) {
  plat::WsServer server(plat::WsLimits{}, plat::WsHandlers{});
  EXPECT_EQ(server.listen("localhost", 0, "ws-test"), plat::WsListen::no_acceptor);
}

}  // namespace
