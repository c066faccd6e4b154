// The update URL policy: which URLs the updater may request at all.
#include "release/url_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace glv::release {
namespace {

struct Case {
  const char* name;
  std::string url;
  bool safe;
};

TEST(SafeURLTest, Table) {
  const Case cases[] = {
      // HTTPS goes anywhere, whatever the host and port.
      {"https", "https://updates.example.com/release.json", true},
      {"https without path", "https://updates.example.com", true},
      {"https with port", "https://updates.example.com:8443/r", true},
      {"https with query", "https://example.com/r?channel=beta&x=%2F", true},
      {"https to an IPv4 address", "https://203.0.113.9/r", true},
      {"https to IPv6 literal", "https://[2001:db8::1]:443/r", true},
      {"https in capitals", "HTTPS://example.com/r", true},
      {"https in mixed case", "hTtPs://example.com/r", true},
      {"https with empty port", "https://example.com:/r", true},
      // Plain HTTP only to the three loopback names, byte for byte.
      {"http localhost", "http://localhost/r", true},
      {"http localhost no path", "http://localhost", true},
      {"http localhost with port", "http://localhost:8080/r", true},
      {"http localhost with empty port", "http://localhost:/r", true},
      {"http scheme in capitals", "HTTP://localhost/r", true},
      {"http host in capitals", "http://LOCALHOST/r", false},
      {"http all in capitals", "HTTP://LOCALHOST", false},
      {"http localhost trailing dot", "http://localhost./r", false},
      {"http localhost subdomain", "http://localhost.example.com/r", false},
      {"http 127.0.0.1", "http://127.0.0.1/r", true},
      {"http 127.0.0.1 with port", "http://127.0.0.1:8080/r", true},
      {"http 127.0.0.2", "http://127.0.0.2/r", false},
      {"http 127.1", "http://127.1/", false},
      {"http 127.0.0.1 padded", "http://127.000.000.001/", false},
      {"http 0x7f000001", "http://0x7f000001/", false},
      {"http [::1]", "http://[::1]/r", true},
      {"http [::1] with port", "http://[::1]:8080/", true},
      {"http ::1 without brackets", "http://::1/", false},
      {"http [::1] long form", "http://[0:0:0:0:0:0:0:1]/", false},
      {"http [::ffff:127.0.0.1]", "http://[::ffff:127.0.0.1]/", false},
      {"http other host", "http://example.com/r", false},
      {"http 0.0.0.0", "http://0.0.0.0/", false},
      // User information, even empty, is refused.
      {"https userinfo", "https://user:pass@example.com/r", false},
      {"https empty userinfo", "https://@example.com/r", false},
      {"https empty userinfo no path", "https://@host", false},
      {"http userinfo naming localhost", "http://localhost@example.com/", false},
      {"http userinfo on localhost", "http://evil.example@localhost/", false},
      // Fragments: a bare "#" passes, any text after it does not.
      {"bare fragment", "https://host/#", true},
      {"fragment", "https://host/#x", false},
      {"fragment on loopback", "http://localhost/#top", false},
      {"fragment hiding userinfo", "https://example.com#@evil", false},
      // No host.
      {"empty", "", false},
      {"relative path", "release.json", false},
      {"absolute path", "/release.json", false},
      {"network-path reference", "//example.com/r", false},
      {"scheme and path only", "https:/example.com/r", false},
      {"scheme and opaque path", "https:example.com", false},
      {"empty authority", "https:///r", false},
      {"port without host", "https://:443/r", false},
      {"mailto", "mailto:updates@example.com", false},
      // Other schemes.
      {"ftp", "ftp://example.com/r", false},
      {"file", "file:///etc/passwd", false},
      {"ws", "ws://localhost/", false},
      {"https-like scheme", "httpsx://example.com/", false},
      // Texts that are not well-formed URLs.
      {"bad port", "http://localhost:abc/", false},
      {"port with sign", "http://localhost:+80/", false},
      {"two ports", "http://localhost:80:80/", false},
      {"unbalanced open bracket", "http://[::1/", false},
      {"unbalanced close bracket", "http://::1]/", false},
      {"bracketed name", "http://[localhost]/", false},
      {"junk after bracket", "http://[::1]x/", false},
      {"zone identifier", "https://[fe80::1%25eth0]/", false},
      {"space in host", "https://exa mple.com/", false},
      {"space in path", "https://example.com/a b", false},
      {"leading space", " https://example.com/", false},
      {"trailing newline", "https://example.com/\n", false},
      {"tab in host", "http://local\thost/", false},
      {"NUL in host", std::string("http://localhost\0.evil/", 23), false},
      {"DEL", "https://example.com/\x7f", false},
      {"non-ASCII host", "https://ex\xc3\xa4mple.com/", false},
      {"backslash", "http://localhost\\@evil.example/", false},
      {"invalid escape", "https://example.com/%zz", false},
      {"truncated escape", "https://example.com/%4", false},
      {"escape in host", "http://local%68ost/", false},
      {"caret in path", "https://example.com/a^b", false},
      {"scheme starting with digit", "1https://example.com/", false},
      {"colon only", ":", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeURL(c.url), c.safe) << c.url;
  }
}

}  // namespace
}  // namespace glv::release
