// Identity facility: who runs the process and on which machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::platform {

inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";

struct CurrentUser {
  std::string sid;       ///< the token user's SID in string form ("S-1-5-18")
  std::string username;  ///< "DOMAIN\\name" as the SID resolves; empty when it does not
};

class Identity {
 public:
  virtual ~Identity() = default;
  /// The user of the process token.
  virtual Result<CurrentUser> User() = 0;
  /// The DNS host name of the machine (as the physical DNS host name query gives it).
  virtual Result<std::string> HostName() = 0;
  /// Hardware addresses of the network interfaces in the system's order, each as lower-case hex
  /// byte pairs separated by colons; interfaces without one are skipped.
  virtual Result<std::vector<std::string>> MacAddresses() = 0;
  /// The binary SID of an account name on the local machine (1332 when it does not resolve).
  virtual Result<std::vector<std::uint8_t>> LookupAccountSid(std::string_view accountName) = 0;
};

}  // namespace wd::platform
