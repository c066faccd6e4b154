// The HTTP client on WinHTTP. WinHTTP runs asynchronously here, so that every wait for it is a
// wait of ours with the exchange's deadline: its own time-outs are per operation and would let
// a server that trickles its body run far past the limit. When the deadline passes the request
// handle is closed, which cancels whatever operation is pending. WinHTTP's own redirect
// following is off; redirects are followed one hop at a time after the hook approved them.
// The body is read on a thread of its own, in large blocks, and handed to the caller's thread,
// which alone talks to the sink and returns at the deadline whatever WinHTTP does with the
// reader; the reader closes the handles once WinHTTP lets it go.
#include "http/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "http/content_range.h"
#include "http/http_errors.h"
#include "http/redirect_location.h"
#include "platform/env.h"
#include "platform/win32/wide.h"

namespace glv::http {
namespace {

using Clock = std::chrono::steady_clock;

// The body is read in blocks of this size, two at a time: one filled by WinHTTP while the
// caller's thread writes the other to the sink. Wine's WinHTTP receives 8 KiB per socket read
// whatever the size asked for, so small reads would each cost two trips through its threads.
constexpr DWORD kReadBytes = 1024 * 1024;
constexpr int kReadBuffers = 2;
// A read returns only once it is filled or the body has ended (Wine's WinHTTP waits for the
// whole size), so while a body may be trickling, each read asks for no more than WinHTTP holds.
// Once it holds this much, a whole socket read, the body flows and reads become large.
constexpr DWORD kFlowingBytes = 8192;

// What went wrong in the certificate check, from the flags of the secure-failure notice.
std::string TlsFailure(DWORD flags) {
  struct Flag {
    DWORD bit;
    const char* text;
  };
  static const Flag kFlags[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate signed by an untrusted authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate is not valid for this host"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
       "certificate has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate has been revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "certificate revocation check failed"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate is not for server use"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "certificate is invalid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS handshake failed"},
  };
  for (const Flag& f : kFlags) {
    if ((flags & f.bit) != 0) return std::string("TLS: ") + f.text;
  }
  return "TLS: server certificate verification failed";
}

// A readable reason for a WinHTTP error code. WinHTTP's message table is not on every system
// (Wine has none), so the common codes have texts of our own.
std::string WinHttpMessage(DWORD code, DWORD tls_flags) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "cannot resolve the server's name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "cannot connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "invalid response from the server";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unsupported URL scheme";
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the request was cancelled";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return TlsFailure(tls_flags);
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "TLS handshake failed";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return TlsFailure(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return TlsFailure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return TlsFailure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "the server asks for a client certificate";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "the server's response headers are too large";
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      return "cannot detect the system's proxy settings";
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return "cannot download the proxy configuration script";
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return "the proxy configuration script failed";
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
      return "the proxy configuration service failed";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out =
      length > 0 ? platform::win32::Utf8(std::wstring_view(text, length)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' ')) {
    out.pop_back();
  }
  if (out.empty()) return platform::win32::SystemMessage(code);
  if (out[0] >= 'A' && out[0] <= 'Z' && !(out.size() > 1 && out[1] >= 'A' && out[1] <= 'Z')) {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

bool IsFollowedRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The value of every header named `name` (any letter case) in the raw header block, trimmed,
// in order.
std::vector<std::string_view> HeaderValues(std::string_view raw, std::string_view name) {
  std::vector<std::string_view> values;
  bool status_line = true;
  while (!raw.empty()) {
    size_t end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
    if (status_line) {
      status_line = false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!EqualsIgnoringAsciiCase(Trim(line.substr(0, colon)), name)) continue;
    values.push_back(Trim(line.substr(colon + 1)));
  }
  return values;
}

// The first non-empty Location value in the raw header block. With several Location headers
// this is the one that is judged and then requested; the others are ignored.
std::string FirstLocation(std::string_view raw) {
  for (std::string_view value : HeaderValues(raw, "location")) {
    if (!value.empty()) return std::string(value);
  }
  return {};
}

// Every Content-Range value of the raw header block, joined by commas (so that two of them
// never pass as one), or empty.
std::string ContentRanges(std::string_view raw) {
  std::string out;
  for (std::string_view value : HeaderValues(raw, "content-range")) {
    if (!out.empty()) out += ",";
    out += value;
  }
  return out;
}

// The parts of an absolute http or https URL that WinHTTP takes apart. WinHttpCrackUrl is not
// used: some versions mangle IPv6 literals, and the object requested must be exactly the text
// of the URL, without its fragment.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query
};

std::optional<Target> SplitUrl(const std::string& url, std::string* reason) {
  size_t colon = url.find(':');
  std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon);
  Target t;
  if (EqualsIgnoringAsciiCase(scheme, "https")) {
    t.secure = true;
    t.port = INTERNET_DEFAULT_HTTPS_PORT;
  } else if (EqualsIgnoringAsciiCase(scheme, "http")) {
    t.port = INTERNET_DEFAULT_HTTP_PORT;
  } else {
    *reason = scheme.empty() ? "invalid URL" : "unsupported URL scheme " + Quote(scheme);
    return std::nullopt;
  }
  if (url.compare(colon + 1, 2, "//") != 0) {
    *reason = "invalid URL";
    return std::nullopt;
  }
  const size_t authority_start = colon + 3;
  size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string::npos) authority_end = url.size();
  std::string_view authority(url.data() + authority_start, authority_end - authority_start);
  // Credentials in a URL are never sent.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      *reason = "invalid URL";
      return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      *reason = "invalid URL";
      return std::nullopt;
    }
    if (!after.empty()) port = after.substr(1);
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) {
    *reason = "invalid URL";
    return std::nullopt;
  }
  if (!port.empty()) {
    uint32_t value = 0;
    for (char ch : port) {
      if (ch < '0' || ch > '9' || value > 65535) {
        *reason = "invalid URL";
        return std::nullopt;
      }
      value = value * 10 + static_cast<uint32_t>(ch - '0');
    }
    if (value == 0 || value > 65535) {
      *reason = "invalid URL";
      return std::nullopt;
    }
    t.port = static_cast<INTERNET_PORT>(value);
  }
  t.host = platform::win32::Wide(host);
  std::string object = url.substr(authority_end, url.find('#', authority_end) - authority_end);
  if (object.empty() || object.front() != '/') object.insert(object.begin(), '/');
  t.object = platform::win32::Wide(object);
  return t;
}

