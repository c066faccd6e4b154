// The loopback test server, on cpp-httplib. Each connection is handled on the library's own
// worker threads; the canned replies are guarded by one mutex.
#include "support/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "support/test_ca.h"

namespace glv::testing {

struct TestHttpServer::Impl {
  Scheme scheme;
  std::string address;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // For "localhost": the same port on ::1.
  std::unique_ptr<httplib::Server> server6;
  std::thread thread6;
  int port = -1;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::map<std::string, Reply> replies;
  std::vector<std::string> requests;
  std::vector<std::string> ranges;
  std::atomic<int64_t> bytes_served{0};

  void Handle(const httplib::Request& req, httplib::Response& res);
  // The body of a file or of a reply with range, corruption or rate settings.
  void ServeBody(const Reply& reply, const httplib::Ranges& asked, httplib::Response& res);
  bool WaitStopUntil(std::chrono::steady_clock::time_point t) {
    std::unique_lock<std::mutex> lock(mu);
    return stop_cv.wait_until(lock, t, [this] { return stopping; });
  }
  // Waits up to `d` for the server to stop; true when it is stopping.
  bool WaitStop(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    return stop_cv.wait_for(lock, d, [this] { return stopping; });
  }
};

void TestHttpServer::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  Reply reply;
  // This library version cuts every body to a requested range itself, yet answers 200: the
  // ranges are taken from it here and served as servers do, with 206 and Content-Range.
  const httplib::Ranges asked = req.ranges;
  const_cast<httplib::Request&>(req).ranges.clear();
  {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(req.path);
    ranges.push_back(req.get_header_value("Range"));
    auto it = replies.find(req.path);
    if (it == replies.end()) {
      res.status = 404;
      return;
    }
    reply = it->second;
  }
  res.status = reply.status;
  // Straight into the header map: several headers of one name are all sent, in order.
  for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
  const std::string type = "application/octet-stream";

  if (!reply.file.empty() || !asked.empty() || !reply.corrupt.empty() ||
      reply.bytes_per_second > 0) {
    ServeBody(reply, asked, res);
    return;
  }
  if (reply.trickle_after) {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    size_t burst = std::min(*reply.trickle_after, body->size());
    res.set_content_provider(body->size(), type,
                             [this, body, burst](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < burst)
                                 return sink.write(body->data() + offset, burst - offset);
                               if (WaitStop(std::chrono::milliseconds(100))) return false;
                               return sink.write(body->data() + offset, 1);
                             });
    return;
  }
  if (!reply.body.empty() || reply.status == 200) res.set_content(reply.body, type);
  bytes_served += static_cast<int64_t>(reply.body.size());
}

void TestHttpServer::Impl::ServeBody(const Reply& reply, const httplib::Ranges& asked,
                                     httplib::Response& res) {
  std::shared_ptr<std::ifstream> in;
  auto body = std::make_shared<std::string>(reply.body);
  int64_t total = static_cast<int64_t>(body->size());
  if (!reply.file.empty()) {
    in = std::make_shared<std::ifstream>(reply.file, std::ios::binary);
    in->seekg(0, std::ios::end);
    total = static_cast<int64_t>(in->tellg());
  }
  int64_t start = 0, length = total;
  if (asked.size() == 1 && reply.status == 200 && !reply.ignore_range) {
    int64_t first = asked[0].first, last = asked[0].second;
    if (first < 0) first = total - last, last = total - 1;  // a suffix range
    if (last < 0 || last >= total) last = total - 1;
    if (first > last || first >= total) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(total));
      return;
    }
    start = first;
    length = last - first + 1;
    res.status = 206;
    res.set_header("Content-Range", !reply.content_range.empty()
                                        ? reply.content_range
                                        : "bytes " + std::to_string(first) + "-" +
                                              std::to_string(last) + "/" + std::to_string(total));
  }
  const std::vector<int64_t> corrupt = reply.corrupt;
  const int64_t rate = reply.bytes_per_second;
  const auto began = std::chrono::steady_clock::now();
  res.set_content_provider(
      static_cast<size_t>(length), "application/octet-stream",
      [this, in, body, start, corrupt, rate, began](size_t offset, size_t left,
                                                    httplib::DataSink& sink) {
        // Throttled bodies go out in small pieces, each once the rate allows it.
        std::vector<char> piece(std::min<size_t>(left, rate > 0 ? 64 * 1024 : 1 << 20));
        const int64_t at = start + static_cast<int64_t>(offset);
        if (in) {
          in->clear();
          in->seekg(static_cast<std::streamoff>(at));
          in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
          piece.resize(static_cast<size_t>(in->gcount()));
        } else {
          piece.assign(body->begin() + at, body->begin() + at + static_cast<int64_t>(piece.size()));
        }
        if (piece.empty()) return false;
        for (int64_t c : corrupt) {
          if (c >= at && c < at + static_cast<int64_t>(piece.size())) piece[c - at] ^= 0xff;
        }
        if (rate > 0) {
          const auto due = began + std::chrono::microseconds((static_cast<int64_t>(offset) +
                                                              static_cast<int64_t>(piece.size())) *
                                                             1000000 / rate);
          if (WaitStopUntil(due)) return false;
        }
        if (!sink.write(piece.data(), piece.size())) return false;
        bytes_served += static_cast<int64_t>(piece.size());
        return true;
      });
}

