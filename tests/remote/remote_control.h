// The control channel to glv-test-server, for test programs whose loopback servers run in
// that native program (see tests/remote/test_server.cc). Its address comes from the
// environment variable GLV_TEST_SERVER ("127.0.0.1:<port>").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace glv::testing::remote {

// Sends one control request ("/new?scheme=http&...") and returns the response body; any
// status but 200 is an error carrying the server's reason.
Result<std::string> Control(const std::string& path_and_query);

// `text` with every byte but letters, digits, '-', '.', '_' and '~' percent-encoded, for a
// query parameter.
std::string QueryEscape(std::string_view text);

// A fresh file name in the system's temporary directory, for handing bytes to the server.
std::string TempFileName();

}  // namespace glv::testing::remote
