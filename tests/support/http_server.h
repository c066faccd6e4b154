// A real HTTP or HTTPS server on a loopback address, running inside the test process, for
// tests of everything that downloads. It answers each path with a canned reply; unknown paths
// get 404. HTTPS uses the TestCA() server certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace glv::testing {

// What the server answers for one path.
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the length of `body` is announced, this many bytes are sent at once, and the
  // rest trickles out one byte per 100 ms until the client goes away or the server stops.
  std::optional<size_t> trickle_after;
  // When not empty, the body is streamed from this file instead of `body`.
  std::string file;

  // A request with one range ("Range: bytes=a-b") of a 200 reply is answered 206 with that
  // part of the body and its Content-Range, as ordinary servers do. These change that:
  // Answers every request with the whole body and the reply's own status, Range or not.
  bool ignore_range = false;
  // When not empty, a range is answered 206 with its part but this Content-Range value.
  std::string content_range;
  // Offsets in the body whose byte is sent with its bits flipped, in every reply that covers
  // them (whole or ranged).
  std::vector<int64_t> corrupt;
  // When above 0, the body is sent at no more than this many bytes a second.
  int64_t bytes_per_second = 0;
};

class TestHttpServer {
 public:
  // kHttpsUntrusted serves a certificate from an authority that no client trusts.
  enum class Scheme { kHttp, kHttps, kHttpsUntrusted };

  // Listens at a free port of `address` ("127.0.0.1", "::1", or "localhost" for the same port
  // on both where the system has IPv6). The test fails if it cannot.
  explicit TestHttpServer(Scheme scheme = Scheme::kHttp, std::string address = "127.0.0.1");
  // Stops serving; replies still trickling end.
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void Set(const std::string& path, Reply reply);
  // Answers `path` with `status` and a Location header of `location`, as written.
  void Redirect(const std::string& path, const std::string& location, int status = 302);

  // "<scheme>://<address>:<port><path>", the address in brackets for IPv6. Where the server
  // runs in another process, an HTTPS server is always named "localhost".
  std::string URL(const std::string& path) const;
  // The same with the server named `host` (e.g. "localhost").
  std::string URLWithHost(const std::string& host, const std::string& path) const;
  int port() const;

  // The paths requested so far, oldest first.
  std::vector<std::string> Requests() const;
  // The Range header of each request so far, oldest first ("" for a request without one).
  std::vector<std::string> Ranges() const;
  // The bytes of body sent so far over all requests, as far as they reached the socket.
  int64_t BytesServed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace glv::testing