namespace {

// Whether a socket can be bound on ::1 (machines and containers without IPv6 cannot).
bool HasIpv6Loopback() {
  static const bool has = [] {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }();
  return has;
}

std::unique_ptr<httplib::Server> NewServer(TestHttpServer::Scheme scheme) {
  std::unique_ptr<httplib::Server> server;
  if (scheme == TestHttpServer::Scheme::kHttp) {
    server = std::make_unique<httplib::Server>();
  } else {
    const TestCertificates& certs = TestCA();
    bool trusted = scheme == TestHttpServer::Scheme::kHttps;
    server = std::make_unique<httplib::SSLServer>(
        (trusted ? certs.cert_file : certs.untrusted_cert_file).c_str(),
        (trusted ? certs.key_file : certs.untrusted_key_file).c_str());
  }
  // Each connection holds a worker while it stays open. Clients that keep idle connections
  // pooled after their session ended (Wine's WinHTTP does, for a while) would otherwise take
  // every worker and stall the next request for the keep-alive time.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server->set_keep_alive_timeout(1);
  return server;
}

}  // namespace

TestHttpServer::TestHttpServer(Scheme scheme, std::string address) : impl_(new Impl) {
  impl_->scheme = scheme;
  impl_->address = std::move(address);
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  };
  const bool both = impl_->address == "localhost" && HasIpv6Loopback();
  // With both loopback addresses, a port free on 127.0.0.1 may be taken on ::1: try a few.
  for (int attempt = 0; attempt < 5 && impl_->port <= 0; ++attempt) {
    impl_->server = NewServer(scheme);
    if (!impl_->server->is_valid()) {
      ADD_FAILURE() << "cannot set up the test server";
      return;
    }
    impl_->server->Get(".*", handler);
    impl_->port = impl_->server->bind_to_any_port(impl_->address == "localhost" ? "127.0.0.1"
                                                                                : impl_->address);
    if (impl_->port <= 0) {
      ADD_FAILURE() << "cannot listen on " << impl_->address;
      return;
    }
    if (!both) break;
    impl_->server6 = NewServer(scheme);
    impl_->server6->Get(".*", handler);
    if (!impl_->server6->bind_to_port("::1", impl_->port)) {
      impl_->server6.reset();
      impl_->port = -1;
    }
  }
  if (impl_->port <= 0) {
    ADD_FAILURE() << "cannot listen on one port of both loopback addresses";
    return;
  }
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  if (impl_->server6) impl_->thread6 = std::thread([impl] { impl->server6->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs; it starts within microseconds.
  while (!impl_->server->is_running() || (impl_->server6 && !impl_->server6->is_running())) {
    std::this_thread::yield();
  }
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  if (impl_->thread.joinable()) {
    impl_->server->stop();
    impl_->thread.join();
  }
  if (impl_->thread6.joinable()) {
    impl_->server6->stop();
    impl_->thread6.join();
  }
}

void TestHttpServer::Set(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->replies[path] = std::move(reply);
}

void TestHttpServer::Redirect(const std::string& path, const std::string& location, int status) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", location);
  Set(path, std::move(reply));
}

std::string TestHttpServer::URL(const std::string& path) const {
  const bool v6 = impl_->address.find(':') != std::string::npos;
  return URLWithHost(v6 ? "[" + impl_->address + "]" : impl_->address, path);
}

std::string TestHttpServer::URLWithHost(const std::string& host, const std::string& path) const {
  std::string scheme = impl_->scheme == Scheme::kHttp ? "http" : "https";
  return scheme + "://" + host + ":" + std::to_string(impl_->port) + path;
}

int TestHttpServer::port() const { return impl_->port; }

std::vector<std::string> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::vector<std::string> TestHttpServer::Ranges() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->ranges;
}

int64_t TestHttpServer::BytesServed() const { return impl_->bytes_served; }

}  // namespace glv::testing
