// The answer to a single-range request, judged the same way by both backends.
#pragma once

#include <string_view>

#include "http/http.h"

namespace glv::http {

// The request's header values: "bytes=<first>-<last>".
std::string RangeHeaderValue(const ByteRange& range);

// Whether a final response with `status` and the Content-Range header `content_range` (empty
// when absent; several values joined by commas count as a mismatch) serves exactly `range`:
// status 206 and "bytes <first>-<last>/<total>", the unit in any letter case, white space
// around the value allowed.
bool ServesRange(int status, std::string_view content_range, const ByteRange& range);

}  // namespace glv::http
