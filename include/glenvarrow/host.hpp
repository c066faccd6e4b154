// glenvarrow-host for C++ games: a header-only wrapper over the C interface of
// glenvarrow/host.h. It owns the handle, copies every text into a std::string, takes the
// progress callback as a std::function, and reports failures as values (Status, Result), so
// that it works in games built without exceptions. Everything it calls is the C interface, so
// a game built with MSVC, mingw or clang uses it over glenvarrow_host.dll or the static library
// alike. Needs C++11.
#ifndef GLENVARROW_HOST_HPP_
#define GLENVARROW_HOST_HPP_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "glenvarrow/host.h"

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#include <exception>
#define GLENVARROW_HOST_EXCEPTIONS 1
#endif

#if __cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#define GLENVARROW_NODISCARD [[nodiscard]]
#else
#define GLENVARROW_NODISCARD
#endif

namespace glenvarrow {

// Success, or a failure with its message (the updater's or the library's own).
class GLENVARROW_NODISCARD Status {
 public:
  Status() = default;
  static Status Failure(std::string message, bool try_later = false) {
    return Status(true, std::move(message), try_later);
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // The failure's message; "" on success.
  const std::string& message() const { return message_; }
  // The failure only means that another run of the updater holds the workspace (another
  // copy of the game is updating): nothing failed and nothing changed, and the same call
  // later will do.
  bool try_later() const { return try_later_; }

 private:
  Status(bool failed, std::string message, bool try_later)
      : failed_(failed), try_later_(try_later), message_(std::move(message)) {}

  bool failed_ = false;
  bool try_later_ = false;
  std::string message_;
};

// A value, or a failure.
template <typename T>
class GLENVARROW_NODISCARD Result {
 public:
  Result(T value) : value_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {}  // NOLINT: a failure

