// glv-test-server: the tests' loopback HTTP and HTTPS servers, run as a native program for
// test programs that cannot run them in-process (the Windows tests under Wine: the server
// library and OpenSSL are not built for Windows). A test program drives it over plain HTTP on
// a control port of 127.0.0.1, one server per TestHttpServer object:
//
//   /new?scheme=http|https|https-untrusted&address=A   -> "<id> <port>"
//   /set?id=I&path=P&status=S[&trickle=N][&body=F][&file=F](&h<n>=NAME:VALUE)*
//        [&ignore_range=1][&content_range=V][&corrupt=O,O...][&rate=N]
//        body: a file whose bytes become the reply's body, read at once
//        file: a file streamed as the body on every request
//   /requests?id=I                                      -> the paths requested, one a line
//   /ranges?id=I                                        -> their Range headers, one a line
//   /served?id=I                                        -> the body bytes sent so far
//   /close?id=I
//   /ca                                                 -> the test authority, PEM
//
// File names may be Windows paths ("Z:\dir\f", "C:\users\..."); they are found through the
// drive links of $WINEPREFIX. Once it listens, the program writes its control port and a line
// end to standard output; it stops on SIGINT or SIGTERM.
#include <httplib.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/http_server.h"
#include "support/test_ca.h"

namespace {

using glv::testing::Reply;
using glv::testing::TestHttpServer;

// A Windows path as the native side sees it; other paths pass unchanged.
std::string NativePath(const std::string& path) {
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/')) {
    return path;
  }
  const char* prefix = std::getenv("WINEPREFIX");
  const char* home = std::getenv("HOME");
  std::string root = prefix != nullptr && *prefix != '\0'
                         ? prefix
                         : std::string(home != nullptr ? home : "") + "/.wine";
  std::string out = root + "/dosdevices/" +
                    static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))) + ":";
  for (size_t i = 2; i < path.size(); ++i) out += path[i] == '\\' ? '/' : path[i];
  return out;
}

std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Servers {
 public:
  void Install(httplib::Server& control) {
    control.Get("/new", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("scheme");
      TestHttpServer::Scheme scheme = TestHttpServer::Scheme::kHttp;
      if (name == "https") scheme = TestHttpServer::Scheme::kHttps;
      if (name == "https-untrusted") scheme = TestHttpServer::Scheme::kHttpsUntrusted;
      auto server = std::make_unique<TestHttpServer>(scheme, req.get_param_value("address"));
      if (server->port() <= 0) return Fail(res, "cannot listen");
      std::lock_guard<std::mutex> lock(mu_);
      int id = next_id_++;
      res.set_content(std::to_string(id) + " " + std::to_string(server->port()), "text/plain");
      servers_[id] = std::move(server);
    });
    control.Get("/set", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      reply.status = std::atoi(req.get_param_value("status").c_str());
      if (req.has_param("trickle")) {
        reply.trickle_after = std::strtoull(req.get_param_value("trickle").c_str(), nullptr, 10);
      }
      if (req.has_param("body")) {
        bool ok = false;
        reply.body = ReadFile(NativePath(req.get_param_value("body")), &ok);
        if (!ok) return Fail(res, "cannot read " + req.get_param_value("body"));
      }
      if (req.has_param("file")) reply.file = NativePath(req.get_param_value("file"));
      reply.ignore_range = req.has_param("ignore_range");
      reply.content_range = req.get_param_value("content_range");
      if (req.has_param("rate")) {
        reply.bytes_per_second = std::strtoll(req.get_param_value("rate").c_str(), nullptr, 10);
      }
      const std::string corrupt = req.get_param_value("corrupt");
      for (const char* p = corrupt.c_str(); *p != '\0';) {
        char* end = nullptr;
        reply.corrupt.push_back(std::strtoll(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
      }
      // Numbered, since the query parser drops a repeated name=value pair.
      for (int i = 0; req.has_param("h" + std::to_string(i)); ++i) {
        std::string header = req.get_param_value("h" + std::to_string(i));
        size_t colon = header.find(':');
        if (colon == std::string::npos) return Fail(res, "header without a colon");
        reply.headers.emplace_back(header.substr(0, colon), header.substr(colon + 1));
      }
      TestHttpServer* server = Find(req);
      if (server == nullptr) return Fail(res, "no such server");
      server->Set(req.get_param_value("path"), std::move(reply));
      res.set_content("ok", "text/plain");
    });
    control.Get("/requests", [this](const httplib::Request& req, httplib::Response& res) {
      TestHttpServer* server = Find(req);
      if (server == nullptr) return Fail(res, "no such server");
      std::string out;
      for (const std::string& path : server->Requests()) out += path + "\n";
      res.set_content(out, "text/plain");
    });
    control.Get("/ranges", [this](const httplib::Request& req, httplib::Response& res) {
      TestHttpServer* server = Find(req);
      if (server == nullptr) return Fail(res, "no such server");
      std::string out;
      for (const std::string& range : server->Ranges()) out += range + "\n";
      res.set_content(out, "text/plain");
    });
    control.Get("/served", [this](const httplib::Request& req, httplib::Response& res) {
      TestHttpServer* server = Find(req);
      if (server == nullptr) return Fail(res, "no such server");
      res.set_content(std::to_string(server->BytesServed()), "text/plain");
    });
    control.Get("/close", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_ptr<TestHttpServer> server;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = servers_.find(std::atoi(req.get_param_value("id").c_str()));
        if (it == servers_.end()) return Fail(res, "no such server");
        server = std::move(it->second);
        servers_.erase(it);
      }
      server.reset();  // stops it, outside the lock
      res.set_content("ok", "text/plain");
    });
    control.Get("/ca", [](const httplib::Request&, httplib::Response& res) {
      bool ok = false;
      std::string pem = ReadFile(glv::testing::TestCA().ca_file, &ok);
      if (!ok) return Fail(res, "no test authority");
      res.set_content(pem, "text/plain");
    });
  }

  void CloseAll() {
    std::lock_guard<std::mutex> lock(mu_);
    servers_.clear();
  }

 private:
  static void Fail(httplib::Response& res, const std::string& why) {
    res.status = 500;
    res.set_content(why, "text/plain");
  }

  // Servers live until /close or the end; a pointer handed out stays valid meanwhile, as one
  // test program never closes a server while it still sets it up.
  TestHttpServer* Find(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = servers_.find(std::atoi(req.get_param_value("id").c_str()));
    return it == servers_.end() ? nullptr : it->second.get();
  }

  std::mutex mu_;
  int next_id_ = 1;
  std::map<int, std::unique_ptr<TestHttpServer>> servers_;
};

}  // namespace

int main() {
  // Signals are taken by one thread that stops the control server, so that the servers and
  // the test authority's directory are cleaned up on the way out.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  glv::testing::TestCA();  // made before any request can wait on it
  httplib::Server control;
  // Control requests come one per connection; the clients may leave theirs open for a while.
  control.set_keep_alive_max_count(1);
  control.new_task_queue = [] { return new httplib::ThreadPool(64); };
  Servers servers;
  servers.Install(control);
  const int port = control.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "glv-test-server: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    control.stop();
  });
  control.listen_after_bind();
  servers.CloseAll();
  waiter.detach();
  return 0;
}