struct HandleCloser {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The state of one request handle, shared with WinHTTP's callback thread. The object is
// reference counted: WinHTTP holds one reference from the moment the callback is attached
// until the handle-closing notice, because notices, and the read into `buffer`, may still come
// after a timed-out exchange has closed the handle and returned.
class Request {
 public:
  // Opens a GET of `target` on `connection`, with the callback attached. Null on failure, with
  // the error code in *code.
  static Request* Open(HINTERNET connection, const Target& target, DWORD* code) {
    HINTERNET h =
        WinHttpOpenRequest(connection, L"GET", target.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0);
    if (h == nullptr) {
      *code = GetLastError();
      return nullptr;
    }
    auto* r = new Request(h);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(r);
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(h, &Request::OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      *code = GetLastError();
      WinHttpCloseHandle(h);
      delete r;
      return nullptr;
    }
    r->refs_.fetch_add(1);  // WinHTTP's, given back on WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING
    return r;
  }

  // Closes the handle, which cancels a pending operation, and drops our reference.
  void Close() {
    WinHttpCloseHandle(handle_);
    Release();
  }

  HINTERNET handle() const { return handle_; }

  // Makes the read buffers, each of `size` bytes. They belong to the request, which lives
  // until WinHTTP's handle-closing notice, because a read cancelled by the close may still
  // write to its buffer until then.
  void MakeBuffers(DWORD size) { buffers_.assign(static_cast<size_t>(size) * kReadBuffers, 0); }
  char* buffer(int index) {
    return buffers_.data() + static_cast<size_t>(index) * (buffers_.size() / kReadBuffers);
  }

