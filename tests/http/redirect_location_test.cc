// Resolving redirect locations: the standard reference examples, and locations kept as the
// server wrote them.
#include "http/redirect_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace glv::http {
namespace {

// Feeds ResolveLocation a base URL and a location, row by row, and compares the result with the
// exact string wanted. The first table keeps one base and varies the location through dot
// segments, queries and fragments. The second varies the base too and pins what is copied
// unchanged and when there is no result. Rows share no state, so their order does not matter.
struct Case {
  const char* base;
  const char* location;
  // Empty means that no URL may come back. The optionals are compared whole, so a present but
  // empty string would not match it.
  std::optional<std::string> want;
};

TEST(ResolveLocationTest, FollowsTheReferenceResolutionExamples) {
  // The last path segment here is "d;p". A location with a path of its own replaces it, so "g"
  // gives /b/c/g, while "?y" keeps it and swaps the query. With "../../../../g" the first steps
  // remove c and b, and the rest stop at the root.
  const char* base = "http://a/b/c/d;p?q";
  const Case cases[] = {
      {base, "g:h", "g:h"},
      {base, "g", "http://a/b/c/g"},
      {base, "./g", "http://a/b/c/g"},
      {base, "g/", "http://a/b/c/g/"},
      {base, "/g", "http://a/g"},
      {base, "//g", "http://g"},
      {base, "?y", "http://a/b/c/d;p?y"},
      {base, "g?y", "http://a/b/c/g?y"},
      {base, "#s", "http://a/b/c/d;p?q#s"},
      {base, "g#s", "http://a/b/c/g#s"},
      {base, "g?y#s", "http://a/b/c/g?y#s"},
      {base, ";x", "http://a/b/c/;x"},
      {base, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      {base, ".", "http://a/b/c/"},
      {base, "./", "http://a/b/c/"},
      {base, "..", "http://a/b/"},
      {base, "../g", "http://a/b/g"},
      {base, "../..", "http://a/"},
      {base, "../../g", "http://a/g"},
      {base, "../../../../g", "http://a/g"},
      {base, "/./g", "http://a/g"},
      {base, "/../g", "http://a/g"},
      {base, "g.", "http://a/b/c/g."},
      {base, "..g", "http://a/b/c/..g"},
      {base, "./../g", "http://a/b/g"},
      {base, "./g/.", "http://a/b/c/g/"},
      {base, "g/../h", "http://a/b/c/h"},
      {base, "g;x=1/../y", "http://a/b/c/y"},
      {base, "g?y/../x", "http://a/b/c/g?y/../x"},
      {base, "g#s/../x", "http://a/b/c/g#s/../x"},
      {base, "http:g", "http:g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.want);
  }
}

TEST(ResolveLocationTest, KeepsWhatTheServerWrote) {
  const Case cases[] = {
      // Absolute and network-path locations are not normalised in any way.
      {"https://h/a", "HTTP://127.1:80/x/../y#f", "HTTP://127.1:80/x/../y#f"},
      {"https://h/a", "//local%68ost:8/r#", "https://local%68ost:8/r#"},
      // The current fragment never carries over; the location's own does, even a bare "#".
      {"https://h/a/b#old", "c", "https://h/a/c"},
      {"https://h/a?q#old", "#", "https://h/a?q#"},
      {"https://h:8443", "x", "https://h:8443/x"},
      {"https://h:8443?q", "", std::nullopt},
      {"no-scheme/a", "b", std::nullopt},
  };
  for (const Case& c : cases) {
    // The base differs between rows here, so the trace needs both halves to identify one.
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.want);
  }
}

}  // namespace
}  // namespace glv::http
