// The one policy every URL the updater requests must pass.
#pragma once

#include <string_view>

namespace glv::release {

// True when `url` may be requested: HTTPS to any host, plain HTTP only to "localhost",
// "127.0.0.1" or "[::1]", and never with user information or a non-empty fragment.
bool SafeURL(std::string_view url);

}  // namespace glv::release
