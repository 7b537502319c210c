// One HTTP exchange through WinHTTP, with transport failures worded as the layer above expects.
#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/new_file.h"
#include "platform/win32/backends_http.h"
#include "platform/win32/strings.h"

namespace wd::platform {
namespace {

using win32::Narrow;
using win32::UniqueGlobalString;
using win32::UniqueInternetHandle;
using win32::Widen;
using SteadyClock = std::chrono::steady_clock;

constexpr wchar_t kUserAgent[] = L"Korvalis-Watchdog/1.0";
constexpr DWORD kReadChunk = 64 * 1024;
// A self-signed or otherwise unchecked certificate is accepted when validation is off.
constexpr DWORD kIgnoreCertificateErrors = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                           SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                                           SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;

// ---- Transport failures -------------------------------------------------------------------------

// Certificate verdicts in the wording of Go's x509 package.
constexpr char kUnknownAuthority[] = "certificate signed by unknown authority";
constexpr char kWrongName[] = "certificate is not valid for the requested name";
constexpr char kExpired[] = "certificate has expired or is not yet valid";
constexpr char kRevoked[] = "certificate has been revoked";
constexpr char kWrongUsage[] = "certificate specifies an incompatible key usage";
constexpr char kInvalid[] = "certificate is invalid";
constexpr char kRevocationFailed[] = "certificate revocation check failed";

// What a failure code means to the caller; the text is derived from this and the exchange.
enum class Failure {
  kOther,
  kRefused,
  kNoSuchHost,
  kTimeout,
  kReset,
  kAborted,
  kCertificate,    // the certificate itself was judged bad; `x509` says why
  kSecureChannel,  // the TLS handshake failed, reason unknown
};

struct CodeInfo {
  DWORD code;
  Failure failure;
  const char* name;  // FormatMessage has no text for WinHTTP codes (none at all under Wine)
  const char* x509;  // for kCertificate: the verification failure in x509 wording
};

// Every code the backend names. WinHTTP codes and the Winsock codes that Wine's WinHTTP passes
// through unchanged (10060 for a receive time-out where Windows gives 12002).
constexpr CodeInfo kCodes[] = {
    {12001, Failure::kOther, "out of handles", nullptr},
    {12002, Failure::kTimeout, "the operation timed out", nullptr},
    {12004, Failure::kOther, "internal error", nullptr},
    {12005, Failure::kOther, "the URL is invalid", nullptr},
    {12006, Failure::kOther, "the URL scheme is not recognized", nullptr},
    {12007, Failure::kNoSuchHost, "the server name could not be resolved", nullptr},
    {12009, Failure::kOther, "invalid option", nullptr},
    {12011, Failure::kOther, "the option cannot be set", nullptr},
    {12012, Failure::kOther, "WinHTTP is shutting down", nullptr},
    {12015, Failure::kOther, "login failure", nullptr},
    {12017, Failure::kOther, "the operation was cancelled", nullptr},
    {12018, Failure::kOther, "incorrect handle type", nullptr},
    {12019, Failure::kOther, "incorrect handle state", nullptr},
    {12029, Failure::kRefused, "cannot connect", nullptr},
    {12030, Failure::kReset, "the connection was reset or closed", nullptr},
    {12032, Failure::kOther, "the request must be resent", nullptr},
    {12037, Failure::kCertificate, "certificate date invalid", kExpired},
    {12038, Failure::kCertificate, "certificate name invalid", kWrongName},
    {12044, Failure::kOther, "the server asks for a client certificate", nullptr},
    {12045, Failure::kCertificate, "certificate authority invalid", kUnknownAuthority},
    {12057, Failure::kCertificate, "certificate revocation check failed", kRevocationFailed},
    {12100, Failure::kOther, "cannot call before open", nullptr},
    {12101, Failure::kOther, "cannot call before send", nullptr},
    {12102, Failure::kOther, "cannot call after send", nullptr},
    {12103, Failure::kOther, "cannot call after open", nullptr},
    {12150, Failure::kOther, "header not found", nullptr},
    {12152, Failure::kOther, "invalid server response", nullptr},
    {12153, Failure::kOther, "invalid header", nullptr},
    {12154, Failure::kOther, "invalid query request", nullptr},
    {12155, Failure::kOther, "header already exists", nullptr},
    {12156, Failure::kOther, "redirect failed", nullptr},
    {12157, Failure::kSecureChannel, "secure channel error", nullptr},
    {12166, Failure::kOther, "bad proxy auto-configuration script", nullptr},
    {12167, Failure::kOther, "unable to download the proxy auto-configuration script", nullptr},
    {12169, Failure::kCertificate, "invalid certificate", kInvalid},
    {12170, Failure::kCertificate, "certificate revoked", kRevoked},
    {12172, Failure::kOther, "not initialized", nullptr},
    {12175, Failure::kSecureChannel, "secure failure", nullptr},
    {12176, Failure::kOther, "unhandled proxy script type", nullptr},
    {12177, Failure::kOther, "proxy script execution error", nullptr},
    {12178, Failure::kOther, "auto-proxy service error", nullptr},
    {12179, Failure::kCertificate, "certificate wrong usage", kWrongUsage},
    {12180, Failure::kOther, "proxy auto-detection failed", nullptr},
    {12181, Failure::kOther, "header count exceeded", nullptr},
    {12182, Failure::kOther, "header size overflow", nullptr},
    {12183, Failure::kOther, "chunked encoding header size overflow", nullptr},
    {12184, Failure::kOther, "response drain overflow", nullptr},
    {12185, Failure::kOther, "client certificate has no private key", nullptr},
    {12186, Failure::kOther, "no access to the client certificate's private key", nullptr},
    {12187, Failure::kOther, "the proxy asks for a client certificate", nullptr},
    {12188, Failure::kSecureChannel, "secure failure with the proxy", nullptr},
    {12190, Failure::kOther, "HTTP protocol mismatch", nullptr},
    {ERROR_TIMEOUT, Failure::kTimeout, "the operation timed out", nullptr},
    {WSAECONNABORTED, Failure::kAborted, "connection aborted", nullptr},
    {WSAECONNRESET, Failure::kReset, "connection reset", nullptr},
    {WSAETIMEDOUT, Failure::kTimeout, "connection timed out", nullptr},
    {WSAECONNREFUSED, Failure::kRefused, "connection refused", nullptr},
    {WSAHOST_NOT_FOUND, Failure::kNoSuchHost, "host not found", nullptr},
};

const CodeInfo* FindCode(DWORD code) {
  for (const auto& info : kCodes) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

// Certificate problems reported through WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, most telling first.
struct CertificateFlag {
  DWORD flag;
  const char* x509;
};
constexpr CertificateFlag kCertificateFlags[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, kUnknownAuthority},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, kWrongName},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, kExpired},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, kRevoked},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, kWrongUsage},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, kInvalid},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, kRevocationFailed},
};

