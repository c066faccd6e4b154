// A stand-in for the game, built on glenvarrow-host the way a studio's game would use it (the
// C++ wrapper glenvarrow/host.hpp over the C interface), for the end-to-end tests and the
// demonstration. It reads what to do from "standin.cfg" beside
// its executable and appends one line per start, its arguments joined by tabs, to
// "standin.log" beside its executable; what the library answered goes, one line per event,
// to "standin.sdk.log" beside it.
//
// standin.cfg holds lines of "<key> <value>":
//   ack confirm          started with --update-ack: confirm the start, keep running
//   ack confirm-exit     ... confirm the start and exit with 0 at once
//   ack confirm-late MS  ... confirm the start after MS milliseconds, keep running
//   ack exit-early CODE  ... exit with CODE without confirming
//   ack never-confirm    ... keep running without confirming
//   write PATH TEXT      started with --update-ack: first write TEXT to PATH, as a game that
//                        touches the player's files while it starts
//   work PATH            the update workspace. With it, every other start begins with the
//                        library's start-up check (recover after an interrupted install,
//                        clean after a finished one); without it, only a start with
//                        --update-ack uses the library, taking the workspace from the path
//   sequence N           the running game's release sequence (default 0)
//   update URL           (with work) after the start-up check, unless the start follows a
//                        rollback, check URL and, when the release is newer, download,
//                        prepare and begin the install, then exit
//   cancel-download      with update: cancel the download at its first progress report
//   ready PATH           any other start: run until PATH exists, then exit with 0 (the way the
//                        game answers the updater's ready marker); without it, exit at once
//   pid PATH             write this process's id to PATH at every start (a script cannot learn
//                        it otherwise when the game runs under Wine)
//   linger MS            the longest it keeps running in any case (default 120000), so that
//                        a failed test leaves nothing behind for long
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "glenvarrow/host.hpp"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using glenvarrow::Host;

// A path from UTF-8 text: a plain std::string would be read in the ANSI code page on Windows.
fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::multimap<std::string, std::string> ReadConfig(const fs::path& file) {
  std::multimap<std::string, std::string> config;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    if (space == std::string::npos) {
      if (!line.empty()) config.emplace(line, "");
    } else {
      config.emplace(line.substr(0, space), line.substr(space + 1));
    }
  }
  return config;
}

