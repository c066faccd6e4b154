// The HTTP client on libcurl. libcurl offers no way to veto a redirect before it connects, so
// its own following is off and redirects are followed here, one hop at a time on one handle
// (which resolves relative locations and reuses the connection), after the hook approved them.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "http/content_range.h"
#include "http/http.h"
#include "http/http_errors.h"
#include "platform/env.h"

namespace glv::http {
namespace {

using Clock = std::chrono::steady_clock;

// With libcurl's 16 KiB default a large loopback download ran at well under the speed of the
// curl tool; half a megabyte per callback makes the copy cost negligible.
constexpr long kReceiveBufferBytes = 512 * 1024;

std::string CurlMessage(CURLcode rc, const char* error_buffer) {
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Lower-case the first letter like the updater's other messages, but keep names such as
  // "OpenSSL" or "SSL" whose first word has further capitals.
  size_t word_end = std::min(text.find(' '), text.size());
  bool plain_word = text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z';
  for (size_t i = 1; plain_word && i < word_end; ++i) {
    plain_word = !(text[i] >= 'A' && text[i] <= 'Z');
  }
  if (plain_word) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// `location` resolved against `current` by libcurl's URL parser, or nothing when it cannot be.
std::optional<std::string> ResolveLocation(const std::string& current,
                                           const std::string& location) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* text = nullptr;
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;
  if (curl_url_set(url, CURLUPART_URL, current.c_str(), flags) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), flags) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    out = text;
  }
  curl_free(text);
  curl_url_cleanup(url);
  return out;
}

