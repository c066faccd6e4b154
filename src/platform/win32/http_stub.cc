// TEMPORARY: a transport whose every request fails, until the WinHTTP client takes its place.
#include <memory>
#include <string>

#include "base/text.h"
#include "platform/env.h"
#include "platform/http.h"

namespace glv::platform {
namespace {

class NoHttpClient final : public HttpClient {
 public:
  Status Get(const std::string& url, ResponseSink&, int64_t) override {
    return Error("Get " + Quote(url) + ": HTTP is not available in this build");
  }
};

class NoHttpTransport final : public HttpTransport {
 public:
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions&) override {
    return std::make_unique<NoHttpClient>();
  }
};

}  // namespace

HttpTransport& RealHttpTransport() {
  static NoHttpTransport* transport = new NoHttpTransport;
  return *transport;
}

std::unique_ptr<HttpTransport> NewHttpTransportTrustingForTests(const std::string&) {
  return std::make_unique<NoHttpTransport>();
}

}  // namespace glv::platform
