// The wording that every HTTP backend gives its errors, so that a failure reads the same
// whichever system library carried the request.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace glv::http {

// `Get "<url>": <reason>`.
Error HttpRequestError(const std::string& url, std::string reason);

// `Get "<url>": time limit of <limit> exceeded`, the limit as the caller set it ("12s",
// "30m", "1500ms").
Error HttpTimeLimitError(const std::string& url, std::chrono::nanoseconds limit);

}  // namespace glv::http
