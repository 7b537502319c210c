// HTTP facility: one request and its response over the system's HTTP stack.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wd::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  ///< absolute http:// or https:// URL
  std::vector<HttpHeader> headers;
  std::string body;
  /// Bytes of the answer's body kept in HttpResponse::body; 0: all of it. The rest is not read
  /// (the connection is dropped), so a server cannot fill the memory with an answer that is only
  /// logged. A body streamed into HttpOptions::bodyFile is never limited.
  std::size_t bodyLimit = 0;
};

enum class ProxyMode {
  kDirect,  ///< no proxy
  kNamed,   ///< `server` ("host:port"), except for hosts in `bypass`
  kSystem,  ///< what the Windows Internet settings name for the URL (auto-detect, script or fixed)
};

struct HttpProxy {
  ProxyMode mode = ProxyMode::kDirect;
  std::string server;  ///< "host:port"
  std::string bypass;  ///< the system's bypass list syntax ("<local>;127.0.0.1")
  bool sendCredentials = false;  ///< offer basic proxy credentials (user name and password may be empty)
  std::string username;
  std::string password;
};

struct HttpOptions {
  std::chrono::milliseconds timeout{0};              ///< whole request, body included; 0 = none
  std::chrono::milliseconds connectTimeout{0};       ///< 0 = the system's default
  std::chrono::milliseconds tlsHandshakeTimeout{0};  ///< applied as far as the system allows
  bool validateCertificate = true;
  HttpProxy proxy;
  /// When set (a path text), the body of a 200 answer is streamed into this file and
  /// HttpResponse::body stays empty. The file is created new (see NewFile): whatever had its name
  /// is removed first, never followed. Any other status is returned with no file made and its body
  /// unread, so nothing is written before the status is known.
  std::string bodyFile;
  /// Bytes a body streamed into bodyFile may have; 0: no limit. A Content-Length above it fails
  /// before any byte is read, and a body that grows past it is cut off and fails (BodyTooLarge);
  /// the file keeps what arrived, for the caller to remove.
  std::uint64_t bodyFileLimit = 0;
};

/// The failure of a body larger than HttpOptions::bodyFileLimit.
Error BodyTooLarge(std::uint64_t limit);

struct HttpResponse {
  int status = 0;
  std::string reason;  ///< "OK", "Not Found", ...
  std::vector<HttpHeader> headers;  ///< in the order received
  std::string body;
  std::string url;     ///< the URL that answered (after redirects)

  /// First header of that name, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

/// Decides whether to follow a redirect: called with the next request and the number of requests
/// made so far; an error stops following and becomes the result.
using RedirectPolicy = std::function<std::optional<Error>(const HttpRequest& next, int requestsSoFar)>;

/// The policy of the program: follow up to 10 redirects, the eleventh fails with
/// "stopped after 10 redirects".
RedirectPolicy DefaultRedirectPolicy();

/// The default policy, and no step down from https to http: a redirect from an https URL (the
/// request's own, `firstURL`, or one it was redirected to) to an http URL fails before it is
/// followed. One policy serves one request: it remembers the scheme of the last hop.
RedirectPolicy NoDowngradePolicy(std::string_view firstURL);

/// Transport failures carry the system's code and a text that says what happened, in the words
/// of the Go network stack on Windows: "...actively refused it.", "...: no such host", "i/o timeout",
/// "...forcibly closed by the remote host.", TLS certificate failures.
class Http {
 public:
  virtual ~Http() = default;
  /// One exchange; a redirect status comes back as an ordinary response.
  virtual Result<HttpResponse> RoundTrip(const HttpRequest& request, const HttpOptions& options) = 0;

  /// Sends the request and follows redirects as browsers and Go do: 301, 302 and 303 continue with
  /// GET and no body (HEAD stays HEAD), 307 and 308 repeat the method and body.
  Result<HttpResponse> Send(const HttpRequest& request, const HttpOptions& options,
                            const RedirectPolicy& policy = DefaultRedirectPolicy());
};

}  // namespace wd::platform