std::string Get(const std::multimap<std::string, std::string>& config, const std::string& key) {
  auto it = config.find(key);
  return it == config.end() ? std::string() : it->second;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void Append(const fs::path& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line << '\n';
}

// Keeps running until `until` exists (when given) or `deadline` passes.
int RunUntil(const fs::path& until, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    std::error_code ec;
    if (!until.empty() && fs::exists(until, ec)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

std::string Outcome(const glenvarrow::Status& status) {
  return status.ok() ? "ok" : "failed: " + status.message();
}

// The game's update menu: check, and when the release is newer, download, prepare and begin
// the install. Returns true when the game must exit for the install.
bool Update(Host& host, const std::string& url, bool cancel, const fs::path& log) {
  glenvarrow::Result<glenvarrow::Release> checked = host.Check(url);
  if (!checked.ok()) {
    Append(log, "check failed: " + checked.message());
    return false;
  }
  Append(log, "check " + checked->id + " sequence " + std::to_string(checked->sequence) +
                  " newer " + (checked->newer ? "yes" : "no") + " cached " +
                  (checked->cached ? "yes" : "no") +
                  (checked->held ? ", held: " + checked->held_message : ""));
  if (!checked->newer) return false;
  if (!checked->cached) {
    glenvarrow::Status downloaded = host.Download([&](int64_t done, int64_t total) {
      Append(log, "progress " + std::to_string(done) + "/" + std::to_string(total));
      return !cancel;
    });
    Append(log, "download " + Outcome(downloaded));
    if (!downloaded.ok()) return false;
  }
  glenvarrow::Status prepared = host.Prepare();
  Append(log, "prepare " + Outcome(prepared));
  if (!prepared.ok()) return false;
  glenvarrow::Status begun = host.BeginInstall();
  Append(log, "install " + (begun.ok() ? std::string("exit now") : Outcome(begun)));
  return begun.ok();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = glv::platform::CommandLineArguments(argc, argv);
  glv::platform::FileSystem& files = glv::platform::RealFileSystem();
  glv::Result<std::string> own = files.ExecutablePath();
  std::error_code ec;
  const fs::path self =
      own.ok() ? Utf8Path(*own) : fs::absolute(Utf8Path(args.empty() ? "" : args[0]), ec);
  const fs::path dir = self.parent_path();
  const auto config = ReadConfig(dir / "standin.cfg");
  const fs::path sdk_log = dir / "standin.sdk.log";
  {
    std::string line;
    for (size_t i = 1; i < args.size(); ++i) line += (i > 1 ? "\t" : "") + args[i];
    Append(dir / "standin.log", line);
  }

  if (std::string pid_file = Get(config, "pid"); !pid_file.empty()) {
    WriteFile(Utf8Path(pid_file), std::to_string(glv::platform::CurrentProcessId()));
  }

  std::string linger = Get(config, "linger");
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(linger.empty() ? 120000 : std::atol(linger.c_str()));

  std::string ack;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--update-ack") ack = args[i + 1];
  }
  const std::string work = Get(config, "work");
  glenvarrow::Settings settings;
  // Without a configured workspace the stand-in trusts the updater that started it: the
  // acknowledgment path lies in the workspace.
  settings.work = !work.empty() ? work : glv::platform::DirName(ack);
  settings.game =
      own.ok() ? *own : std::string(reinterpret_cast<const char*>(self.u8string().c_str()));
  settings.sequence = std::atoll(Get(config, "sequence").c_str());
  Host host(settings);

  if (ack.empty()) {
    if (!work.empty()) {
      glenvarrow::Startup startup = host.HandleStartup(args);
      Append(sdk_log, "startup ran " + (startup.ran.empty() ? "nothing" : startup.ran) +
                          (startup.exit_now ? ", exit now" : "") +
                          (startup.recovered ? ", recovered: " + startup.recovered_message : "") +
                          (startup.problem.empty() ? "" : ", problem: " + startup.problem));
      if (startup.exit_now) return 0;
      // A game that was just rolled back does not try the same update again at once.
      const std::string url = Get(config, "update");
      if (!url.empty() && !startup.recovered &&
          Update(host, url, config.count("cancel-download") > 0, sdk_log)) {
        return 0;
      }
    }
    std::string ready = Get(config, "ready");
    return ready.empty() ? 0 : RunUntil(Utf8Path(ready), deadline);
  }

  glenvarrow::Startup startup = host.HandleStartup(args);
  if (!startup.problem.empty()) Append(sdk_log, "startup problem: " + startup.problem);

  for (auto [it, end] = config.equal_range("write"); it != end; ++it) {
    size_t space = it->second.find(' ');
    WriteFile(Utf8Path(it->second.substr(0, space)),
              space == std::string::npos ? std::string() : it->second.substr(space + 1));
  }

  std::string mode_line = Get(config, "ack");
  std::string mode = mode_line.substr(0, mode_line.find(' '));
  std::string value =
      mode_line.find(' ') == std::string::npos ? "" : mode_line.substr(mode_line.find(' ') + 1);
  if (mode == "exit-early") return std::atoi(value.c_str());
  if (mode == "never-confirm") return RunUntil({}, deadline);
  if (mode == "confirm-late")
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value.c_str())));
  glenvarrow::Status confirmed = host.ConfirmStarted();
  if (!confirmed.ok()) Append(sdk_log, "confirm failed: " + confirmed.message());
  if (mode == "confirm-exit") return 0;
  return RunUntil({}, deadline);
}
