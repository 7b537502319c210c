// The one reader of URLs: splits a URL into its parts as written, by the generic syntax
// scheme ":" ["//" authority] path ["?" query] ["#" fragment]. Nothing is decoded or judged here;
// each caller checks the parts it needs (a request URL, a proxy setting, a redirect's Location).
#pragma once

#include <optional>
#include <string_view>

namespace wd {

struct URLParts {
  /// A letter followed by letters, digits, '+', '-' or '.', ended by ':'. Empty when the text
  /// has none (it then starts with a path or "//").
  std::string_view scheme;
  /// The text starts with ':': a scheme was meant but is missing.
  bool emptyScheme = false;
  /// "//" followed the scheme (or began a text without one, unless it began with "///").
  bool hasAuthority = false;
  /// user information, host and port, up to the next '/'.
  std::string_view authority;
  /// What is left before the query: the path, or the opaque part of "scheme:rest".
  std::string_view path;
  /// After the first '?' (before the fragment).
  std::optional<std::string_view> query;
  /// After the first '#'.
  std::optional<std::string_view> fragment;
};

URLParts SplitURL(std::string_view url);

struct AuthorityParts {
  /// Before the last '@', when there is one.
  std::optional<std::string_view> userinfo;
  /// As written: an IPv6 literal keeps its brackets (up to the last ']').
  std::string_view host;
  /// What follows the host: empty, or ":" and the port. For a bracketed host it is everything
  /// after the ']', which callers must judge.
  std::string_view colonPort;
  /// A host that opens '[' without a closing ']'.
  bool unclosedBracket = false;
};

AuthorityParts SplitAuthority(std::string_view authority);

}  // namespace wd
