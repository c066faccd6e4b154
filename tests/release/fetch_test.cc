// The release fetch and the update redirect policy, against real servers on loopback.
#include "release/fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/http.h"
#include "platform/env.h"
#include "support/http_server.h"
#include "support/signing.h"
#include "support/test_ca.h"

namespace glv::release {
namespace {

using testing::Reply;
using testing::TestHttpServer;

const char kHttpsRequired[] = "updates require HTTPS (HTTP is allowed only on loopback)";

// The envelope names a package on a .invalid host, a reserved name that never resolves. The
// fetches still succeed, because they end with the envelope and do not ask for the package.
std::string Document() {
  return testing::SignedEnvelope(testing::ReleaseJson(testing::TestRelease(
      records::Package{"https://packages.invalid/windows.zip", std::string(64, 'c'), 4321})));
}

std::string Outcome(const Result<Fetched>& r) { return r.ok() ? "ok" : r.error().message(); }

// Each test gets a fresh HTTPS server and a transport that trusts the test authority, so requests
// recorded in one test do not show up in another.
class FetchTest : public ::testing::Test {
 protected:
  Result<Fetched> Get(const std::string& url, std::chrono::nanoseconds limit = kFetchTimeLimit) {
    return FetchWith(*transport_, url, limit);
  }
  void Serve(const std::string& path, std::string body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    https_.Set(path, std::move(reply));
  }

