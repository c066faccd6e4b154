// http/ (glv_http): the HTTP client, its errors and its redirects; posix/ over libcurl, win32/
// over WinHTTP.
//
// HTTP GET as the updater needs it: one absolute URL, an overall deadline for the whole
// exchange, a hook that approves or refuses every redirect before it is followed, and the
// final response streamed to a sink, its status first, its body capped. TLS always verifies
// the server against the system's certificate store; nothing in the product turns that off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace glv::http {

// Approves (ok) or refuses (an error) a redirect. `next` is the absolute URL about to be
// requested, already resolved against the previous one; `via` holds the URLs of the requests
// already made in this exchange, oldest first, the first request included.
using RedirectHook =
    std::function<Status(const std::string& next, const std::vector<std::string>& via)>;

struct HttpClientOptions {
  // Covers the whole exchange: connecting, TLS, every redirect and the whole body.
  std::chrono::nanoseconds time_limit{0};
  // Called before every redirect; without a hook no redirect is followed.
  RedirectHook redirect;
};

// Where the final response of an exchange goes. The bodies of followed redirects never
// reach it.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Called once with the final status before any byte of the body. An error ends the
  // exchange at once, the body unread, and Get returns that error unchanged.
  virtual Status Start(int status) = 0;
  // One piece of the body. An error ends the exchange and Get returns it unchanged.
  virtual Status Write(const char* data, size_t n) = 0;
};

// One range of bytes of a resource whose whole length is known: `length` (at least 1) bytes
// from offset `first`, of a resource of `total` bytes.
struct ByteRange {
  int64_t first = 0;
  int64_t length = 0;
  int64_t total = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET for `url` with no headers of the caller's own and streams the final response
  // to `sink`. At most `max_body` bytes of the body reach the sink: the transfer stops there
  // without error, the rest unread. Errors of the transport read `Get "<url>": <reason>`,
  // naming the request that failed; a refused redirect reads `Get "<next>": <hook's message>`
  // and carries the hook's error as its cause.
  virtual Status Get(const std::string& url, ResponseSink& sink, int64_t max_body) = 0;
  // Sends a GET for one range of `url`: "Range: bytes=<first>-<first + length - 1>" and
  // "Accept-Encoding: identity", never several ranges. Returns true once the final response,
  // a 206 whose Content-Range is exactly that range of `range.total` bytes, has streamed to
  // `sink` (Start(206), then at most `length` bytes of body: the transfer stops there). Returns
  // false, with nothing passed to the sink, for any other final response (a 200 with the whole
  // resource, another status, a missing or different Content-Range): the server does not serve
  // this range as asked. Transport errors, redirects and the time limit as for Get.
  virtual Result<bool> GetRange(const std::string& url, const ByteRange& range,
                                ResponseSink& sink) = 0;
};

// Makes HTTP clients. A client holds nothing between calls that outlives it.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) = 0;
};

// The operating system's HTTP client (libcurl or WinHTTP). Lives for the whole process.
HttpTransport& RealHttpTransport();

// For tests only, and reachable from no input of the program: a transport whose clients
// trust the certificate authorities in the PEM file `ca_file` besides the system's store.
std::unique_ptr<HttpTransport> NewHttpTransportTrustingForTests(const std::string& ca_file);

}  // namespace glv::http
