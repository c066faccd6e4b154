// The shared wording of HTTP errors.
#include "http/http_errors.h"

#include <utility>

#include "base/text.h"

namespace glv::http {
namespace {

// Picks the largest unit that divides the limit evenly, after dropping any fraction of a
// millisecond: 1800000 ms gives "30m", 90000 gives "90s", 1500 gives "1500ms". The test for ms > 0
// makes zero read "0s", not "0m".
std::string FormatLimit(std::chrono::nanoseconds limit) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (ms % 60000 == 0 && ms > 0) return std::to_string(ms / 60000) + "m";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

}  // namespace

Error HttpRequestError(const std::string& url, std::string reason) {
  return Error("Get " + Quote(url) + ": " + std::move(reason));
}

Error HttpTimeLimitError(const std::string& url, std::chrono::nanoseconds limit) {
  return HttpRequestError(url, "time limit of " + FormatLimit(limit) + " exceeded");
}

}  // namespace glv::http
