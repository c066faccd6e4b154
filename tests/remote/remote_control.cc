// The control channel runs over the HTTP client of the platform layer: the control server is
// plain HTTP on 127.0.0.1, so nothing beyond the client under test is needed to reach it.
#include "remote/remote_control.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "http/http.h"
#include "platform/env.h"

namespace glv::testing::remote {
namespace {

class StringSink final : public http::ResponseSink {
 public:
  Status Start(int status) override {
    status_ = status;
    return OkStatus();
  }
  Status Write(const char* data, size_t n) override {
    body_.append(data, n);
    return OkStatus();
  }
  int status_ = 0;
  std::string body_;
};

}  // namespace

Result<std::string> Control(const std::string& path_and_query) {
  const char* address = std::getenv("GLV_TEST_SERVER");
  if (address == nullptr || *address == '\0') {
    return Error("GLV_TEST_SERVER is not set: start the tests through glv-test-server");
  }
  http::HttpClientOptions options;
  options.time_limit = std::chrono::seconds(30);
  StringSink sink;
  Status s = http::RealHttpTransport().NewClient(options)->Get(
      "http://" + std::string(address) + path_and_query, sink, int64_t{1} << 30);
  if (!s.ok()) return s.error();
  if (sink.status_ != 200) {
    return Error("test server: " + path_and_query + ": " + std::to_string(sink.status_) + " " +
                 sink.body_);
  }
  return sink.body_;
}

std::string QueryEscape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string TempFileName() {
  static std::mt19937_64 random{std::random_device{}()};
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return (dir / ("glv-reply-" + std::to_string(random()))).string();
}

}  // namespace glv::testing::remote
