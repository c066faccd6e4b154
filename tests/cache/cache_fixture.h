// Shared set-up of the package cache tests: a temporary workspace, an HTTPS server on
// loopback that the client under test trusts, and releases signed with the test key.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"
#include "http/http.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "records/release.h"
#include "support/http_server.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace glv::cache {

using testing::Sha256Hex;

// The package record that `content` served at `url` matches.
inline records::Package PackageOf(std::string_view content, std::string url) {
  return records::Package{std::move(url), testing::Sha256Hex(content),
                          static_cast<int64_t>(content.size())};
}

// "ok" or the error's message.
inline std::string Outcome(const Status& s) { return s.ok() ? "ok" : s.error().message(); }
inline std::string Outcome(const Result<records::Release>& r) { return Outcome(r.status()); }

// Hands out the clients of another transport with their time limit capped, and records the
// limits asked for.
class CappedTransport final : public http::HttpTransport {
 public:
  CappedTransport(http::HttpTransport& real, std::chrono::nanoseconds cap)
      : real_(real), cap_(cap) {}
  std::unique_ptr<http::HttpClient> NewClient(const http::HttpClientOptions& options) override {
    requested.push_back(options.time_limit);
    http::HttpClientOptions capped = options;
    capped.time_limit = std::min(options.time_limit, cap_);
    return real_.NewClient(capped);
  }
  std::vector<std::chrono::nanoseconds> requested;

 private:
  http::HttpTransport& real_;
  std::chrono::nanoseconds cap_;
};

class CacheTest : public ::testing::Test {
 protected:
  CacheTest() { opts_.work = dir_.path(); }

  std::string Path(std::string_view name) const { return platform::JoinPath(opts_.work, name); }

  // The signed release document whose "windows" package is `pkg`.
  static std::string DocumentFor(const records::Package& pkg) {
    return testing::SignedEnvelope(testing::ReleaseJson(testing::TestRelease(pkg)));
  }

  // Serves the release for `pkg` at /release.json and points `opts_.url` at it.
  std::string ServeRelease(const records::Package& pkg) {
    std::string doc = DocumentFor(pkg);
    server_.Set("/release.json", testing::Reply{200, doc});
    opts_.url = server_.URL("/release.json");
    return doc;
  }

  // Serves `content` at `path`; returns its URL.
  std::string ServePackage(const std::string& path, std::string content) {
    server_.Set(path, testing::Reply{200, std::move(content)});
    return server_.URL(path);
  }

  testing::TempDir dir_;
  options opts_;
  testing::TestHttpServer server_{testing::TestHttpServer::Scheme::kHttps};
  std::unique_ptr<http::HttpTransport> transport_ =
      http::NewHttpTransportTrustingForTests(testing::TestCA().ca_file);
  platform::Env env_{&platform::RealFileSystem(), transport_.get(), nullptr};
};

}  // namespace glv::cache
