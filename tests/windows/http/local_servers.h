// The local test servers that servers.py runs for the HTTP tests, as a test program finds them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "base/paths.h"

namespace wd::platform {

// A host name under the reserved .invalid domain whose first label is longer than DNS allows: the
// resolver rejects it before building a query, so the lookup fails here and nothing is sent out
// (a plain "x.invalid" would still be asked of the configured name server).
inline constexpr char kUnresolvable[] = "never-resolved-because-this-label-is-longer-than-dns-allows-it-to-be.invalid";
// The test proxy stands in 127.0.0.1 for names under .invalid; only a request that went through
// the proxy can reach this origin.
inline constexpr char kBehindProxy[] = "origin-reached-only-through-the-test-proxy-since-this-label-is-too-long.invalid";
inline constexpr char kProxyCredentials[] = "Basic dTo=";  // user "u", empty password

struct LocalServers {
  int http = 0;
  int https = 0;
  int proxy = 0;       // wants credentials
  int openProxy = 0;   // the same without the check
  int closed = 0;      // nothing listens there
  int unanswered = 0;  // listens with a full queue: connection attempts get no answer
};

// The ports servers.py wrote. CTest passes the file's Linux path in the environment (Wine hands
// Linux variables through); Wine's Z: drive is the Linux root.
inline std::optional<LocalServers> ReadServers(std::string& why) {
  const char* state = std::getenv("WD_HTTP_TEST_SERVERS");
  if (state == nullptr || *state == '\0') {
    why = "WD_HTTP_TEST_SERVERS is not set; run these tests through ctest";
    return std::nullopt;
  }
  std::string path = state;
  if (path.front() == '/') path = "Z:" + path;
  std::ifstream in(NativePath(path));
  std::map<std::string, int> values;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  LocalServers s{values["http_port"],       values["https_port"],  values["proxy_port"],
                 values["open_proxy_port"], values["closed_port"], values["unanswered_port"]};
  if (s.http == 0 || s.https == 0 || s.proxy == 0 || s.openProxy == 0 || s.closed == 0 || s.unanswered == 0) {
    why = "no server ports in " + path;
    return std::nullopt;
  }
  return s;
}

}  // namespace wd::platform