  TestHttpServer https_{TestHttpServer::Scheme::kHttps};
  std::unique_ptr<http::HttpTransport> transport_ =
      http::NewHttpTransportTrustingForTests(testing::TestCA().ca_file);
};

TEST_F(FetchTest, ReturnsTheBytesAsServedAndTheVerifiedRelease) {
  const std::string doc = Document();
  Serve("/release.json", doc);
  Result<Fetched> got = Get(https_.URL("/release.json"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->bytes, doc);
  EXPECT_EQ(got->release.ID, "test-release");
  EXPECT_EQ(got->release.Packages.at("windows").Size, 4321);
}

TEST_F(FetchTest, RefusesUnsafeEndpointsBeforeAnyRequest) {
  TestHttpServer http;
  for (const std::string& url :
       {std::string(), std::string("http://x.invalid/release.json"),
        http.URLWithHost("127.0.0.2", "/release.json"), https_.URL("/release.json#latest")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Outcome(Get(url)), kHttpsRequired);
  }
  EXPECT_TRUE(https_.Requests().empty());
  EXPECT_TRUE(http.Requests().empty());
}

// Redirect chains: /r<n> sends to /r<n-1> and /r0 to the document, each location relative
// or absolute in turn, so that relative locations are resolved too.
TEST_F(FetchTest, FollowsFourRedirectsAndRefusesTheFifth) {
  Serve("/release.json", Document());
  https_.Redirect("/r0", "/release.json", 301);
  https_.Redirect("/r1", https_.URL("/r0"), 302);
  // A bare name is resolved against the URL that sent it: "r1" from /r2 becomes /r1.
  https_.Redirect("/r2", "r1", 303);
  https_.Redirect("/r3", https_.URL("/r2"), 307);
  https_.Redirect("/r4", "/r3", 308);

  // From /r3 the redirects are r3, r2, r1 and r0, four in all, so five requests end at the
  // document.
  EXPECT_EQ(Outcome(Get(https_.URL("/r3"))), "ok");
  EXPECT_EQ(https_.Requests(),
            (std::vector<std::string>{"/r3", "/r2", "/r1", "/r0", "/release.json"}));

  // Starting at /r4 makes the step to the document the fifth redirect. Its five requests, /r4 down
  // to /r0, join the five from before, hence 10 in the log.
  Result<Fetched> refused = Get(https_.URL("/r4"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "Get \"" + https_.URL("/release.json") + "\": unsafe update redirect");
  // The cause holds the bare reason, without the method and URL that the outer message puts in
  // front.
  ASSERT_NE(refused.error().cause(), nullptr);
  EXPECT_EQ(refused.error().cause()->message(), "unsafe update redirect");
  // The refused request is never sent.
  EXPECT_EQ(https_.Requests().size(), 10u);
}

TEST_F(FetchTest, RedirectTargetsPassTheUrlPolicy) {
  TestHttpServer http;
  http.Set("/release.json", Reply{200, Document()});
  https_.Redirect("/to-remote-http", "http://x.invalid/release.json");
  https_.Redirect("/to-loopback-http", http.URLWithHost("localhost", "/release.json"));
  // Scheme, host and port are those of the test server, so the user name is what gets this target
  // refused.
  https_.Redirect("/to-userinfo", "https://user@localhost:" + std::to_string(https_.port()) + "/");

  EXPECT_EQ(Outcome(Get(https_.URL("/to-remote-http"))),
            "Get \"http://x.invalid/release.json\": unsafe update redirect");
  EXPECT_EQ(Outcome(Get(https_.URL("/to-userinfo"))),
            "Get \"https://user@localhost:" + std::to_string(https_.port()) +
                "/\": unsafe update redirect");
  // Going from HTTPS to plain HTTP is allowed when the new host is localhost.
  EXPECT_EQ(Outcome(Get(https_.URL("/to-loopback-http"))), "ok");
  EXPECT_EQ(http.Requests(), std::vector<std::string>{"/release.json"});
}

// A redirect may carry several Location headers: the one that is judged (the first non-empty
// one) is the one that is requested, so a refused target can never hide behind an allowed one.
TEST_F(FetchTest, TheJudgedLocationIsTheOneRequested) {
  // This server really listens and holds a valid document, so a request wrongly sent to the
  // refused target would be recorded here.
  TestHttpServer refused_host(TestHttpServer::Scheme::kHttp, "127.0.0.2");
  refused_host.Set("/evil", Reply{200, Document()});
  const std::string evil = "http://user@127.0.0.2:" + std::to_string(refused_host.port()) + "/evil";
  Serve("/release.json", Document());
  https_.Set("/two",
             Reply{302, "", {{"Location", evil}, {"Location", https_.URL("/release.json")}}});
  https_.Set("/empty-first", Reply{302, "", {{"Location", ""}, {"Location", "/release.json"}}});
  https_.Set("/allowed-first", Reply{302, "", {{"Location", "/release.json"}, {"Location", evil}}});

  EXPECT_EQ(Outcome(Get(https_.URL("/two"))), "Get \"" + evil + "\": unsafe update redirect");
  EXPECT_EQ(Outcome(Get(https_.URL("/empty-first"))), "ok");
  EXPECT_EQ(Outcome(Get(https_.URL("/allowed-first"))), "ok");
  EXPECT_EQ(refused_host.Requests(), std::vector<std::string>{});
  // No request follows /two, while each of the other two leads on to /release.json.
  EXPECT_EQ(https_.Requests(), (std::vector<std::string>{"/two", "/empty-first", "/release.json",
                                                         "/allowed-first", "/release.json"}));
}

// The target is judged with its host as the server wrote it, and with its fragment, even
// where the HTTP library would normalise the one or drop the other.
TEST_F(FetchTest, RedirectTargetsAreJudgedAsWritten) {
  TestHttpServer http;
  http.Set("/release.json", Reply{200, Document()});
  const std::string port = std::to_string(http.port());
  struct Case {
    const char* name;
    std::string location;
    std::string want;
  };
  // The network-path row takes its scheme from the HTTPS request before it and names the HTTPS
  // port, so it would fail if the scheme fell back to http. A bare # is an empty fragment and is
  // accepted in a redirect.
  const Case cases[] = {
      {"short loopback form", "http://127.1:" + port + "/release.json",
       "Get \"http://127.1:" + port + "/release.json\": unsafe update redirect"},
      {"escaped host", "http://local%68ost:" + port + "/release.json",
       "Get \"http://local%68ost:" + port + "/release.json\": unsafe update redirect"},
      {"absolute with fragment", http.URLWithHost("localhost", "/release.json#top"),
       "Get \"" + http.URLWithHost("localhost", "/release.json#top") +
           "\": unsafe update redirect"},
      {"relative with fragment", "/release.json#top",
       "Get \"" + https_.URL("/release.json#top") + "\": unsafe update redirect"},
      {"network-path keeps the scheme",
       "//localhost:" + std::to_string(https_.port()) + "/release.json", "ok"},
      {"relative with bare #", "/release.json#", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    https_.Redirect("/hop", c.location);
    https_.Set("/release.json", Reply{200, Document()});
    EXPECT_EQ(Outcome(Get(https_.URL("/hop"))), c.want);
  }
}

TEST_F(FetchTest, RefusesEveryStatusButOk) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
  };
  // The 500 reply and the first 302 carry a valid document, so the status must be what refuses
  // them. A 302 without a Location and a 300 with one both count as final answers and are not
  // followed.
  const Case cases[] = {
      {"no content", Reply{204}, "release server returned 204"},
      {"not found", Reply{404, "missing"}, "release server returned 404"},
      {"server error", Reply{500, Document()}, "release server returned 500"},
      {"redirect without location", Reply{302, Document()}, "release server returned 302"},
      {"not modified", Reply{304}, "release server returned 304"},
      {"multiple choices", Reply{300, "", {{"Location", "/release.json"}}},
       "release server returned 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    https_.Set("/status", c.reply);
    EXPECT_EQ(Outcome(Get(https_.URL("/status"))), c.expected);
  }
}

TEST_F(FetchTest, ReadsAtMost65537Bytes) {
  const std::string doc = Document();
  // JSON allows blanks after the value, so padding reaches the size without spoiling the document:
  // a document of 1,000 bytes would take 64,536 spaces.
  const std::string at_limit = doc + std::string(65536 - doc.size(), ' ');
  Serve("/65536", at_limit);
  Serve("/65537", at_limit + " ");
  // Going 8 MiB past the limit gives the same error as going one byte past it.
  Serve("/huge", at_limit + std::string(8 << 20, ' '));

  Result<Fetched> got = Get(https_.URL("/65536"));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->bytes, at_limit);
  EXPECT_EQ(Outcome(Get(https_.URL("/65537"))), "invalid release metadata");
  EXPECT_EQ(Outcome(Get(https_.URL("/huge"))), "invalid release metadata");
}

TEST_F(FetchTest, VerificationErrorsPassThrough) {
  std::string doc = Document();
  // The search text is 13 characters long, so this is the first character of the signature's
  // value. Flipping its lowest bit turns B into C, for example, and leaves the JSON well-formed.
  doc[doc.find("\"signature\":\"") + 13] ^= 1;
  Serve("/forged", doc);
  EXPECT_EQ(Outcome(Get(https_.URL("/forged"))), "release signature is not trusted");
}

TEST_F(FetchTest, TimeLimitCoversTheBody) {
  Reply slow{200, Document()};
  // The status and the document would pass, so the pace of the body is what fails. The limit is
  // cut to one second to keep the test short.
  slow.trickle_after = 10;
  https_.Set("/slow", slow);
  EXPECT_EQ(Outcome(Get(https_.URL("/slow"), std::chrono::seconds(1))),
            "Get \"" + https_.URL("/slow") + "\": time limit of 1s exceeded");
}

TEST_F(FetchTest, RealTransportVerifiesCertificates) {
  // The server's authority is in no certificate store, so the product refuses it.
  TestHttpServer untrusted(TestHttpServer::Scheme::kHttpsUntrusted);
  untrusted.Set("/release.json", Reply{200, Document()});
  // Fetch takes no transport, unlike Get, which passes in the one that trusts the test authority.
  Result<Fetched> got = Fetch(untrusted.URL("/release.json"));
  ASSERT_FALSE(got.ok());
  // Only the start of the message is compared; the reason after it is left open.
  EXPECT_EQ(got.error().message().rfind("Get \"" + untrusted.URL("/release.json") + "\": ", 0), 0u)
      << got.error().message();
  // The TLS handshake fails before an HTTP request can be sent, so the server records none.
  EXPECT_TRUE(untrusted.Requests().empty());
}

}  // namespace
}  // namespace glv::release
