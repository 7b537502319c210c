#include "base/url.h"

namespace wd {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme's length, when the text starts with one and its ':'; 0 otherwise. A first character
// that may only follow letters (a digit, '+', '-', '.') means the text has no scheme at all.
std::size_t SchemeLength(std::string_view url, bool& emptyScheme) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (IsLetter(c)) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') emptyScheme = i == 0;
    return c == ':' ? i : 0;
  }
  return 0;
}

}  // namespace

URLParts SplitURL(std::string_view url) {
  URLParts parts;
  if (auto hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  std::string_view rest = url;
  if (std::size_t n = SchemeLength(url, parts.emptyScheme); n > 0) {
    parts.scheme = url.substr(0, n);
    rest = url.substr(n + 1);
  } else if (parts.emptyScheme) {
    rest = url.substr(1);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // Without a scheme, "///x" is a path that happens to start with slashes.
  if (rest.starts_with("//") && (!parts.scheme.empty() || !rest.starts_with("///"))) {
    parts.hasAuthority = true;
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    parts.authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = rest;
  return parts;
}

AuthorityParts SplitAuthority(std::string_view authority) {
  AuthorityParts parts;
  std::string_view host = authority;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    host = authority.substr(at + 1);
  }
  if (!host.empty() && host[0] == '[') {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) {
      parts.unclosedBracket = true;
      parts.host = host;
      return parts;
    }
    parts.host = host.substr(0, close + 1);
    parts.colonPort = host.substr(close + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    parts.host = host.substr(0, colon);
    parts.colonPort = host.substr(colon);
  } else {
    parts.host = host;
  }
  return parts;
}

}  // namespace wd
