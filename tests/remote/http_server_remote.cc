// TestHttpServer for test programs whose servers run in glv-test-server: every call is a
// control request. HTTPS servers are named "localhost", on both loopback addresses, because
// Wine's TLS matches a certificate against DNS names only, never against an IP address.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "remote/remote_control.h"
#include "support/http_server.h"

namespace glv::testing {
namespace {

// The lines that the test server answers `query` with; a failure of the exchange fails the test.
std::vector<std::string> ControlLines(const std::string& query) {
  Result<std::string> got = remote::Control(query);
  if (!got.ok()) {
    ADD_FAILURE() << got.error().message();
    return {};
  }
  std::vector<std::string> out;
  std::istringstream in(*got);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

struct TestHttpServer::Impl {
  Scheme scheme = Scheme::kHttp;
  std::string host;  // as written in URLs
  int id = 0;
  int port = -1;
};

TestHttpServer::TestHttpServer(Scheme scheme, std::string address) : impl_(new Impl) {
  impl_->scheme = scheme;
  if (scheme != Scheme::kHttp) address = "localhost";
  impl_->host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  const char* name = scheme == Scheme::kHttp    ? "http"
                     : scheme == Scheme::kHttps ? "https"
                                                : "https-untrusted";
  Result<std::string> got = remote::Control(std::string("/new?scheme=") + name +
                                            "&address=" + remote::QueryEscape(address));
  if (!got.ok()) {
    ADD_FAILURE() << got.error().message();
    return;
  }
  std::istringstream in(*got);
  in >> impl_->id >> impl_->port;
}

TestHttpServer::~TestHttpServer() {
  if (impl_->id == 0) return;
  Result<std::string> got = remote::Control("/close?id=" + std::to_string(impl_->id));
  if (!got.ok()) ADD_FAILURE() << got.error().message();
}

void TestHttpServer::Set(const std::string& path, Reply reply) {
  std::string query = "/set?id=" + std::to_string(impl_->id) +
                      "&path=" + remote::QueryEscape(path) +
                      "&status=" + std::to_string(reply.status);
  if (reply.trickle_after) query += "&trickle=" + std::to_string(*reply.trickle_after);
  if (!reply.file.empty()) query += "&file=" + remote::QueryEscape(reply.file);
  if (reply.ignore_range) query += "&ignore_range=1";
  if (!reply.content_range.empty()) {
    query += "&content_range=" + remote::QueryEscape(reply.content_range);
  }
  if (reply.bytes_per_second > 0) query += "&rate=" + std::to_string(reply.bytes_per_second);
  std::string corrupt;
  for (int64_t c : reply.corrupt) corrupt += (corrupt.empty() ? "" : ",") + std::to_string(c);
  if (!corrupt.empty()) query += "&corrupt=" + corrupt;
  for (size_t i = 0; i < reply.headers.size(); ++i) {
    const auto& [name, value] = reply.headers[i];
    query += "&h" + std::to_string(i) + "=" + remote::QueryEscape(name + ":" + value);
  }
  // The body goes through a file: the control channel carries no request bodies.
  std::string body_file;
  if (!reply.body.empty()) {
    body_file = remote::TempFileName();
    std::ofstream out(body_file, std::ios::binary);
    out.write(reply.body.data(), static_cast<std::streamsize>(reply.body.size()));
    out.close();
    if (!out) {
      ADD_FAILURE() << "cannot write " << body_file;
      return;
    }
    query += "&body=" + remote::QueryEscape(body_file);
  }
  Result<std::string> got = remote::Control(query);
  if (!body_file.empty()) std::remove(body_file.c_str());
  if (!got.ok()) ADD_FAILURE() << got.error().message();
}

void TestHttpServer::Redirect(const std::string& path, const std::string& location, int status) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", location);
  Set(path, std::move(reply));
}

std::string TestHttpServer::URL(const std::string& path) const {
  return URLWithHost(impl_->host, path);
}

std::string TestHttpServer::URLWithHost(const std::string& host, const std::string& path) const {
  std::string scheme = impl_->scheme == Scheme::kHttp ? "http" : "https";
  return scheme + "://" + host + ":" + std::to_string(impl_->port) + path;
}

int TestHttpServer::port() const { return impl_->port; }

std::vector<std::string> TestHttpServer::Ranges() const {
  return ControlLines("/ranges?id=" + std::to_string(impl_->id));
}

int64_t TestHttpServer::BytesServed() const {
  Result<std::string> got = remote::Control("/served?id=" + std::to_string(impl_->id));
  if (!got.ok()) {
    ADD_FAILURE() << got.error().message();
    return -1;
  }
  return std::strtoll(got->c_str(), nullptr, 10);
}

std::vector<std::string> TestHttpServer::Requests() const {
  return ControlLines("/requests?id=" + std::to_string(impl_->id));
}

}  // namespace glv::testing