// The redirect target as the hook judges it and as it is then requested: resolved against
// the current URL, but with the authority exactly as the server wrote it. libcurl's resolved
// form normalises the host ("127.1" becomes "127.0.0.1") and may drop the fragment, so where
// the location names an authority its own text is used; otherwise the host is the current
// one, already judged, and only the location's fragment is carried over.
std::string JudgedLocation(const std::string& current, const std::string& location,
                           const std::string& resolved) {
  size_t colon = location.find(':');
  bool has_scheme = colon != std::string::npos && colon > 0 &&
                    std::isalpha(static_cast<unsigned char>(location[0]));
  for (size_t i = 1; has_scheme && i < colon; ++i) {
    char c = location[i];
    has_scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (has_scheme) return location;
  if (location.rfind("//", 0) == 0) return current.substr(0, current.find(':') + 1) + location;
  std::string judged = resolved.substr(0, resolved.find('#'));
  if (size_t hash = location.find('#'); hash != std::string::npos) {
    judged += location.substr(hash);
  }
  return judged;
}

bool IsFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one hop, shared with libcurl's callbacks.
struct Hop {
  CURL* easy = nullptr;
  ResponseSink* sink = nullptr;
  bool may_redirect = false;  // a hook exists
  int64_t max_body = 0;
  const ByteRange* range = nullptr;  // for a range request: what the answer must serve

  std::string location;       // the Location value of the current header block, as sent
  bool redirect = false;      // this response is a redirect to follow; its body is dropped
  bool started = false;       // the sink has the final status
  bool capped = false;        // stopped on purpose at max_body
  bool refused = false;       // the final response does not serve the range asked for
  std::string content_range;  // of the current header block; "," joins repeated ones
  int64_t delivered = 0;
  std::optional<Error> sink_error;

  void Reset() {
    location.clear();
    content_range.clear();
    redirect = false;
    started = false;
    capped = false;
  }

  bool StartSink(long status) {
    started = true;
    if (range != nullptr && !ServesRange(static_cast<int>(status), content_range, *range)) {
      refused = true;
      return false;
    }
    Status s = sink->Start(static_cast<int>(status));
    if (!s.ok()) {
      sink_error = s.error();
      return false;
    }
    if (max_body <= 0) {
      capped = true;
      return false;
    }
    return true;
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t total = size * count;
  std::string_view line(data, total);
  if (hop.started) return total;  // trailers
  if (StartsWithIgnoringCase(line, "http/")) {
    hop.location.clear();
    hop.content_range.clear();
    return total;
  }
  if (StartsWithIgnoringCase(line, "content-range:")) {
    std::string_view value = line.substr(14);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    if (!hop.content_range.empty()) hop.content_range += ",";
    hop.content_range += value;
    return total;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return total;  // an interim response; the real one follows
    if (hop.may_redirect && !hop.location.empty() && IsFollowedRedirect(status)) {
      hop.redirect = true;
      return total;
    }
    return hop.StartSink(status) ? total : 0;
  }
  if (StartsWithIgnoringCase(line, "location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    // Only the first non-empty location counts, as in common HTTP clients: it is the one
    // judged and the one requested, whatever further Location headers say.
    if (hop.location.empty()) hop.location = std::string(value);
  }
  return total;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Hop& hop = *static_cast<Hop*>(user);
  size_t total = size * count;
  if (hop.redirect) return total;
  if (!hop.started) {
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!hop.StartSink(status)) return 0;
  }
  // Returning less than `total` makes libcurl fail with a write error; `capped` and
  // `sink_error` tell that apart from a real one.
  size_t take = static_cast<size_t>(
      std::min<int64_t>(static_cast<int64_t>(total), hop.max_body - hop.delivered));
  if (take > 0) {
    Status s = hop.sink->Write(data, take);
    if (!s.ok()) {
      hop.sink_error = s.error();
      return 0;
    }
    hop.delivered += static_cast<int64_t>(take);
  }
  if (hop.delivered >= hop.max_body) {
    // Stop at once rather than wait for a body that may never end.
    hop.capped = true;
    return 0;
  }
  return total;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

class CurlClient final : public HttpClient {
 public:
  CurlClient(HttpClientOptions options, std::string ca_file)
      : options_(std::move(options)), ca_file_(std::move(ca_file)) {}

  Result<bool> GetRange(const std::string& url, const ByteRange& range,
                        ResponseSink& sink) override {
    bool refused = false;
    GLV_TRY(Exchange(url, sink, range.length, &range, &refused));
    return !refused;
  }

  Status Get(const std::string& url, ResponseSink& sink, int64_t max_body) override {
    return Exchange(url, sink, max_body, nullptr, nullptr);
  }

 private:
  struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  // One GET with its redirects; for a range request, `range` and `refused` are set.
  Status Exchange(const std::string& url, ResponseSink& sink, int64_t max_body,
                  const ByteRange* range, bool* refused) {
    const Clock::time_point deadline = Clock::now() + options_.time_limit;
    // Both outlive the handle, which points at them.
    char error_buffer[CURL_ERROR_SIZE];
    Hop hop;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return HttpRequestError(url, "cannot create an HTTP request");

    hop.easy = easy.get();
    hop.sink = &sink;
    hop.may_redirect = static_cast<bool>(options_.redirect);
    hop.max_body = max_body;
    hop.range = range;
    if (Status s = Configure(easy.get(), hop, error_buffer); !s.ok()) {
      return HttpRequestError(url, s.error().message());
    }
    // Sent on every hop of the exchange. Identity, so that the bytes counted are the
    // resource's own: libcurl decodes nothing unless asked, and no server may compress.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (range != nullptr) {
      curl_slist* list = curl_slist_append(nullptr, ("Range: " + RangeHeaderValue(*range)).c_str());
      if (list != nullptr) list = curl_slist_append(list, "Accept-Encoding: identity");
      if (list == nullptr) return HttpRequestError(url, "cannot create an HTTP request");
      headers.reset(list);
      curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    }

    std::vector<std::string> via;
    std::string current = url;
    for (;;) {
      via.push_back(current);
      hop.Reset();
      error_buffer[0] = '\0';
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return TimeLimitError(current);
      curl_easy_setopt(easy.get(), CURLOPT_URL, current.c_str());
      // Connecting gets the same share, so that every time-out libcurl reports is the
      // overall deadline.
      curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));

      CURLcode rc = curl_easy_perform(easy.get());
      if (hop.refused) {
        *refused = true;
        return OkStatus();
      }
      if (hop.sink_error) return *hop.sink_error;
      if (hop.capped && rc == CURLE_WRITE_ERROR) return OkStatus();
      if (rc == CURLE_OPERATION_TIMEDOUT) {
        // libcurl's own text names only the last hop's share of the limit.
        return TimeLimitError(current);
      }
      if (rc != CURLE_OK) return HttpRequestError(current, CurlMessage(rc, error_buffer));

      if (!hop.redirect) {
        if (!hop.started) {
          long status = 0;
          curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
          hop.StartSink(status);
          if (hop.refused) *refused = true;
          if (hop.sink_error) return *hop.sink_error;
        }
        return OkStatus();
      }

      // The location is resolved here rather than taken from libcurl, whose own choice among
      // several Location headers need not be the one judged: the URL that the hook approves
      // is exactly the URL requested next.
      std::optional<std::string> resolved = ResolveLocation(current, hop.location);
      if (!resolved) return HttpRequestError(current, "unusable redirect location");
      std::string next_url = JudgedLocation(current, hop.location, *resolved);
      if (Status s = options_.redirect(next_url, via); !s.ok()) {
        return Error("Get " + Quote(next_url) + ": " + s.error().message(), s.error());
      }
      current = std::move(next_url);
    }
  }

  Status Configure(CURL* easy, Hop& hop, char* error_buffer) {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) set(CURLOPT_CAINFO, ca_file_.c_str());
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, &hop);
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, &hop);
    if (!ok) return Error("unsupported HTTP client setting");
    return OkStatus();
  }

  Error TimeLimitError(const std::string& url) const {
    return HttpTimeLimitError(url, options_.time_limit);
  }

  HttpClientOptions options_;
  std::string ca_file_;  // extra trusted authorities (tests only); empty in the product
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(std::string ca_file) : ca_file_(std::move(ca_file)) {}

  // libcurl is set up with the first client, not with the transport: every run has a
  // transport, but only check and download make requests, and the set-up (the TLS library's
  // above all, which reads its configuration files) is a good part of a short run's time.
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) override {
    InitCurlOnce();
    return std::make_unique<CurlClient>(options, ca_file_);
  }

 private:
  std::string ca_file_;
};

}  // namespace

HttpTransport& RealHttpTransport() {
  static CurlTransport* transport = new CurlTransport("");
  return *transport;
}

std::unique_ptr<HttpTransport> NewHttpTransportTrustingForTests(const std::string& ca_file) {
  return std::make_unique<CurlTransport>(ca_file);
}

}  // namespace glv::http
