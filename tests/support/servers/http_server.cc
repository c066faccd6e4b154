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

  void Handle(const httplib::Request& req, httplib::Response& res);
  // Waits up to `d` for the server to stop; true when it is stopping.
  bool WaitStop(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    return stop_cv.wait_for(lock, d, [this] { return stopping; });
  }
};

void TestHttpServer::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(req.path);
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

  if (!reply.file.empty()) {
    auto in = std::make_shared<std::ifstream>(reply.file, std::ios::binary);
    in->seekg(0, std::ios::end);
    size_t size = static_cast<size_t>(in->tellg());
    res.set_content_provider(
        size, type, [in](size_t offset, size_t length, httplib::DataSink& sink) {
          static thread_local std::vector<char> buffer(1 << 20);
          in->clear();
          in->seekg(static_cast<std::streamoff>(offset));
          size_t n = std::min(length, buffer.size());
          in->read(buffer.data(), static_cast<std::streamsize>(n));
          return in->gcount() > 0 && sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
        });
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

}  // namespace glv::testing
