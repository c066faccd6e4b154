// The test-only transport of the Windows build. WinHTTP verifies servers against the system's
// certificate store and offers no per-client trust anchors, so the test authority is added to
// the current user's root store (http/win32/root_store.h); tests run in a throwaway Wine prefix
// whose store is discarded afterwards. This file is linked only into programs that call the
// function below.
#include <memory>
#include <string>

#include "http/http.h"
#include "http/win32/root_store.h"

namespace glv::http {
namespace {

Status TrustAuthorities(const std::string& ca_file) {
  return win32::AddToUserRoot(ca_file).status();
}

class FailingClient final : public HttpClient {
 public:
  explicit FailingClient(Error error) : error_(std::move(error)) {}
  Status Get(const std::string&, ResponseSink&, int64_t) override { return error_; }
  Result<bool> GetRange(const std::string&, const ByteRange&, ResponseSink&) override {
    return error_;
  }

 private:
  Error error_;
};

// Hands out the real transport's clients once the authorities are trusted, or clients that
// fail with the reason they could not be.
class TrustingTransport final : public HttpTransport {
 public:
  explicit TrustingTransport(Status trusted) : trusted_(std::move(trusted)) {}
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) override {
    if (!trusted_.ok()) return std::make_unique<FailingClient>(trusted_.error());
    return RealHttpTransport().NewClient(options);
  }

 private:
  Status trusted_;
};

}  // namespace

std::unique_ptr<HttpTransport> NewHttpTransportTrustingForTests(const std::string& ca_file) {
  return std::make_unique<TrustingTransport>(TrustAuthorities(ca_file));
}

}  // namespace glv::http
