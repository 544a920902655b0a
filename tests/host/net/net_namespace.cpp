#include "tests/host/net/net_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace ws_test {

namespace {

constexpr int kNoNamespace = 3;

// A netlink request: the header, a fixed part, then attributes (nests closed by end()).
class Request {
 public:
  Request(uint16_t type, uint16_t flags, const void* fixed, size_t fixed_len) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = uint16_t(NLM_F_REQUEST | NLM_F_ACK | flags);
    append(&h, sizeof h);
    append(fixed, fixed_len);
  }

  void attr(uint16_t type, const void* data, size_t len) {
    rtattr a{};
    a.rta_type = type;
    a.rta_len = uint16_t(RTA_LENGTH(len));
    append(&a, sizeof a);
    append(data, len);
  }
  void attr(uint16_t type, const char* text) { attr(type, text, std::strlen(text) + 1); }
  void attr(uint16_t type, uint32_t value) { attr(type, &value, sizeof value); }
  // Starts a nest (its length is set by end) and returns its offset.
  size_t begin(uint16_t type) {
    const size_t at = buf_.size();
    attr(type, nullptr, 0);
    return at;
  }
  void end(size_t at) {
    const auto len = uint16_t(buf_.size() - at);
    std::memcpy(buf_.data() + at + offsetof(rtattr, rta_len), &len, sizeof len);
  }
  void append(const void* data, size_t len) {
    const size_t at = buf_.size();
    buf_.resize(at + NLMSG_ALIGN(len));
    if (len) std::memcpy(buf_.data() + at, data, len);
  }

  // Sends the request and reads its acknowledgement; false with errno when the kernel refused it.
  bool send() {
    const auto len = uint32_t(buf_.size());
    std::memcpy(buf_.data() + offsetof(nlmsghdr, nlmsg_len), &len, sizeof len);
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool ok = sendto(fd, buf_.data(), buf_.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0;
    int err = ok ? 0 : errno;
    if (ok) {
      alignas(nlmsghdr) char reply[4096];
      const ssize_t n = recv(fd, reply, sizeof reply, 0);
      const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
      if (n < 0) {
        err = errno;
      } else if (size_t(n) < NLMSG_LENGTH(sizeof(nlmsgerr)) || h->nlmsg_type != NLMSG_ERROR) {
        err = EPROTO;
      } else {
        err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
      }
    }
    close(fd);
    errno = err;
    return err == 0;
  }

 private:
  std::vector<char> buf_;
};

// The report of the body, written whole to the pipe, then the child's end.
[[noreturn]] void child(int out, const std::function<std::string()>& body) {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(kNoNamespace);
  const std::string report = body();
  for (size_t at = 0; at < report.size();) {
    const ssize_t n = write(out, report.data() + at, report.size() - at);
    if (n <= 0) _exit(1);
    at += size_t(n);
  }
  _exit(0);
}

}  // namespace

std::optional<std::string> run_in_net_namespace(const std::function<std::string()>& body, int seconds) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return "pipe: " + std::string(strerror(errno));
  const pid_t pid = fork();
  if (pid < 0) return "fork: " + std::string(strerror(errno));
  if (pid == 0) {
    close(p[0]);
    child(p[1], body);
  }
  close(p[1]);
  std::string report;
  bool timed_out = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{p[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, int(left.count())) == 0) {
      timed_out = true;
      break;
    }
    char buf[512];
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buf, size_t(n));
  }
  close(p[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return report + " (child killed after " + std::to_string(seconds) + " s)";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return report + " (child failed, status " +
                                                               std::to_string(status) + ")";
  return report;
}

bool set_link_up(const char* name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq r{};
  std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &r) == 0;
  if (ok) {
    r.ifr_flags = short(r.ifr_flags | IFF_UP);
    ok = ioctl(fd, SIOCSIFFLAGS, &r) == 0;
  }
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

bool add_veth_pair(const char* name, const char* peer) {
  const ifinfomsg link{};
  Request r(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, &link, sizeof link);
  r.attr(IFLA_IFNAME, name);
  const size_t info = r.begin(IFLA_LINKINFO);
  r.attr(IFLA_INFO_KIND, "veth");
  const size_t data = r.begin(IFLA_INFO_DATA);
  const size_t peer_at = r.begin(VETH_INFO_PEER);
  r.append(&link, sizeof link);
  r.attr(IFLA_IFNAME, peer);
  r.end(peer_at);
  r.end(data);
  r.end(info);
  return r.send();
}

bool add_ipv4_address(const char* name, uint32_t addr, int prefix) {
  const unsigned index = if_nametoindex(name);
  if (index == 0) return false;
  ifaddrmsg a{};
  a.ifa_family = AF_INET;
  a.ifa_prefixlen = uint8_t(prefix);
  a.ifa_index = index;
  Request r(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, &a, sizeof a);
  const uint32_t mask = prefix ? ~0u << (32 - prefix) : 0;
  r.attr(IFA_LOCAL, htonl(addr));
  r.attr(IFA_ADDRESS, htonl(addr));
  r.attr(IFA_BROADCAST, htonl(addr | ~mask));
  return r.send();
}

}  // namespace ws_test