// Where the exchange was when it failed.
enum class Phase { kSend, kHeaders, kBody };

// What one exchange learned along the way; the status callback fills part of it.
struct Exchange {
  std::string dialAddr;  // "host:port" of the first hop (the proxy when there is one)
  std::string dialHost;  // host of the first hop
  bool viaProxy = false;
  bool https = false;
  bool overallTimeout = false;
  Phase phase = Phase::kSend;
  bool connected = false;  // TCP connection to the first hop made
  // WINHTTP_CALLBACK_STATUS_FLAG_* of a failed handshake; Windows only, Wine never reports them.
  DWORD secureFailure = 0;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) exchange->connected = true;
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr && infoLength >= sizeof(DWORD)) {
    exchange->secureFailure |= *static_cast<const DWORD*>(info);
  }
}

// The text of a transport failure, in the words of Go's network stack on Windows, so the layer
// above recognises an unreachable peer ("timeout", " connection refused", " no such host", ...).
std::string FailureText(DWORD code, const Exchange& x) {
  const CodeInfo* info = FindCode(code);
  const Failure failure = info != nullptr ? info->failure : Failure::kOther;
  const std::string proxyPrefix = x.viaProxy && x.phase == Phase::kSend ? "proxyconnect tcp: " : "";
  switch (failure) {
    case Failure::kRefused:
      return proxyPrefix + "dial tcp " + x.dialAddr +
             ": connectex: No connection could be made because the target machine actively refused it.";
    case Failure::kNoSuchHost:
      return proxyPrefix + "dial tcp: lookup " + x.dialHost + ": no such host";
    case Failure::kTimeout:
      if (x.phase == Phase::kSend && !x.connected) return proxyPrefix + "dial tcp " + x.dialAddr + ": i/o timeout";
      if (x.phase == Phase::kSend && x.https) return "net/http: TLS handshake timeout";
      if (x.phase == Phase::kBody) {
        return x.overallTimeout ? "net/http: request canceled (Client.Timeout exceeded while reading body)"
                                : "read tcp " + x.dialAddr + ": i/o timeout";
      }
      return x.overallTimeout ? "net/http: request canceled (Client.Timeout exceeded while awaiting headers)"
                              : "read tcp " + x.dialAddr + ": i/o timeout";
    case Failure::kReset:
      return "read tcp " + x.dialAddr + ": wsarecv: An existing connection was forcibly closed by the remote host.";
    case Failure::kAborted:
      return "read tcp " + x.dialAddr +
             ": wsarecv: An established connection was aborted by the software in your host machine.";
    case Failure::kCertificate:
      return std::string("tls: failed to verify certificate: x509: ") + info->x509;
    case Failure::kSecureChannel:
      for (const auto& flag : kCertificateFlags) {
        if ((x.secureFailure & flag.flag) != 0)
          return std::string("tls: failed to verify certificate: x509: ") + flag.x509;
      }
      return "tls: secure channel failure (winhttp " + std::to_string(code) + ")";
    case Failure::kOther:
      break;
  }
  if (info != nullptr) return "winhttp error " + std::to_string(code) + ": " + info->name;
  return "winhttp error " + std::to_string(code) + ": " + win32::SystemMessage(code);
}

