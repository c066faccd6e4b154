// The URL that a redirect leads to, as the redirect hook judges it and as the client then
// requests it: the Location value resolved against the current URL, with the authority and
// the fragment exactly as the server wrote them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace glv::http {

// Resolves `location` (a Location header value, surrounding white space already removed)
// against `current` (an absolute URL). A location with a scheme is taken as written; one that
// starts with "//" gets the current scheme; any other reference is resolved by the standard
// URI rules (dot segments removed), keeping its own fragment. Returns nullopt when `location`
// is empty or `current` has no scheme.
std::optional<std::string> ResolveLocation(std::string_view current, std::string_view location);

}  // namespace glv::http
