// libFuzzer target for the update URL policy. Oracle: a URL that the policy approves is read
// a second time, in the simplest way that an HTTP client reads it (scheme up to "://", the
// authority up to the first "/", "?" or "#"), and by libcurl's URL parser, which makes the
// requests: both must find an allowed scheme and host, no user information and no fragment.
#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "release/url_policy.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool LoopbackName(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

void CheckSimpleReading(std::string_view url) {
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u > 0x20 && u < 0x7f && c != '\\');
  }
  const size_t scheme_end = url.find("://");
  FUZZ_CHECK(scheme_end != std::string_view::npos);
  const std::string scheme = Lower(url.substr(0, scheme_end));
  FUZZ_CHECK(scheme == "http" || scheme == "https");
  const std::string_view after = url.substr(scheme_end + 3);
  const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
  FUZZ_CHECK(authority.find('@') == std::string_view::npos);
  const size_t hash = url.find('#');
  FUZZ_CHECK(hash == std::string_view::npos || hash + 1 == url.size());
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  FUZZ_CHECK(!host.empty());
  const std::string_view port = authority.substr(host.size());
  FUZZ_CHECK(port.empty() ||
             (port.front() == ':' && port.find_first_not_of("0123456789", 1) == port.npos));
  if (scheme == "http") FUZZ_CHECK(LoopbackName(host));
}

void CheckCurlReading(const std::string& url) {
  CURLU* h = curl_url();
  FUZZ_CHECK(h != nullptr);
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    FUZZ_CHECK(curl_url_get(h, CURLUPART_USER, &part, 0) == CURLUE_NO_USER);
    FUZZ_CHECK(curl_url_get(h, CURLUPART_PASSWORD, &part, 0) == CURLUE_NO_PASSWORD);
    if (curl_url_get(h, CURLUPART_FRAGMENT, &part, 0) == CURLUE_OK) {
      const bool empty = part[0] == '\0';
      curl_free(part);
      FUZZ_CHECK(empty);
    }
    FUZZ_CHECK(curl_url_get(h, CURLUPART_SCHEME, &part, 0) == CURLUE_OK);
    const std::string scheme = part;
    curl_free(part);
    FUZZ_CHECK(scheme == "http" || scheme == "https");
    FUZZ_CHECK(curl_url_get(h, CURLUPART_HOST, &part, 0) == CURLUE_OK);
    const std::string host = part;
    curl_free(part);
    FUZZ_CHECK(!host.empty());
    if (scheme == "http") FUZZ_CHECK(LoopbackName(host));
  }
  curl_url_cleanup(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  if (!glv::release::SafeURL(url)) return 0;
  CheckSimpleReading(url);
  CheckCurlReading(url);
  return 0;
}
