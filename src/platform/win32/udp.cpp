// UDP sockets on Windows (Winsock).
#include "platform/udp.h"

// win32.h first: it sets the Windows version and leaves the old winsock.h out.
#include "platform/win32/win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/win32/strings.h"

namespace wd::platform {
namespace {

Error WsaError(const char* what) {
  // Read before the message is built, because the calls made for that could replace the thread's
  // last error.
  const int code = ::WSAGetLastError();
  return Error(std::string(what) + ": " + win32::SystemMessage(static_cast<DWORD>(code)), code);
}

bool Startup() {
  // The statics keep the outcome of the single WSAStartup call; later callers, on any thread, get
  // the stored result without a new attempt.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

class WinsockUdp final : public UdpSocket {
 public:
  // Takes ownership of the handle, which the destructor closes. Copying is deleted because two
  // owners would close the same socket twice.
  explicit WinsockUdp(SOCKET s) : s_(s) {}
  ~WinsockUdp() override { ::closesocket(s_); }
  WinsockUdp(const WinsockUdp&) = delete;
  WinsockUdp& operator=(const WinsockUdp&) = delete;

  Status SendTo(std::string_view host, std::uint16_t port, std::string_view data) override {
    addrinfo hints{};
    // Restricts the lookup to IPv4, matching the AF_INET socket that NewSocket creates.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &res) != 0) {
      return Fail(WsaError("getaddrinfo"));
    }
    // Uses the first address of the list and does not try the others.
    int n = ::sendto(s_, data.data(), static_cast<int>(data.size()), 0, res->ai_addr, static_cast<int>(res->ai_addrlen));
    ::freeaddrinfo(res);
    if (n == SOCKET_ERROR) return Fail(WsaError("sendto"));
    return Ok();
  }

  Result<std::string> Receive(std::chrono::milliseconds timeout) override {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_, &set);
    // Splits the timeout into seconds and microseconds: 1500 ms gives 1 and 500000.
    timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000 * 1000)};
    // Winsock ignores the first argument, so 0 will do.
    int rc = ::select(0, &set, nullptr, nullptr, &tv);
    if (rc == 0) return Fail("i/o timeout", WSAETIMEDOUT);
    if (rc == SOCKET_ERROR) return Fail(WsaError("select"));
    // Larger than any UDP payload over IPv4 (65507 bytes), so a datagram is not cut off.
    std::string buffer(65536, '\0');
    int n = ::recv(s_, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (n == SOCKET_ERROR) return Fail(WsaError("recv"));
    // An empty datagram is a success with an empty string, not an end of stream.
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

  std::uint16_t LocalPort() const override {
    sockaddr_in a{};
    int len = sizeof a;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    // The port arrives in network byte order.
    return ntohs(a.sin_port);
  }

 private:
  SOCKET s_;
};

Result<SOCKET> NewSocket() {
  if (!Startup()) return Fail(WsaError("WSAStartup"));
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Fail(WsaError("socket"));
  return s;
}

}  // namespace

Result<std::unique_ptr<UdpSocket>> UdpSocket::Open() {
  auto s = NewSocket();
  if (!s) return Fail(s.error());
  return std::unique_ptr<UdpSocket>(new WinsockUdp(*s));
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::Bind(std::string_view address, std::uint16_t port) {
  auto s = NewSocket();
  if (!s) return Fail(s.error());
  // Wrapped before the steps that can fail, so the early returns below close the socket.
  auto sock = std::unique_ptr<UdpSocket>(new WinsockUdp(*s));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // Accepts only a dotted IPv4 address, not a host name. Malformed text sets no Winsock error,
  // hence the fixed code.
  if (::inet_pton(AF_INET, std::string(address).c_str(), &a.sin_addr) != 1) return Fail("invalid address", WSAEINVAL);
  if (::bind(*s, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR) return Fail(WsaError("bind"));
  return sock;
}

}  // namespace wd::platform
