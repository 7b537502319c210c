// Splitting a URL into its parts as written: where the scheme, the authority, the query and the
// fragment end, including the texts that have no scheme or an empty one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace wd {
namespace {

std::string Show(const std::optional<std::string_view>& part) {
  return part ? "<" + std::string(*part) + ">" : "none";
}

TEST(URLTest, SplitsTheGenericParts) {
  struct Case {
    std::string_view url;
    std::string_view scheme;
    bool emptyScheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query, fragment;
  };
  const Case cases[] = {
      {"https://u:p@host:8443/a/b?x=1&y#frag", "https", false, "u:p@host:8443", "/a/b", "x=1&y", "frag"},
      {"HTTP://h", "HTTP", false, "h", "", std::nullopt, std::nullopt},
      // The first '?' and the first '#' end the parts before them, wherever they are.
      {"http://h#f?x/y", "http", false, "h", "", std::nullopt, "f?x/y"},
      {"http://h?q=/a#", "http", false, "h", "", "q=/a", ""},
      // Without "//" after the scheme the rest is opaque.
      {"mailto:a@b", "mailto", false, std::nullopt, "a@b", std::nullopt, std::nullopt},
      {"http:/x", "http", false, std::nullopt, "/x", std::nullopt, std::nullopt},
      // Three slashes: an empty authority after a scheme, a plain path without one.
      {"file:///c/x", "file", false, "", "/c/x", std::nullopt, std::nullopt},
      {"///c/x", "", false, std::nullopt, "///c/x", std::nullopt, std::nullopt},
      {"//cdn/p", "", false, "cdn", "/p", std::nullopt, std::nullopt},
      // No scheme: a first character that may not start one, a character no scheme holds, or no ':'.
      {"1http://h/", "", false, std::nullopt, "1http://h/", std::nullopt, std::nullopt},
      {"a b://h", "", false, std::nullopt, "a b://h", std::nullopt, std::nullopt},
      {"dir/page?q", "", false, std::nullopt, "dir/page", "q", std::nullopt},
      {"x+y.z-1:rest", "x+y.z-1", false, std::nullopt, "rest", std::nullopt, std::nullopt},
      // A ':' first: the scheme is missing.
      {"://h/p", "", true, "h", "/p", std::nullopt, std::nullopt},
      {"", "", false, std::nullopt, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    const URLParts parts = SplitURL(c.url);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.emptyScheme, c.emptyScheme);
    EXPECT_EQ(Show(parts.hasAuthority ? std::optional(parts.authority) : std::nullopt), Show(c.authority));
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(Show(parts.query), Show(c.query));
    EXPECT_EQ(Show(parts.fragment), Show(c.fragment));
  }
}

TEST(URLTest, SplitsTheAuthority) {
  struct Case {
    std::string_view authority;
    std::optional<std::string_view> userinfo;
    std::string_view host, colonPort;
    bool unclosed;
  };
  const Case cases[] = {
      {"host", std::nullopt, "host", "", false},
      {"host:80", std::nullopt, "host", ":80", false},
      {"host:", std::nullopt, "host", ":", false},
      // The last '@' ends the user information, which may hold ':' and '@'.
      {"a@b:c@host:1", "a@b:c", "host", ":1", false},
      {"@h", "", "h", "", false},
      {"[::1]:8080", std::nullopt, "[::1]", ":8080", false},
      {"[fe80::1%25en0]", std::nullopt, "[fe80::1%25en0]", "", false},
      {"[::1]x", std::nullopt, "[::1]", "x", false},
      {"u@[::1", "u", "[::1", "", true},
      {"", std::nullopt, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.authority));
    const AuthorityParts parts = SplitAuthority(c.authority);
    EXPECT_EQ(Show(parts.userinfo), Show(c.userinfo));
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.colonPort, c.colonPort);
    EXPECT_EQ(parts.unclosedBracket, c.unclosed);
  }
}

}  // namespace
}  // namespace wd
