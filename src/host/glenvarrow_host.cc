// The C interface over host::Host: texts kept in the handle, failures as 0 plus a message,
// and every exception (only an allocation can throw) stopped here.
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "glenvarrow/host.h"
#include "host/host.h"
#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/process.h"

struct glv_host {
  explicit glv_host(glv::host::Settings settings)
      : host(std::move(settings), glv::platform::RealFileSystem(), glv::platform::RealProcesses()) {
  }

  glv::host::Host host;
  std::string error;
  // What the last startup or check handed back.
  glv::host::Startup startup;
  std::string problem;
  glv::host::CheckResult checked;
  std::string package_url, package_sha256;
};

namespace {

constexpr char kOutOfMemory[] = "out of memory";
constexpr char kMissingSettings[] = "missing settings";
constexpr char kNoHandle[] = "no handle";

// Why the last glv_host_create on this thread returned NULL. Only static texts, so that the
// thread's end has nothing to free.
thread_local const char* create_failure = nullptr;

std::string Text(const char* text) { return text == nullptr ? std::string() : text; }

int Report(glv_host* host, const glv::Status& status) {
  host->error = status.ok() ? std::string() : status.error().message();
  return status.ok() ? 1 : 0;
}

// Runs `body`, turning an exception into a failure of the handle. A call without a handle
// (glv_host_create returned NULL) fails.
template <typename Body>
int Guard(glv_host* host, Body body) {
  if (host == nullptr) return 0;
  try {
    return body();
  } catch (const std::exception& e) {
    try {
      host->error = e.what();
    } catch (...) {
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

const char* glv_host_version(uint32_t* number) {
  if (number != nullptr) *number = GLV_HOST_VERSION_NUMBER;
  return GLV_HOST_VERSION_TEXT;
}

glv_host* glv_host_create(const glv_host_settings* settings) {
  create_failure = nullptr;
  if (settings == nullptr) {
    create_failure = kMissingSettings;
    return nullptr;
  }
  try {
    glv::host::Settings s;
    s.work = Text(settings->work);
    s.game = Text(settings->game);
    s.updater = Text(settings->updater);
    s.sequence = settings->sequence;
    // The same refusal as CheckSettings, as a static text (the constant is a literal).
    if (s.work.empty()) {
      create_failure = glv::host::kEmptyWork.data();
      return nullptr;
    }
    return new glv_host(std::move(s));
  } catch (...) {
    create_failure = kOutOfMemory;
    return nullptr;
  }
}

void glv_host_destroy(glv_host* host) { delete host; }

const char* glv_host_error(const glv_host* host) {
  if (host != nullptr) return host->error.c_str();
  return create_failure != nullptr ? create_failure : kNoHandle;
}

int glv_host_try_later(const glv_host* host) {
  return host != nullptr && host->error == glv::host::kTryLater ? 1 : 0;
}

void glv_host_handle_startup(glv_host* host, int argc, const char* const* argv,
                             glv_host_startup* out) {
  if (out == nullptr) return;
  *out = glv_host_startup{0, 0, 0, "", "", ""};
  Guard(host, [&] {
    // On Windows the process's own UTF-16 command line: a game's `argv` is in the ANSI code
    // page, which cannot hold every player's workspace path.
    host->startup = host->host.HandleStartup(glv::platform::CommandLineArguments(argc, argv));
    host->problem = host->startup.problem ? host->startup.problem->message() : std::string();
    // So that glv_host_try_later speaks of the start-up's problem as well.
    host->error = host->problem;
    out->exit_now = host->startup.exit_now;
    out->confirm_pending = host->startup.confirm_pending;
    out->recovered = host->startup.recovered;
    out->recovered_message = host->startup.recovered_message.c_str();
    out->ran = host->startup.ran.c_str();
    out->problem = host->problem.c_str();
    return 1;
  });
}

int glv_host_confirm_started(glv_host* host) {
  return Guard(host, [&] { return Report(host, host->host.ConfirmStarted()); });
}

int glv_host_check(glv_host* host, const char* url, glv_host_release* out) {
  return Guard(host, [&] {
    host->checked = glv::host::CheckResult{};
    glv::Result<glv::host::CheckResult> checked = host->host.Check(Text(url));
    if (!checked.ok()) return Report(host, checked.status());
    host->checked = std::move(checked).value();
    if (out == nullptr) return Report(host, glv::OkStatus());
    const glv::records::Release& r = host->checked.release;
    const auto windows = r.Packages.find("windows");
    const glv::records::Package package =
        windows == r.Packages.end() ? glv::records::Package{} : windows->second;
    host->package_url = package.URL;
    host->package_sha256 = package.SHA256;
    *out = glv_host_release{r.ID.c_str(),
                            r.Version.c_str(),
                            r.Sequence,
                            host->package_url.c_str(),
                            host->package_sha256.c_str(),
                            package.Size,
                            host->checked.newer ? 1 : 0,
                            host->checked.cached ? 1 : 0};
    return Report(host, glv::OkStatus());
  });
}

int glv_host_download(glv_host* host, glv_host_progress progress, void* context) {
  return Guard(host, [&] {
    glv::host::Progress report;
    if (progress != nullptr) {
      report = [&](int64_t done, int64_t total) { return progress(context, done, total) != 0; };
    }
    return Report(host, host->host.Download(report));
  });
}

void glv_host_cancel_download(glv_host* host) {
  if (host != nullptr) host->host.CancelDownload();
}

int glv_host_prepare(glv_host* host) {
  return Guard(host, [&] { return Report(host, host->host.Prepare()); });
}

int glv_host_begin_install(glv_host* host) {
  return Guard(host, [&] { return Report(host, host->host.BeginInstall()); });
}

int glv_host_held(const glv_host* host, const char** message) {
  if (host == nullptr || !host->checked.held) return 0;
  if (message != nullptr) *message = host->checked.held_message.c_str();
  return 1;
}

int glv_host_retry_held(glv_host* host) {
  return Guard(host, [&] { return Report(host, host->host.RetryHeld()); });
}

int glv_host_download_cached(const glv_host* host) {
  return host != nullptr && host->host.DownloadCached() ? 1 : 0;
}

int64_t glv_host_download_reused(const glv_host* host) {
  return host == nullptr ? 0 : host->host.reused();
}

}  // extern "C"
