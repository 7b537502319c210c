// Request URLs judged as the agent's own HTTP library parses them, so that a URL it would refuse
// is refused here with the same words instead of being sent.
#include "common/communication/http/client/url.h"

#include <optional>
#include <string_view>

#include "base/url.h"
#include "common/fmt/fmt.h"

namespace wd::client {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::optional<std::string> EscapeError(std::string_view s, std::size_t i, std::size_t length) {
  return fmt::Sprintf("invalid URL escape %q", std::string(s.substr(i, length)));
}

// Percent escapes must be complete; a host may only escape bytes from 0x80 up (and "%25"), and
// holds no character that would need escaping.
std::optional<std::string> CheckEscapes(std::string_view s, bool host) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return EscapeError(s, i, 3);
      if (host && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return EscapeError(s, i, 3);
      i += 2;
      continue;
    }
    if (!host || static_cast<unsigned char>(c) >= 0x80 || IsAlnum(c)) continue;
    if (std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(c) != std::string_view::npos) continue;
    return fmt::Sprintf("invalid character %q in host name", std::string(1, c));
  }
  return std::nullopt;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The host (and port) is judged before the user information, as the parser does.
std::optional<std::string> CheckAuthority(std::string_view authority) {
  const AuthorityParts parts = SplitAuthority(authority);
  if (parts.unclosedBracket) return std::string("missing ']' in host");
  if (!ValidOptionalPort(parts.colonPort)) return fmt::Sprintf("invalid port %q after host", std::string(parts.colonPort));
  if (auto problem = CheckEscapes(parts.host, true)) return problem;
  if (!parts.userinfo) return std::nullopt;
  for (char c : *parts.userinfo) {
    if (!IsAlnum(c) && std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) {
      return std::string("net/url: invalid userinfo");
    }
  }
  return std::nullopt;
}

}  // namespace

Status CheckRequestURL(const std::string& whole) {
  const URLParts parts = SplitURL(whole);
  // The fragment is judged apart; the other failures quote the URL without it.
  const std::string_view url = std::string_view(whole).substr(0, whole.find('#'));
  auto refuse = [&](const std::string& why) { return Error(fmt::Sprintf("parse %q: %s", std::string(url), why)); };
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Fail(refuse("net/url: invalid control character in URL"));
  }
  if (parts.emptyScheme) return Fail(refuse("missing protocol scheme"));
  std::optional<std::string> problem;
  if (parts.hasAuthority) problem = CheckAuthority(parts.authority);
  if (!parts.hasAuthority && !parts.path.starts_with('/')) {
    // With a scheme the rest is opaque and not looked into.
    if (parts.scheme.empty()) {
      const std::string_view segment = parts.path.substr(0, parts.path.find('/'));
      if (segment.find(':') != std::string_view::npos) {
        return Fail(refuse("first path segment in URL cannot contain colon"));
      }
      problem = CheckEscapes(parts.path, false);
    }
  } else if (!problem) {
    problem = CheckEscapes(parts.path, false);
  }
  if (problem) return Fail(refuse(*problem));
  if (parts.fragment) {
    if (auto bad = CheckEscapes(*parts.fragment, false)) return Fail(fmt::Sprintf("parse %q: %s", whole, *bad));
  }
  return Ok();
}

}  // namespace wd::client
