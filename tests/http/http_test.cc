// The HTTP client: redirect hook, status before body, body cap and error pass-through,
// against real servers on loopback.
#include "http/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/http_server.h"
#include "support/test_ca.h"

namespace glv::http {
namespace {

using testing::Reply;
using testing::TestHttpServer;

// Records what reaches it; can be told to refuse the status or the body.
class RecordingSink final : public ResponseSink {
 public:
  // The status is recorded before it can be refused, so a test can tell a refused status from one
  // that never arrived.
  Status Start(int status) override {
    statuses.push_back(status);
    if (refuse_status) return Error("status refused");
    return OkStatus();
  }
  // A refused block is not appended, so body holds just what the sink accepted.
  Status Write(const char* data, size_t n) override {
    if (refuse_body) return Error("disk full");
    body.append(data, n);
    return OkStatus();
  }
  std::vector<int> statuses;
  std::string body;
  bool refuse_status = false;
  bool refuse_body = false;
};

// The defaulted comparison lets a test compare the whole list of calls at once, including the
// order of via.
struct HookCall {
  std::string next;
  std::vector<std::string> via;
  bool operator==(const HookCall&) const = default;
};

class HttpTest : public ::testing::Test {
 protected:
  // The hook allows each redirect and logs it in calls_. It captures the fixture, so a client must
  // not outlive the test. The ten-second limit turns a hang into a failed Get.
  std::unique_ptr<HttpClient> NewClient(bool with_hook = true) {
    HttpClientOptions options;
    options.time_limit = std::chrono::seconds(10);
    if (with_hook) {
      options.redirect = [this](const std::string& next, const std::vector<std::string>& via) {
        calls_.push_back({next, via});
        return OkStatus();
      };
    }
    return transport_->NewClient(options);
  }