  bool ok() const { return status_.ok(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  const std::string& message() const { return status_.message(); }
  // The value; a default one after a failure.
  const T& value() const { return value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

 private:
  Status status_;
  T value_{};
};

struct Settings {
  // The update workspace, directly inside the directory of the player data.
  std::string work;
  // The installed game executable; empty for the running executable's own path.
  std::string game;
  // The installed updater; empty for GlenvarrowUpdater.exe beside the game.
  std::string updater;
  // The running game's release sequence: releases at or below it are never offered.
  int64_t sequence = 0;
};

// What the game does after HandleStartup.
struct Startup {
  bool exit_now = false;          // quit at once, without writing the player's data
  bool confirm_pending = false;   // call ConfirmStarted() once really up
  bool recovered = false;         // an update was rolled back ...
  std::string recovered_message;  // ... for this reason ("" when unknown)
  std::string ran;                // "recover", "clean" or ""
  std::string problem;            // a start-up step that failed, or "": carry on anyway
  bool try_later = false;         // the problem only means that the workspace was busy
};

struct Release {
  std::string id;
  std::string version;
  int64_t sequence = 0;
  std::string package_url;  // the Windows package
  std::string package_sha256;
  int64_t package_size = 0;
  bool newer = false;   // above the running game's sequence and not held: offer it
  bool cached = false;  // already downloaded and intact
  // An install of this release was rolled back here, for `held_message` ("" when unknown):
  // it is not newer until a higher sequence appears; RetryHeld offers it at the player's
  // request.
  bool held = false;
  std::string held_message;
};

// glenvarrow-host's version as text ("1.0.0"); `number`, unless null, receives the number
// that grows with every version (glv_host_version).
inline std::string Version(uint32_t* number = nullptr) { return glv_host_version(number); }

// Receives the bytes downloaded so far and the bytes to download, each time they change;
// returns false to cancel. A differential download reports the bytes fetched of those it has
// to fetch; Host::DownloadReused tells what it took from the player's own files.
using Progress = std::function<bool(int64_t done, int64_t total)>;

// The game's updater: one handle of the C interface. Not thread-safe: one call at a time,
// except CancelDownload. Move-only.
class Host {
 public:
  // A handle for `settings`. When it cannot be made (an empty work setting), every call fails
  // with the reason, and HandleStartup reports it as its problem.
  explicit Host(const Settings& settings) {
    glv_host_settings s;
    s.work = settings.work.c_str();
    s.game = settings.game.c_str();
    s.updater = settings.updater.c_str();
    s.sequence = settings.sequence;
    handle_ = glv_host_create(&s);
    if (handle_ == nullptr) create_error_ = glv_host_error(nullptr);
  }
  ~Host() { glv_host_destroy(handle_); }
  Host(Host&& other) noexcept
      : handle_(other.handle_), create_error_(std::move(other.create_error_)) {
    other.handle_ = nullptr;
  }
  Host& operator=(Host&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(create_error_, other.create_error_);
    return *this;
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Whether the handle was made.
  bool valid() const { return handle_ != nullptr; }

  // Call first, with main's arguments. Recognises "--update-ack PATH" and
  // "--update-recovered"; otherwise it runs recover after an interrupted install (and may
  // answer exit_now) or clean after a finished one. On Windows the arguments are read from
  // the process's own UTF-16 command line, whatever is passed here (main's argv is in the
  // ANSI code page).
  Startup HandleStartup(int argc, const char* const* argv) {
    Startup startup;
    if (handle_ == nullptr) {
      startup.problem = create_error_;
      return startup;
    }
    glv_host_startup out;
    glv_host_handle_startup(handle_, argc, argv, &out);
    startup.exit_now = out.exit_now != 0;
    startup.confirm_pending = out.confirm_pending != 0;
    startup.recovered = out.recovered != 0;
    startup.recovered_message = Text(out.recovered_message);
    startup.ran = Text(out.ran);
    startup.problem = Text(out.problem);
    startup.try_later = glv_host_try_later(handle_) != 0;
    return startup;
  }
  Startup HandleStartup(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return HandleStartup(static_cast<int>(argv.size()), argv.data());
  }

  // Creates the healthy marker when the game was started with --update-ack; else nothing.
  Status ConfirmStarted() { return Outcome(handle_ && glv_host_confirm_started(handle_)); }

  // Runs check against the release endpoint `url`.
  Result<Release> Check(const std::string& url) {
    glv_host_release out;
    if (!Outcome(handle_ && glv_host_check(handle_, url.c_str(), &out))) return Failure();
    Release release;
    release.id = Text(out.id);
    release.version = Text(out.version);
    release.sequence = out.sequence;
    release.package_url = Text(out.package_url);
    release.package_sha256 = Text(out.package_sha256);
    release.package_size = out.package_size;
    release.newer = out.newer != 0;
    release.cached = out.cached != 0;
    const char* held_message = nullptr;
    release.held = glv_host_held(handle_, &held_message) != 0;
    release.held_message = Text(held_message);
    return release;
  }

  // Only on the player's explicit request: the release that the last Check held counts as
  // newer for this object, so that Download, Prepare and BeginInstall go ahead with it.
  Status RetryHeld() { return Outcome(handle_ && glv_host_retry_held(handle_)); }

  // Runs download for the newer release that Check found. `progress` runs on this thread;
  // an exception that it throws cancels the download and is thrown again from here, so that
  // it never crosses the C interface.
  Status Download(const Progress& progress = Progress()) {
    if (handle_ == nullptr) return Outcome(false);
    if (!progress) return Outcome(glv_host_download(handle_, nullptr, nullptr) != 0);
    Relay relay;
    relay.progress = &progress;
    const Status done = Outcome(glv_host_download(handle_, &Relay::Call, &relay) != 0);
#ifdef GLENVARROW_HOST_EXCEPTIONS
    if (relay.thrown) std::rethrow_exception(relay.thrown);
#endif
    return done;
  }

  // Whether the last Download fetched nothing, the offered release's package being already
  // downloaded and intact (Release::cached).
  bool DownloadCached() const {
    return handle_ != nullptr && glv_host_download_cached(handle_) != 0;
  }

  // From any thread: the running download stops and fails with "download cancelled". Asked
  // while none runs, it applies to the next one, unless Check runs first.
  void CancelDownload() { glv_host_cancel_download(handle_); }

  // The bytes of the package that the running or last Download took from the player's own
  // files instead of the network (glv_host_download_reused).
  int64_t DownloadReused() const { return glv_host_download_reused(handle_); }

  // Runs prepare for the newer release.
  Status Prepare() { return Outcome(handle_ && glv_host_prepare(handle_)); }

  // Prepares if needed and starts the install. On success the game must exit now, without
  // writing the player's data; a failure means no update happens and the game carries on.
  Status BeginInstall() { return Outcome(handle_ && glv_host_begin_install(handle_)); }

 private:
  struct Relay {
    const Progress* progress;
#ifdef GLENVARROW_HOST_EXCEPTIONS
    std::exception_ptr thrown;
#endif
    static int Call(void* context, int64_t done, int64_t total) {
      Relay* relay = static_cast<Relay*>(context);
#ifdef GLENVARROW_HOST_EXCEPTIONS
      try {
        return (*relay->progress)(done, total) ? 1 : 0;
      } catch (...) {
        relay->thrown = std::current_exception();
        return 0;
      }
#else
      return (*relay->progress)(done, total) ? 1 : 0;
#endif
    }
  };

  static std::string Text(const char* text) { return text == nullptr ? std::string() : text; }

  // Success, or the handle's failure (the reason it was not made, without one).
  Status Outcome(bool ok) const {
    if (ok) return Status();
    if (handle_ == nullptr) return Status::Failure(create_error_);
    return Status::Failure(Text(glv_host_error(handle_)), glv_host_try_later(handle_) != 0);
  }
  Status Failure() const { return Outcome(false); }

  glv_host* handle_ = nullptr;
  std::string create_error_;
};

}  // namespace glenvarrow

#endif  // GLENVARROW_HOST_HPP_