Error TransportError(DWORD code, const Exchange& x) {
  return Error(FailureText(code, x), static_cast<std::int64_t>(code));
}

// ---- Small helpers ------------------------------------------------------------------------------

// The overall time limit of one exchange; no limit when the given duration is zero.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds total) : set_(total.count() > 0), end_(SteadyClock::now() + total) {}
  bool IsSet() const { return set_; }
  bool Passed() const { return set_ && SteadyClock::now() >= end_; }
  /// Milliseconds left, at least 1; 0 when there is no limit (WinHTTP's "infinite").
  int LeftMs() const {
    if (!set_) return 0;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
  }

 private:
  bool set_;
  SteadyClock::time_point end_;
};

// The smaller of two WinHTTP time-outs where 0 means "none".
int MinTimeout(int a, int b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

int ToMs(std::chrono::milliseconds d) { return static_cast<int>(std::clamp<long long>(d.count(), 0, INT_MAX)); }

// Percent-encodes what may not appear raw in a request target (controls, blanks, non-ASCII and a
// few delimiters), leaving existing escapes alone, so the target goes out as the caller wrote it
// and WinHTTP's own escaping is switched off.
std::string EscapeTarget(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (char c : target) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The proxy to use for a URL of this scheme from a Windows proxy list ("host:port",
// "http=host:port;https=host:port", entries may carry "scheme://"); empty when none applies.
// Picking the entry here keeps the named-proxy string plain, which every WinHTTP understands
// (Wine's fails on the "scheme=" form with 12007).
std::wstring PickProxy(std::wstring_view list, bool https) {
  std::wstring fallback;
  std::size_t i = 0;
  while (i < list.size()) {
    std::size_t end = list.find_first_of(L"; \t", i);
    if (end == std::wstring_view::npos) end = list.size();
    std::wstring_view entry = list.substr(i, end - i);
    i = end + 1;
    if (entry.empty()) continue;
    std::wstring_view scheme;
    if (auto eq = entry.find(L'='); eq != std::wstring_view::npos) {
      scheme = entry.substr(0, eq);
      entry = entry.substr(eq + 1);
    }
    if (auto sep = entry.find(L"://"); sep != std::wstring_view::npos) entry = entry.substr(sep + 3);
    while (!entry.empty() && entry.back() == L'/') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (scheme.empty()) {
      if (fallback.empty()) fallback = entry;
    } else if (scheme == (https ? L"https" : L"http")) {
      return std::wstring(entry);
    }
  }
  return fallback;
}

// "host:port" and "host" of a first hop, as the failure texts name it.
void SetDialTarget(Exchange& x, const std::string& host, INTERNET_PORT port) {
  x.dialHost = host;
  std::string bracketed = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  x.dialAddr = bracketed + ":" + std::to_string(port);
}

void SetDialTargetFromProxy(Exchange& x, const std::wstring& server) {
  std::string s = Narrow(server);
  auto colon = s.rfind(':');
  if (colon == std::string::npos || s.find(']', colon) != std::string::npos) {
    x.dialHost = s;
    x.dialAddr = s + ":80";
  } else {
    x.dialHost = s.substr(0, colon);
    x.dialAddr = s;
  }
  if (x.dialHost.size() >= 2 && x.dialHost.front() == '[') x.dialHost = x.dialHost.substr(1, x.dialHost.size() - 2);
}

// Size-then-fill read of one response header as text; nullopt when the response has none.
std::optional<std::wstring> QueryHeaderText(HINTERNET request, DWORD level) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The header lines of a raw CRLF header block (status line first, blank line last), in order;
// folded continuation lines are joined to the header they continue.
std::vector<HttpHeader> ParseRawHeaders(std::string_view raw) {
  std::vector<HttpHeader> headers;
  bool first = true;
  while (!raw.empty()) {
    auto end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view{} : raw.substr(end + 2);
    if (first) {
      first = false;
      continue;
    }
    if (line.empty()) break;
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().value += " ";
      headers.back().value += trim(line);
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return headers;
}

// The body length the answer promises, when it promises one (no chunked coding, a status and
// method that carry a body).
std::optional<unsigned long long> PromisedLength(const HttpResponse& response, std::string_view method) {
  if (method == "HEAD" || response.status / 100 == 1 || response.status == 204 || response.status == 304) return 0;
  if (response.Header("Transfer-Encoding")) return std::nullopt;
  auto length = response.Header("Content-Length");
  unsigned long long value = 0;
  if (!length) return std::nullopt;
  const char* end = length->data() + length->size();
  auto [ptr, ec] = std::from_chars(length->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// ---- The transport ------------------------------------------------------------------------------

// The first hop of a request: a named proxy (with its bypass list) or none.
struct Route {
  std::wstring server;  // empty = direct
  std::wstring bypass;
};

class WinHttpTransport final : public Http {
 public:
  Result<HttpResponse> RoundTrip(const HttpRequest& request, const HttpOptions& options) override;

 private:
  Result<HINTERNET> SessionFor(const Route& route, bool validateCertificate);
  Route RouteFor(const HttpProxy& proxy, const std::wstring& url, bool https);
  Route SystemRoute(const std::wstring& url, bool https);

  std::mutex mutex_;
  std::map<std::wstring, UniqueInternetHandle> sessions_;  // by route and certificate setting
};

Result<HINTERNET> WinHttpTransport::SessionFor(const Route& route, bool validateCertificate) {
  std::wstring key = route.server + L'\n' + route.bypass + L'\n' + (validateCertificate ? L'1' : L'0');
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(key); it != sessions_.end()) return it->second.get();
  UniqueInternetHandle session(
      route.server.empty()
          ? ::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
          : ::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, route.server.c_str(),
                          route.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : route.bypass.c_str(), 0));
  if (!session) {
    DWORD code = ::GetLastError();
    return Fail("winhttp open: " + FailureText(code, Exchange{}), static_cast<std::int64_t>(code));
  }
  HINTERNET handle = session.get();
  sessions_.emplace(std::move(key), std::move(session));
  return handle;
}

Route WinHttpTransport::RouteFor(const HttpProxy& proxy, const std::wstring& url, bool https) {
  switch (proxy.mode) {
    case ProxyMode::kDirect:
      return {};
    case ProxyMode::kNamed:
      return {PickProxy(Widen(proxy.server), https), Widen(proxy.bypass)};
    case ProxyMode::kSystem:
      return SystemRoute(url, https);
  }
  return {};
}

// The Windows Internet settings of the current user: with auto-detection or a configuration
// script, the proxy WinHTTP finds for this URL; when that finds nothing usable (or the settings
// have neither), the fixed proxy and bypass list of the settings; with none of these, or when the
// settings cannot be read, direct.
Route WinHttpTransport::SystemRoute(const std::wstring& url, bool https) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  UniqueGlobalString autoConfigUrl(ie.lpszAutoConfigUrl);
  UniqueGlobalString fixedProxy(ie.lpszProxy);
  UniqueGlobalString fixedBypass(ie.lpszProxyBypass);
  if (ie.fAutoDetect || autoConfigUrl) {
    auto lookup = SessionFor(Route{}, true);
    if (lookup) {
      WINHTTP_AUTOPROXY_OPTIONS auto_{};
      if (ie.fAutoDetect) {
        auto_.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        auto_.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (autoConfigUrl) {
        auto_.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        auto_.lpszAutoConfigUrl = autoConfigUrl.get();
      }
      // Never the machine account's credentials to whoever answers the proxy lookup.
      auto_.fAutoLogonIfChallenged = FALSE;
      WINHTTP_PROXY_INFO found{};
      if (::WinHttpGetProxyForUrl(*lookup, url.c_str(), &auto_, &found)) {
        UniqueGlobalString foundProxy(found.lpszProxy);
        UniqueGlobalString foundBypass(found.lpszProxyBypass);
        if (found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && foundProxy) {
          return {PickProxy(foundProxy.get(), https), foundBypass ? foundBypass.get() : L""};
        }
        return {};
      }
    }
  }
  if (fixedProxy) return {PickProxy(fixedProxy.get(), https), fixedBypass ? fixedBypass.get() : L""};
  return {};
}

// One request's exchange in its phases: the target from the URL, the request handle on its
// connection, the send (with the one answer to a proxy challenge), and the body.
class Call {
 public:
  Call(const HttpRequest& request, const HttpOptions& options)
      : request_(request), options_(options), deadline_(options.timeout) {
    x_.overallTimeout = deadline_.IsSet();
  }
  Call(const Call&) = delete;  // the status callback holds the address of its exchange
  Call& operator=(const Call&) = delete;

  /// The URL's parts as WinHTTP takes them: only http and https, as the layer above sends them.
  Status ParseTarget();
  const std::wstring& Url() const { return url_; }
  bool Https() const { return x_.https; }
  /// The first hop: the proxy of the route, or the target's own host.
  void UseRoute(const Route& route);
  /// The request on a new connection of the session, with its options, credentials and headers.
  Status Open(HINTERNET session);
  /// Sends and waits for the answer's status; the answer's status line and headers.
  Result<HttpResponse> Send();
  /// The body, into memory (up to the request's limit) or straight into the options' file.
  Result<HttpResponse> ReceiveBody(HttpResponse response);

 private:
  std::unexpected<Error> TransportFailure(DWORD code) const { return std::unexpected<Error>(TransportError(code, x_)); }
  // Time-outs are set before each step from what is left of the overall limit.
  void SetTimeouts(int sendReceive);

  const HttpRequest& request_;
  const HttpOptions& options_;
  const Deadline deadline_;
  Exchange x_;  // before the handles: the request's status callback writes to it until its handle is closed
  std::wstring url_;
  std::wstring host_;
  INTERNET_PORT port_ = 0;
  std::wstring target_;  // path and query, escaped, without the fragment
  bool proxyCredentials_ = false;
  std::wstring proxyUser_;
  std::wstring proxyPassword_;
  UniqueInternetHandle connection_;
  UniqueInternetHandle handle_;
};

Status Call::ParseTarget() {
  const auto schemeEnd = request_.url.find("://");
  const std::string scheme = schemeEnd == std::string::npos ? "" : request_.url.substr(0, schemeEnd);
  if (!EqualFoldASCII(scheme, "http") && !EqualFoldASCII(scheme, "https")) {
    return Fail("unsupported protocol scheme \"" + scheme + "\"", ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  url_ = Widen(request_.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url_.c_str(), static_cast<DWORD>(url_.size()), 0, &parts) || parts.dwHostNameLength == 0) {
    DWORD code = ::GetLastError();
    if (code == 0) code = ERROR_WINHTTP_INVALID_URL;
    return Fail("parse \"" + request_.url + "\": " + FailureText(code, x_), static_cast<std::int64_t>(code));
  }
  host_.assign(parts.lpszHostName, parts.dwHostNameLength);
  port_ = parts.nPort;
  x_.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  target = target.substr(0, target.find(L'#'));  // a fragment never goes on the wire
  if (target.empty() || target.front() != L'/') target.insert(target.begin(), L'/');
  target_ = Widen(EscapeTarget(Narrow(target)));
  return Ok();
}

void Call::UseRoute(const Route& route) {
  x_.viaProxy = !route.server.empty();
  if (x_.viaProxy) {
    SetDialTargetFromProxy(x_, route.server);
  } else {
    SetDialTarget(x_, Narrow(host_), port_);
  }
}

Status Call::Open(HINTERNET session) {
  connection_.reset(::WinHttpConnect(session, host_.c_str(), port_, 0));
  if (!connection_) return TransportFailure(::GetLastError());
  handle_.reset(::WinHttpOpenRequest(
      connection_.get(), Widen(request_.method).c_str(), target_.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      (x_.https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (!handle_) return TransportFailure(::GetLastError());
  HINTERNET req = handle_.get();

  // Redirects come back to Http::Send; cookies are not kept between exchanges.
  DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  // A TLS connection whose certificate went unchecked is not kept for reuse: Windows pools
  // connections per session (and sessions here are per certificate setting), but Wine pools them
  // process-wide, and would hand it to a later request that wants the certificate checked.
  if (x_.https && !options_.validateCertificate) disable |= WINHTTP_DISABLE_KEEP_ALIVE;
  if (!::WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable))) {
    return TransportFailure(::GetLastError());
  }
  if (x_.https && !options_.validateCertificate) {
    DWORD flags = kIgnoreCertificateErrors;
    if (!::WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
      return TransportFailure(::GetLastError());
    }
  }
  proxyCredentials_ = x_.viaProxy && options_.proxy.sendCredentials;
  proxyUser_ = Widen(options_.proxy.username);
  proxyPassword_ = Widen(options_.proxy.password);
  if (proxyCredentials_) {
    // Basic credentials for the proxy before the first send: WinHTTP offers them up front where
    // it pre-authenticates, else answers the proxy's challenge with them (Wine does the latter).
    // A challenge that still comes back unanswered is answered once in Send.
    ::WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, proxyUser_.c_str(),
                            proxyPassword_.c_str(), nullptr);
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&x_);
  if (!::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
    return TransportFailure(::GetLastError());
  }
  ::WinHttpSetStatusCallback(req, &OnStatus,
                             WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

  // Headers as given, repeated names included (a User-Agent given here is the one sent);
  // Content-Length follows from the body.
  for (const auto& h : request_.headers) {
    if (EqualFoldASCII(h.name, "Content-Length")) continue;
    std::wstring line = Widen(h.name + ": " + h.value);
    if (!::WinHttpAddRequestHeaders(req, line.c_str(), static_cast<DWORD>(line.size()), WINHTTP_ADDREQ_FLAG_ADD)) {
      return TransportFailure(::GetLastError());
    }
  }
  if (request_.body.size() > MAXDWORD) return Fail("request body too large", ERROR_INVALID_PARAMETER);
  return Ok();
}

void Call::SetTimeouts(int sendReceive) {
  const int left = deadline_.LeftMs();
  int connect = MinTimeout(ToMs(options_.connectTimeout), left);
  if (connect == 0) connect = 60000;  // WinHTTP's own default
  ::WinHttpSetTimeouts(handle_.get(), left, connect, sendReceive, sendReceive);
  // Wine honours only this one for the wait for the response (its receive time-out is ignored).
  DWORD response = sendReceive == 0 ? INFINITE : static_cast<DWORD>(sendReceive);
  ::WinHttpSetOption(handle_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof(response));
}

Result<HttpResponse> Call::Send() {
  HINTERNET req = handle_.get();
  const auto bodyLength = static_cast<DWORD>(request_.body.size());
  HttpResponse response;
  bool answeredProxyChallenge = false;
  for (;;) {
    x_.phase = Phase::kSend;
    if (deadline_.Passed()) return TransportFailure(ERROR_WINHTTP_TIMEOUT);
    // The TLS handshake runs inside WinHttpSendRequest, bounded by the send and receive time-outs
    // of this step, so those carry the handshake limit; WinHTTP has no time-out of its own for it.
    SetTimeouts(x_.https ? MinTimeout(deadline_.LeftMs(), ToMs(options_.tlsHandshakeTimeout)) : deadline_.LeftMs());
    if (!::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              bodyLength == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(request_.body.data()),
                              bodyLength, bodyLength, 0)) {
      return TransportFailure(::GetLastError());
    }
    x_.phase = Phase::kHeaders;
    if (deadline_.Passed()) return TransportFailure(ERROR_WINHTTP_TIMEOUT);
    SetTimeouts(deadline_.LeftMs());
    if (!::WinHttpReceiveResponse(req, nullptr)) return TransportFailure(::GetLastError());

    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return TransportFailure(::GetLastError());
    }
    // A proxy challenge for a request that went out without credentials: answer it once with the
    // configured ones. One that carried them was refused and comes back as the response.
    if (status == HTTP_STATUS_PROXY_AUTH_REQ && proxyCredentials_ && !answeredProxyChallenge &&
        !QueryHeaderText(req, WINHTTP_QUERY_PROXY_AUTHORIZATION | WINHTTP_QUERY_FLAG_REQUEST_HEADERS)) {
      DWORD supported = 0, firstScheme = 0, authTarget = 0;
      if (::WinHttpQueryAuthSchemes(req, &supported, &firstScheme, &authTarget) &&
          (supported & WINHTTP_AUTH_SCHEME_BASIC) != 0 &&
          ::WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, proxyUser_.c_str(),
                                  proxyPassword_.c_str(), nullptr)) {
        answeredProxyChallenge = true;
        continue;
      }
    }
    response.status = static_cast<int>(status);
    break;
  }
  if (auto reason = QueryHeaderText(req, WINHTTP_QUERY_STATUS_TEXT)) response.reason = Narrow(*reason);
  if (auto raw = QueryHeaderText(req, WINHTTP_QUERY_RAW_HEADERS_CRLF)) response.headers = ParseRawHeaders(Narrow(*raw));
  return response;
}

Result<HttpResponse> Call::ReceiveBody(HttpResponse response) {
  HINTERNET req = handle_.get();
  // A body meant for a file: only a 200 answer's, never more than the limit, and into a file made
  // new once the answer is known to be wanted; on a later failure the file keeps what arrived.
  std::optional<NewFile> file;
  const auto promised = PromisedLength(response, request_.method);
  const std::uint64_t limit = options_.bodyFileLimit;
  if (!options_.bodyFile.empty()) {
    if (response.status != 200) {
      response.url = request_.url;
      return response;  // unread; closing the request ends the connection
    }
    if (limit != 0 && promised && *promised > limit) return Fail(BodyTooLarge(limit));
    auto made = NewFile::Create(NativePath(options_.bodyFile));
    if (!made) return Fail(made.error());
    file = std::move(*made);
  }
  x_.phase = Phase::kBody;
  unsigned long long received = 0;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    if (deadline_.Passed()) return TransportFailure(ERROR_WINHTTP_TIMEOUT);
    SetTimeouts(deadline_.LeftMs());
    // Only what has arrived is read, so each wait is for the next piece and the overall limit is
    // checked between pieces (a read of a larger size waits, under Wine, until it is filled).
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(req, &available)) return TransportFailure(::GetLastError());
    if (available == 0) break;
    DWORD got = 0;
    if (!::WinHttpReadData(req, buffer.data(), std::min(available, kReadChunk), &got)) {
      return TransportFailure(::GetLastError());
    }
    if (got == 0) break;
    received += got;
    if (!file) {
      const std::size_t room = request_.bodyLimit == 0 ? got : request_.bodyLimit - response.body.size();
      response.body.append(buffer.data(), std::min<std::size_t>(got, room));
      if (request_.bodyLimit != 0 && response.body.size() >= request_.bodyLimit) {
        // The rest is dropped unread; closing the request ends the connection.
        response.url = request_.url;
        return response;
      }
      continue;
    }
    if (limit != 0 && received > limit) return Fail(BodyTooLarge(limit));  // cut off
    if (Status put = file->Write(std::as_bytes(std::span(buffer.data(), got))); !put) return Fail(put.error());
  }
  // WinHTTP hands over a body cut short by a closed connection as if it were complete.
  if (promised && received < *promised) return Fail("unexpected EOF", ERROR_WINHTTP_CONNECTION_ERROR);
  if (file) {
    if (Status closed = file->Close(); !closed) return Fail(closed.error());
  }
  response.url = request_.url;
  return response;
}

Result<HttpResponse> WinHttpTransport::RoundTrip(const HttpRequest& request, const HttpOptions& options) {
  Call call(request, options);
  if (auto parsed = call.ParseTarget(); !parsed) return std::unexpected(parsed.error());
  // The first hop and the session that serves it.
  const Route route = RouteFor(options.proxy, call.Url(), call.Https());
  call.UseRoute(route);
  auto session = SessionFor(route, options.validateCertificate);
  if (!session) return std::unexpected(session.error());
  if (auto opened = call.Open(*session); !opened) return std::unexpected(opened.error());
  auto response = call.Send();
  if (!response) return response;
  return call.ReceiveBody(std::move(*response));
}

}  // namespace

Http& Win32Http() {
  static WinHttpTransport http;
  return http;
}

}  // namespace wd::platform
