// The release fetch: the HTTP clients of every update request, with the update redirect
// policy, and the download of the signed release document from the release endpoint.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/http.h"
#include "records/release.h"

namespace glv::release {

// The overall time limit of the release document request.
inline constexpr std::chrono::nanoseconds kFetchTimeLimit = std::chrono::seconds(12);

// A new client from `transport` with the overall time limit `limit` and the update redirect
// policy: a redirect is refused with "unsafe update redirect" once 5 requests have been made
// in the exchange (so at most 4 redirects are followed), or when its target fails SafeURL.
std::unique_ptr<http::HttpClient> Client(http::HttpTransport& transport,
                                         std::chrono::nanoseconds limit);

struct Fetched {
  std::string bytes;         // the document exactly as the server sent it
  records::Release release;  // the release it carries, verified
};

// Downloads the signed release document at `url` within `limit` and verifies it. Errors:
// "updates require HTTPS (HTTP is allowed only on loopback)" (no request is made),
// "release server returned %d", the client's own errors, and Verify's errors; a body longer
// than 65536 bytes is read only to 65537 bytes and then refused by Verify.
Result<Fetched> FetchWith(http::HttpTransport& transport, std::string_view url,
                          std::chrono::nanoseconds limit);

// FetchWith the real transport and kFetchTimeLimit.
Result<Fetched> Fetch(std::string_view url);

}  // namespace glv::release
