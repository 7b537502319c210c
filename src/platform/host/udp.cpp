// UDP sockets on the host build.
#include "platform/udp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"

namespace wd::platform {
namespace {

// Sends and receives IPv4 datagrams through one descriptor, which the object owns and closes when
// destroyed. Open gives a socket without a chosen port, for sending first; Bind gives one fixed to
// a local address and port. Both return it behind the UdpSocket interface, and failures come back
// as errors with the system's or the resolver's code.
class PosixUdp final : public UdpSocket {
 public:
  explicit PosixUdp(int fd) : fd_(fd) {}
  ~PosixUdp() override { ::close(fd_); }
  PosixUdp(const PosixUdp&) = delete;
  PosixUdp& operator=(const PosixUdp&) = delete;

  Status SendTo(std::string_view host, std::uint16_t port, std::string_view data) override {
    addrinfo hints{};
    // The socket is IPv4, so the lookup must give IPv4 addresses only.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &res); rc != 0) {
      return Fail(std::string("lookup ") + std::string(host) + ": " + ::gai_strerror(rc), rc);
    }
    // Only the first address found is tried. The list must outlive this call, because the
    // destination points into it.
    ssize_t n = ::sendto(fd_, data.data(), data.size(), 0, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (n < 0) return Fail(ErrnoError("sendto", errno));
    return Ok();
  }

  Result<std::string> Receive(std::chrono::milliseconds timeout) override {
    // Waiting in poll bounds the time that recv could otherwise block without end; a timeout is
    // reported as ETIMEDOUT.
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (rc == 0) return Fail("i/o timeout", ETIMEDOUT);
    if (rc < 0) return Fail(ErrnoError("poll", errno));
    // Larger than any IPv4 UDP payload (65507 bytes), so a datagram is not cut short. An empty
    // datagram gives an empty string, not an error.
    std::string buffer(65536, '\0');
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return Fail(ErrnoError("recv", errno));
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

  // Gives the port the system chose after a Bind to port 0 or a first send; before either it is 0.
  std::uint16_t LocalPort() const override {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<UdpSocket>> UdpSocket::Open() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrnoError("socket", errno));
  return std::unique_ptr<UdpSocket>(new PosixUdp(fd));
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::Bind(std::string_view address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(ErrnoError("socket", errno));
  // Owned from here on, so each early return below closes the descriptor.
  auto sock = std::unique_ptr<UdpSocket>(new PosixUdp(fd));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // Accepts a dotted IPv4 address only; a host name is refused, as nothing is looked up here.
  if (::inet_pton(AF_INET, std::string(address).c_str(), &a.sin_addr) != 1) return Fail("invalid address", EINVAL);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail(ErrnoError("bind", errno));
  return sock;
}

}  // namespace wd::platform
