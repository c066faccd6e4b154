// The update redirect policy and the release document fetch.
#include "release/fetch.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "release/url_policy.h"
#include "release/verify.h"

namespace glv::release {
namespace {

// At most 4 redirects: the fifth is refused whatever its target.
constexpr size_t kMaxRequests = 5;
// One byte more than the largest document Verify accepts, so that an oversized document
// reaches it and is refused there.
constexpr int64_t kMaxDocumentRead = 65537;

Status UpdateRedirectPolicy(const std::string& next, const std::vector<std::string>& via) {
  if (via.size() >= kMaxRequests || !SafeURL(next)) return Error("unsafe update redirect");
  return OkStatus();
}

// Keeps the body of a 200 response in memory; refuses any other status unread.
class DocumentSink final : public http::ResponseSink {
 public:
  Status Start(int status) override {
    if (status != 200) return Error("release server returned " + std::to_string(status));
    return OkStatus();
  }
  Status Write(const char* data, size_t n) override {
    body_.append(data, n);
    return OkStatus();
  }
  std::string Take() { return std::move(body_); }

 private:
  std::string body_;
};

}  // namespace

std::unique_ptr<http::HttpClient> Client(http::HttpTransport& transport,
                                         std::chrono::nanoseconds limit) {
  http::HttpClientOptions options;
  options.time_limit = limit;
  options.redirect = &UpdateRedirectPolicy;
  return transport.NewClient(options);
}

Result<Fetched> FetchWith(http::HttpTransport& transport, std::string_view url,
                          std::chrono::nanoseconds limit) {
  if (!SafeURL(url)) return Error("updates require HTTPS (HTTP is allowed only on loopback)");
  std::unique_ptr<http::HttpClient> client = Client(transport, limit);
  DocumentSink sink;
  GLV_TRY(client->Get(std::string(url), sink, kMaxDocumentRead));
  Fetched fetched;
  fetched.bytes = sink.Take();
  GLV_ASSIGN_OR_RETURN(fetched.release, Verify(fetched.bytes));
  return fetched;
}

Result<Fetched> Fetch(std::string_view url) {
  return FetchWith(http::RealHttpTransport(), url, kFetchTimeLimit);
}

}  // namespace glv::release
