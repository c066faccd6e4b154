// The loopback test server, on cpp-httplib. Each connection is handled on the library's own
// worker threads; the canned replies are guarded by one mutex.
#include "support/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "support/test_ca.h"

namespace glv::testing {

// Serves canned replies from a port picked at construction, with the accept loop on a thread of
// its own. Each GET is logged and looked up by path under the mutex, then answered from a copy of
// the reply: a streamed file, a slow trickle or a plain body, in that order of preference. The
// handlers use this state through a plain pointer, so the destructor raises the stop flag, stops
// the server and joins the thread before the state goes away.
struct TestHttpServer::Impl {
  Scheme scheme;
  std::string address;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = -1;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::map<std::string, Reply> replies;
  std::vector<std::string> requests;

  void Handle(const httplib::Request& req, httplib::Response& res);
  // Waits up to `d` for the server to stop; true when it is stopping.
  bool WaitStop(std::chrono::milliseconds d) {
    // The predicate is tested before waiting, so a stop that came earlier returns at once and a
    // spurious wakeup doesn't end the wait.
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
    // Copied so that the lock is free while the body is sent, and a later Set can't change a reply
    // under way.
    reply = it->second;
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  const std::string type = "application/octet-stream";

  if (!reply.file.empty()) {
    // Shared with the lambda below, because the library calls it after Handle has returned.
    auto in = std::make_shared<std::ifstream>(reply.file, std::ios::binary);
    in->seekg(0, std::ios::end);
    size_t size = static_cast<size_t>(in->tellg());
    res.set_content_provider(
        size, type, [in](size_t offset, size_t length, httplib::DataSink& sink) {
          static thread_local std::vector<char> buffer(1 << 20);
          // A read cut short by the end of the file leaves the stream in a failed state, in which
          // the next read would do nothing.
          in->clear();
          in->seekg(static_cast<std::streamoff>(offset));
          // At most 1 MiB a call: a file of 2.5 MiB goes out as 1, 1 and 0.5 MiB, each call
          // starting at the offset reached so far.
          size_t n = std::min(length, buffer.size());
          in->read(buffer.data(), static_cast<std::streamsize>(n));
          return in->gcount() > 0 && sink.write(buffer.data(), static_cast<size_t>(in->gcount()));
        });
    return;
  }
  if (reply.trickle_after) {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    // Capped at the body's size. With 10 bytes and trickle_after 4, four go out at once and the
    // other six one by one, about 100 ms apart.
    size_t burst = std::min(*reply.trickle_after, body->size());
    res.set_content_provider(body->size(), type,
                             [this, body, burst](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < burst)
                                 return sink.write(body->data() + offset, burst - offset);
                               // Giving up here keeps shutdown short; 600 bytes still to trickle
                               // would otherwise hold it up for a minute.
                               if (WaitStop(std::chrono::milliseconds(100))) return false;
                               return sink.write(body->data() + offset, 1);
                             });
    return;
  }
  if (!reply.body.empty() || reply.status == 200) res.set_content(reply.body, type);
}

TestHttpServer::TestHttpServer(Scheme scheme, std::string address) : impl_(new Impl) {
  impl_->scheme = scheme;
  impl_->address = std::move(address);
  if (scheme == Scheme::kHttps) {
    const TestCertificates& certs = TestCA();
    impl_->server =
        std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid()) {
    ADD_FAILURE() << "cannot set up the test server";
    // Port stays -1 and no thread starts, which the destructor allows for.
    return;
  }
  Impl* impl = impl_.get();
  impl_->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  });
  // Bound before the thread starts, so the port is known once the constructor returns.
  impl_->port = impl_->server->bind_to_any_port(impl_->address);
  if (impl_->port <= 0) {
    ADD_FAILURE() << "cannot listen on " << impl_->address;
    return;
  }
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs; it starts within microseconds.
  while (!impl_->server->is_running()) std::this_thread::yield();
}

TestHttpServer::~TestHttpServer() {
  {
    // Set under the lock, or a handler between testing the flag and going to sleep could miss the
    // wakeup.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  if (impl_->thread.joinable()) {
    impl_->server->stop();
    impl_->thread.join();
  }
}

void TestHttpServer::Set(const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replaces any earlier reply for the path, from the next request on.
  impl_->replies[path] = std::move(reply);
}

void TestHttpServer::Redirect(const std::string& path, const std::string& location, int status) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", location);
  Set(path, std::move(reply));
}

std::string TestHttpServer::URL(const std::string& path) const {
  // Only an IPv6 address contains a colon, and a URL needs brackets round it: "::1" becomes
  // "[::1]", which keeps the port apart.
  bool v6 = impl_->address.find(':') != std::string::npos;
  return URLWithHost(v6 ? "[" + impl_->address + "]" : impl_->address, path);
}

std::string TestHttpServer::URLWithHost(const std::string& host, const std::string& path) const {
  std::string scheme = impl_->scheme == Scheme::kHttps ? "https" : "http";
  return scheme + "://" + host + ":" + std::to_string(impl_->port) + path;
}

int TestHttpServer::port() const { return impl_->port; }

std::vector<std::string> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

}  // namespace glv::testing