  TestHttpServer server_{TestHttpServer::Scheme::kHttps};
  // The transport trusts the test authority's file, which the https requests to server_ depend on.
  std::unique_ptr<HttpTransport> transport_ =
      NewHttpTransportTrustingForTests(testing::TestCA().ca_file);
  std::vector<HookCall> calls_;
};

TEST_F(HttpTest, HookSeesAbsoluteTargetsAndEveryEarlierRequest) {
  server_.Set("/final", Reply{200, "payload"});
  // The relative target is resolved against the URL that sent it: "../final" from "/b" cannot
  // climb above the root, so it becomes "/final". The hook must get the resolved form.
  server_.Set("/b", Reply{302, "redirect body", {{"Location", "../final"}}});
  server_.Redirect("/dir/a", "/b", 301);

  RecordingSink sink;
  ASSERT_TRUE(NewClient()->Get(server_.URL("/dir/a"), sink, 1 << 20).ok());
  EXPECT_EQ(sink.statuses, std::vector<int>{200});
  EXPECT_EQ(sink.body, "payload");  // the redirect's own body is dropped
  const std::string a = server_.URL("/dir/a"), b = server_.URL("/b"), f = server_.URL("/final");
  // via runs from the oldest request to the latest: the first hop has {a} behind it, the second
  // {a, b}.
  EXPECT_EQ(calls_, (std::vector<HookCall>{{b, {a}}, {f, {a, b}}}));
}

TEST_F(HttpTest, RefusedRedirectNamesTheTargetAndKeepsTheCause) {
  server_.Redirect("/a", "/b");
  HttpClientOptions options;
  options.time_limit = std::chrono::seconds(10);
  options.redirect = [](const std::string&, const std::vector<std::string>&) -> Status {
    return Error("not here");
  };
  RecordingSink sink;
  Status s = transport_->NewClient(options)->Get(server_.URL("/a"), sink, 100);
  ASSERT_FALSE(s.ok());
  // The message names the refused target "/b", not the "/a" that was asked for, and the hook's own
  // error stays reachable as the cause.
  EXPECT_EQ(s.error().message(), "Get \"" + server_.URL("/b") + "\": not here");
  ASSERT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(s.error().cause()->message(), "not here");
  EXPECT_TRUE(sink.statuses.empty());
  // The hook is asked before the next request goes out, so the server never sees "/b".
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/a"});
}

// With several Location headers the first non-empty one is judged, and exactly that one is
// requested next.
TEST_F(HttpTest, OfSeveralLocationsTheJudgedOneIsRequested) {
  server_.Set("/first", Reply{200, "first"});
  server_.Set("/second", Reply{200, "second"});
  server_.Set("/two", Reply{302, "", {{"Location", "/first"}, {"Location", "/second"}}});
  server_.Set("/empty-first", Reply{307, "", {{"Location", ""}, {"Location", "/second"}}});
  struct Case {
    std::string path;
    std::string judged;
  };
  for (const Case& c : {Case{"/two", "/first"}, Case{"/empty-first", "/second"}}) {
    SCOPED_TRACE(c.path);
    // The cases share calls_, so it is cleared to compare one case's redirects alone. The server's
    // request log is left to grow and is checked for both cases after the loop.
    calls_.clear();
    RecordingSink sink;
    ASSERT_TRUE(NewClient()->Get(server_.URL(c.path), sink, 100).ok());
    EXPECT_EQ(calls_, (std::vector<HookCall>{{server_.URL(c.judged), {server_.URL(c.path)}}}));
    // Each target serves its own path without the slash, so the body "first" proves that "/first"
    // was fetched, not merely judged.
    EXPECT_EQ(sink.body, c.judged.substr(1));
  }
  EXPECT_EQ(server_.Requests(),
            (std::vector<std::string>{"/two", "/first", "/empty-first", "/second"}));
}

TEST_F(HttpTest, WithoutHookARedirectIsTheFinalResponse) {
  server_.Set("/a", Reply{302, "moved", {{"Location", "/b"}}});
  RecordingSink sink;
  ASSERT_TRUE(NewClient(false)->Get(server_.URL("/a"), sink, 100).ok());
  // Without a hook the 302 and its body reach the sink like any other response, whereas a followed
  // redirect shows the sink neither.
  EXPECT_EQ(sink.statuses, std::vector<int>{302});
  EXPECT_EQ(sink.body, "moved");
}

// A body whose first 16 KiB come at once, enough for the client to read large blocks, and
// whose rest would take hours: a read that waits for a whole block never ends in time.
Reply FlowingThenTrickling() {
  Reply reply{200, std::string(64 * 1024, 'f')};
  reply.trickle_after = 16 * 1024;
  return reply;
}

TEST_F(HttpTest, BodyIsCutAtTheCapWithoutWaitingForTheRest) {
  Reply endless{200, std::string(4096, 'x')};
  endless.trickle_after = 64;  // the rest would take minutes
  server_.Set("/endless", endless);
  server_.Set("/flowing", FlowingThenTrickling());
  server_.Set("/empty", Reply{200, ""});

  struct Case {
    const char* path;
    int64_t cap;
    size_t expected;
  };
  // The caps cover a cut inside the first burst (10 of 64 bytes), one exactly at its end (64,
  // where asking for one more byte would stall), one inside a large block (12000 of 16384), and a
  // body shorter than its cap.
  for (const Case& c : {Case{"/endless", 10, 10}, Case{"/endless", 64, 64},
                        Case{"/flowing", 12000, 12000}, Case{"/empty", 5, 0}}) {
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    RecordingSink sink;
    Status s = NewClient()->Get(server_.URL(c.path), sink, c.cap);
    // Reaching the cap counts as success. A client that waited for more data would run into
    // NewClient's time limit and fail here.
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(sink.statuses, std::vector<int>{200});
    EXPECT_EQ(sink.body.size(), c.expected);
  }
}

TEST_F(HttpTest, SinkErrorsEndTheExchangeUnchanged) {
  server_.Set("/big", Reply{200, std::string(1 << 20, 'x')});
  server_.Set("/missing", Reply{404, "not found page"});
  {
    RecordingSink sink;
    sink.refuse_status = true;
    // The cap of 2 MiB is above the 1 MiB body of "/big", so in both blocks the sink's refusal
    // ends the exchange and not the cap. The 404 is handed to the sink like any status, and the
    // sink's message comes back without the "Get" prefix that transport errors carry.
    Status s = NewClient()->Get(server_.URL("/missing"), sink, 1 << 21);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "status refused");
    EXPECT_EQ(sink.statuses, std::vector<int>{404});
    EXPECT_EQ(sink.body, "");
  }
  {
    RecordingSink sink;
    sink.refuse_body = true;
    Status s = NewClient()->Get(server_.URL("/big"), sink, 1 << 21);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "disk full");
  }
}

// The limit holds whatever the client library does while a read waits for data: the call
// returns at the limit, with what had come by then.
TEST_F(HttpTest, TimeLimitCoversTheWholeExchange) {
  Reply slow{200, std::string(4096, 'x')};
  slow.trickle_after = 10;  // headers and 10 bytes at once, then a byte per 100 ms
  server_.Set("/slow", slow);
  // The limit is shared by both requests of this case, and the error names "/slow", the one under
  // way when time ran out, not "/hop".
  server_.Redirect("/hop", "/slow");
  server_.Set("/flowing", FlowingThenTrickling());
  struct Case {
    const char* path;
    const char* failing;  // the request that runs out of time
    size_t at_least;      // bytes that reach the sink before that
  };
  // The sizes are lower bounds because trickled bytes may add to them. "/flowing" sends 16384
  // bytes at once but just 8192 are demanded, which leaves room for data the client still buffers
  // when time runs out.
  for (const Case& c : {Case{"/slow", "/slow", 10}, Case{"/hop", "/slow", 10},
                        Case{"/flowing", "/flowing", 8192}}) {
    SCOPED_TRACE(c.path);
    HttpClientOptions options;
    options.time_limit = std::chrono::milliseconds(1500);
    options.redirect = [](const std::string&, const std::vector<std::string>&) {
      return OkStatus();
    };
    RecordingSink sink;
    const auto start = std::chrono::steady_clock::now();
    Status s = transport_->NewClient(options)->Get(server_.URL(c.path), sink, 1 << 20);
    // The bound is far above the 1.5 s limit to tolerate a slow machine, yet far below the time
    // the trickled bodies would need to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(),
              "Get \"" + server_.URL(c.failing) + "\": time limit of 1500ms exceeded");
    // In the "/hop" case the redirect's 302 must not show up here.
    EXPECT_EQ(sink.statuses, std::vector<int>{200});
    EXPECT_GE(sink.body.size(), c.at_least);
  }
}

