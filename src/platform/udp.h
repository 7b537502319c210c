// UDP datagrams: what the trace recorder sends to its daemon, and a receiver for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wd::platform {

class UdpSocket {
 public:
  /// An unbound socket for sending.
  static Result<std::unique_ptr<UdpSocket>> Open();
  /// A socket bound to the IPv4 address and port (0: any free port) for receiving.
  static Result<std::unique_ptr<UdpSocket>> Bind(std::string_view address, std::uint16_t port);

  virtual ~UdpSocket() = default;
  /// Sends one datagram to an IPv4 address or host name and port.
  virtual Status SendTo(std::string_view host, std::uint16_t port, std::string_view data) = 0;
  /// Receives one datagram, waiting at most `timeout` (an error with code 10060/ETIMEDOUT then).
  virtual Result<std::string> Receive(std::chrono::milliseconds timeout) = 0;
  virtual std::uint16_t LocalPort() const = 0;
};

}  // namespace wd::platform