  // Starts an operation with `start` (which returns FALSE when WinHTTP refused it at once) and
  // waits for its completion notice until `deadline`. Returns 0 on success, the error code on
  // failure, or ERROR_WINHTTP_TIMEOUT when the deadline passed first; *bytes gets the count
  // that the notice carried.
  template <typename Start>
  DWORD Run(Start start, Clock::time_point deadline, DWORD* bytes = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = false;
      error_ = 0;
      bytes_ = 0;
    }
    if (!start()) return GetLastError();
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_until(lock, deadline, [this] { return done_; })) return ERROR_WINHTTP_TIMEOUT;
    if (bytes != nullptr) *bytes = bytes_;
    return error_;
  }

  DWORD tls_flags() {
    std::lock_guard<std::mutex> lock(mu_);
    return tls_flags_;
  }

 private:
  explicit Request(HINTERNET h) : handle_(h) {}

  void Release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

  void Complete(DWORD error, DWORD bytes) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
      error_ = error;
      bytes_ = bytes;
    }
    cv_.notify_all();
  }

  static void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD info_length) {
    auto* r = reinterpret_cast<Request*>(context);
    if (r == nullptr) return;
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        r->Complete(0, 0);
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        r->Complete(0, *static_cast<DWORD*>(info));
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        r->Complete(0, info_length);
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
        std::lock_guard<std::mutex> lock(r->mu_);
        r->tls_flags_ = *static_cast<DWORD*>(info);
        break;
      }
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        DWORD error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        r->Complete(error != 0 ? error : ERROR_WINHTTP_INTERNAL_ERROR, 0);
        break;
      }
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        r->Release();
        break;
      default:
        break;
    }
  }

  HINTERNET handle_;
  std::atomic<int> refs_{1};
  std::vector<char> buffers_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  DWORD error_ = 0;
  DWORD bytes_ = 0;
  DWORD tls_flags_ = 0;
};

// Holds our reference to a Request and closes it on every way out.
struct RequestCloser {
  void operator()(Request* r) const { r->Close(); }
};
using RequestPtr = std::unique_ptr<Request, RequestCloser>;

// The handles of one exchange, closed together, the request first, by whoever lets go of the
// exchange last: the caller's thread, or the body's reader thread.
struct Exchange {
  Handle session;
  Handle connection;
  RequestPtr request;
};

// A body on its way from the reader thread, which makes every WinHTTP call on it, to the
// caller's thread, which writes it to the sink. Shared by the two: the caller's thread may
// give up at the deadline while the reader thread is still held inside WinHTTP (Wine's
// WinHTTP does a read in the calling thread and waits until it is filled), and the reader
// thread then lets go of the exchange, closing it, once WinHTTP gives it back.
class BodyPipe {
 public:
  BodyPipe(std::shared_ptr<Exchange> exchange, int64_t limit, Clock::time_point deadline)
      : exchange_(std::move(exchange)), limit_(limit), deadline_(deadline) {
    for (int i = 0; i < kReadBuffers; ++i) free_.push_back(i);
    exchange_->request->MakeBuffers(static_cast<DWORD>(std::min<int64_t>(kReadBytes, limit)));
  }

  // The reader thread's work: reads until the body ends, `limit` bytes were read, a read
  // fails, or the caller's thread gave up.
  static void Read(std::shared_ptr<BodyPipe> pipe) {
    Request& request = *pipe->exchange_->request;
    const HINTERNET h = request.handle();
    const Clock::time_point deadline = pipe->deadline_;
    int64_t read = 0;
    bool flowing = false;
    DWORD code = 0;
    while (read < pipe->limit_) {
      const int index = pipe->TakeFree();
      if (index < 0) break;
      DWORD want = static_cast<DWORD>(std::min<int64_t>(kReadBytes, pipe->limit_ - read));
      if (!flowing) {
        DWORD available = 0;
        code = request.Run([h] { return WinHttpQueryDataAvailable(h, nullptr); }, deadline,
                           &available);
        if (code != 0 || available == 0) break;
        flowing = available >= kFlowingBytes;
        want = std::min(want, available);
      }
      char* buffer = request.buffer(index);
      DWORD got = 0;
      code = request.Run([h, buffer, want] { return WinHttpReadData(h, buffer, want, nullptr); },
                         deadline, &got);
      if (code != 0 || got == 0) break;
      read += got;
      pipe->Put(index, got);
    }
    pipe->End(code);
  }