TEST_F(HttpTest, RefusesAServerOfAnUntrustedAuthority) {
  TestHttpServer untrusted(TestHttpServer::Scheme::kHttpsUntrusted);
  untrusted.Set("/x", Reply{200, "secret"});
  RecordingSink sink;
  Status s = NewClient()->Get(untrusted.URL("/x"), sink, 100);
  ASSERT_FALSE(s.ok());
  // rfind with position 0 tests for a prefix. The text after it describes the TLS failure and is
  // left open.
  EXPECT_EQ(s.error().message().rfind("Get \"" + untrusted.URL("/x") + "\": ", 0), 0u)
      << s.error().message();
  EXPECT_TRUE(sink.statuses.empty());
  // The certificate is rejected during the handshake, before a request is sent, so the server has
  // logged nothing.
  EXPECT_TRUE(untrusted.Requests().empty());
}

TEST_F(HttpTest, TransportErrorsNameTheRequest) {
  int closed_port;
  {
    // The port is read while the server lives. Leaving the block destroys the server, so the URL
    // below points at a port that was just given up.
    TestHttpServer gone;
    closed_port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  RecordingSink sink;
  Status s = NewClient()->Get(url, sink, 100);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("Get \"" + url + "\": ", 0), 0u) << s.error().message();
  EXPECT_TRUE(sink.statuses.empty());

  // Only http and https are spoken.
  Status other = NewClient()->Get("ftp://127.0.0.1/x", sink, 100);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message().rfind("Get \"ftp://127.0.0.1/x\": ", 0), 0u);
}

TEST(HttpLoopbackTest, ServesOverIpv6Loopback) {
  TestHttpServer server(TestHttpServer::Scheme::kHttp, "::1");
  server.Set("/x", Reply{200, "six"});
  RecordingSink sink;
  HttpClientOptions options;
  options.time_limit = std::chrono::seconds(10);
  // Plain http needs no test authority, so this uses the real transport instead of the fixture's.
  Status s = RealHttpTransport().NewClient(options)->Get(server.URL("/x"), sink, 100);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(sink.body, "six");
}

}  // namespace
}  // namespace glv::http

namespace glv::http {
namespace {

// One range of a 10-byte resource: served only as a 206 with exactly that Content-Range;
// anything else is a refusal with nothing passed on, and only one range is ever asked for.
TEST_F(HttpTest, ARangeIsTakenOnlyAsAMatchingPartialAnswer) {
  const std::string body = "0123456789";
  struct Case {
    std::string name;
    Reply reply;
    bool served;
  };
  Reply ignoring{200, body};
  ignoring.ignore_range = true;
  Reply lying{200, body};
  lying.content_range = "bytes 0-2/10";
  Reply other_total{200, body};
  other_total.content_range = "bytes 2-4/11";
  Reply upper{200, body};
  upper.content_range = " BYTES 2-4/10 ";
  const std::vector<Case> cases = {
      {"served", Reply{200, body}, true},       {"unit in capitals", upper, true},
      {"whole body with 200", ignoring, false}, {"another range", lying, false},
      {"another total", other_total, false},    {"not found", Reply{404, "nope"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Set("/r", c.reply);
    RecordingSink sink;
    Result<bool> got = NewClient()->GetRange(server_.URL("/r"), ByteRange{2, 3, 10}, sink);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.served);
    EXPECT_EQ(sink.statuses, c.served ? std::vector<int>{206} : std::vector<int>{});
    EXPECT_EQ(sink.body, c.served ? "234" : "");
    EXPECT_EQ(server_.Ranges().back(), "bytes=2-4");
  }
}

// A range follows redirects like any request, asking for the same range at each hop.
TEST_F(HttpTest, ARangeFollowsRedirectsAskingTheSameRange) {
  server_.Set("/final", Reply{200, "0123456789"});
  server_.Redirect("/a", "/final");
  RecordingSink sink;
  Result<bool> got = NewClient()->GetRange(server_.URL("/a"), ByteRange{9, 1, 10}, sink);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(*got);
  EXPECT_EQ(sink.body, "9");
  EXPECT_EQ(server_.Ranges(), (std::vector<std::string>{"bytes=9-9", "bytes=9-9"}));
}

}  // namespace
}  // namespace glv::http