  // The caller's thread: hands every piece of the body to `sink` as it comes, until the body
  // ends, the sink refuses, or the deadline passes (ERROR_WINHTTP_TIMEOUT). Returns the sink's
  // error, or 0 and *code the reader's outcome.
  Status Drain(ResponseSink& sink, DWORD* code) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!cv_.wait_until(lock, deadline_, [this] { return !filled_.empty() || ended_; })) {
        GiveUp(lock);
        *code = ERROR_WINHTTP_TIMEOUT;
        return OkStatus();
      }
      if (filled_.empty()) {
        *code = error_;
        return OkStatus();
      }
      const auto [index, size] = filled_.front();
      filled_.pop_front();
      lock.unlock();
      Status written = sink.Write(exchange_->request->buffer(index), size);
      lock.lock();
      free_.push_back(index);
      cv_.notify_all();
      if (!written.ok()) {
        GiveUp(lock);
        return written;
      }
    }
  }

 private:
  // A free buffer's index, or -1 once the caller's thread has given up.
  int TakeFree() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !free_.empty() || abandoned_; });
    if (abandoned_) return -1;
    const int index = free_.back();
    free_.pop_back();
    return index;
  }

  void Put(int index, DWORD size) {
    std::lock_guard<std::mutex> lock(mu_);
    filled_.push_back({index, size});
    cv_.notify_all();
  }

  void End(DWORD code) {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    error_ = code;
    cv_.notify_all();
  }

  void GiveUp(std::unique_lock<std::mutex>&) {
    abandoned_ = true;
    cv_.notify_all();
  }

  const std::shared_ptr<Exchange> exchange_;
  const int64_t limit_;
  const Clock::time_point deadline_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> free_;
  std::deque<std::pair<int, DWORD>> filled_;
  bool ended_ = false;
  DWORD error_ = 0;
  bool abandoned_ = false;
};

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  Result<bool> GetRange(const std::string& url, const ByteRange& range,
                        ResponseSink& sink) override {
    bool refused = false;
    GLV_TRY(Send(url, sink, range.length, &range, &refused));
    return !refused;
  }

  Status Get(const std::string& url, ResponseSink& sink, int64_t max_body) override {
    return Send(url, sink, max_body, nullptr, nullptr);
  }

 private:
  // One GET with its redirects; for a range request, `range` and `refused` are set.
  Status Send(const std::string& url, ResponseSink& sink, int64_t max_body, const ByteRange* range,
              bool* refused) {
    // Sent on every hop. Identity, so that the bytes counted are the resource's own (WinHTTP
    // decodes nothing unless asked).
    std::wstring headers;
    if (range != nullptr) {
      headers = platform::win32::Wide("Range: " + RangeHeaderValue(*range) +
                                      "\r\nAccept-Encoding: identity\r\n");
    }
    const Clock::time_point deadline = Clock::now() + options_.time_limit;
    auto exchange = std::make_shared<Exchange>();
    // The system's proxy settings as browsers use them, automatic configuration included.
    exchange->session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                        WINHTTP_FLAG_ASYNC));
    if (!exchange->session) return HttpRequestError(url, WinHttpMessage(GetLastError(), 0));

    std::vector<std::string> via;
    std::string current = url;
    for (;;) {
      via.push_back(current);
      if (Clock::now() >= deadline) return TimeLimitError(current);
      std::string reason;
      std::optional<Target> target = SplitUrl(current, &reason);
      if (!target) return HttpRequestError(current, reason);

      // A redirect's request and connection are closed before the next hop's are made.
      exchange->request.reset();
      exchange->connection.reset(
          WinHttpConnect(exchange->session.get(), target->host.c_str(), target->port, 0));
      if (!exchange->connection) return Failure(current, GetLastError(), 0);
      DWORD code = 0;
      exchange->request.reset(Request::Open(exchange->connection.get(), *target, &code));
      if (!exchange->request) return Failure(current, code, 0);
      Request* request = exchange->request.get();
      if (Status s = Configure(request->handle(), deadline); !s.ok()) {
        return HttpRequestError(current, s.error().message());
      }
      HINTERNET h = request->handle();

      code = request->Run(
          [h, &headers] {
            return WinHttpSendRequest(
                h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
          },
          deadline);
      if (code == 0)
        code = request->Run([h] { return WinHttpReceiveResponse(h, nullptr); }, deadline);
      if (code != 0) return Failure(current, code, request->tls_flags());

      DWORD status = 0;
      DWORD size = sizeof status;
      if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return Failure(current, GetLastError(), 0);
      }

      if (options_.redirect && IsFollowedRedirect(status)) {
        std::string location = FirstLocation(RawHeaders(h));
        if (!location.empty()) {
          std::optional<std::string> next = ResolveLocation(current, location);
          if (!next) return HttpRequestError(current, "unusable redirect location");
          if (Status s = options_.redirect(*next, via); !s.ok()) {
            return Error("Get " + Quote(*next) + ": " + s.error().message(), s.error());
          }
          // The redirect's body is never read; closing the request drops it.
          current = std::move(*next);
          continue;
        }
      }

      if (range != nullptr &&
          !ServesRange(static_cast<int>(status), ContentRanges(RawHeaders(h)), *range)) {
        *refused = true;
        return OkStatus();
      }
      if (Status s = sink.Start(static_cast<int>(status)); !s.ok()) return s;
      if (max_body <= 0) return OkStatus();
      auto pipe = std::make_shared<BodyPipe>(std::move(exchange), max_body, deadline);
      // Detached: it may outlive this call, held inside WinHTTP, and then owns the exchange.
      try {
        std::thread(BodyPipe::Read, pipe).detach();
      } catch (const std::system_error& e) {
        return HttpRequestError(current, std::string("start body reader: ") + e.what());
      }
      code = 0;
      if (Status s = pipe->Drain(sink, &code); !s.ok()) return s;
      if (code != 0) return Failure(current, code, 0);
      return OkStatus();
    }
  }

  // WinHTTP's own redirect following and cookies off, and its per-operation time-outs no
  // shorter than what is left of the deadline, so that ours is the one that ends the exchange.
  Status Configure(HINTERNET h, Clock::time_point deadline) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        !WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
      return Error("unsupported HTTP client setting");
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int ms = static_cast<int>(std::clamp<int64_t>(left + 1000, 1, INT32_MAX));
    if (!WinHttpSetTimeouts(h, ms, ms, ms, ms)) return Error("unsupported HTTP client setting");
    return OkStatus();
  }

  static std::string RawHeaders(HINTERNET h) {
    DWORD size = 0;
    WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    raw.resize(size / sizeof(wchar_t));
    return platform::win32::Utf8(raw);
  }

  Status Failure(const std::string& url, DWORD code, DWORD tls_flags) const {
    if (code == ERROR_WINHTTP_TIMEOUT) return TimeLimitError(url);
    return HttpRequestError(url, WinHttpMessage(code, tls_flags));
  }

  Error TimeLimitError(const std::string& url) const {
    return HttpTimeLimitError(url, options_.time_limit);
  }

  HttpClientOptions options_;
};

class WinHttpTransport final : public HttpTransport {
 public:
  std::unique_ptr<HttpClient> NewClient(const HttpClientOptions& options) override {
    return std::make_unique<WinHttpClient>(options);
  }
};

}  // namespace

HttpTransport& RealHttpTransport() {
  static WinHttpTransport* transport = new WinHttpTransport;
  return *transport;
}

}  // namespace glv::http
