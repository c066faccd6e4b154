// A stand-in for the game, for tests of the install hand-over. It reads what to do from
// "standin.cfg" beside its executable and appends one line per start, its arguments joined
// by tabs, to "standin.log" beside its executable.
//
// standin.cfg holds lines of "<key> <value>":
//   ack confirm          started with --update-ack: create the healthy file, keep running
//   ack confirm-exit     ... create the healthy file and exit with 0 at once
//   ack confirm-late MS  ... create the healthy file after MS milliseconds, keep running
//   ack exit-early CODE  ... exit with CODE without creating the healthy file
//   ack never-confirm    ... keep running without creating the healthy file
//   write PATH TEXT      started with --update-ack: first write TEXT to PATH, as a game that
//                        touches the player's files while it starts
//   ready PATH           any other start: run until PATH exists, then exit with 0 (the way the
//                        game answers the updater's ready marker); without it, exit at once
//   pid PATH             write this process's id to PATH at every start (a script cannot learn
//                        it otherwise when the game runs under Wine)
//   linger MS            the longest it keeps running in any case (default 120000), so that
//                        a failed test leaves nothing behind for long
// Standard C++ but for the updater's platform arguments, so that it builds wherever the updater
// builds and receives its arguments in UTF-8 as the updater does.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// Keeps running until `until` exists (when given) or `deadline` passes.
int RunUntil(const fs::path& until, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    std::error_code ec;
    if (!until.empty() && fs::exists(until, ec)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = glv::platform::CommandLineArguments(argc, argv);
  std::error_code ec;
  fs::path self = fs::absolute(Utf8Path(args.empty() ? std::string() : args[0]), ec);
  fs::path dir = self.parent_path();
  auto config = ReadConfig(dir / "standin.cfg");

  if (!args.empty()) args.erase(args.begin());
  {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "\t" : "") + args[i];
    std::ofstream log(dir / "standin.log", std::ios::binary | std::ios::app);
    log << line << '\n';
  }

  if (std::string pid_file = Get(config, "pid"); !pid_file.empty()) {
    WriteFile(Utf8Path(pid_file), std::to_string(glv::platform::CurrentProcessId()));
  }

  std::string linger = Get(config, "linger");
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(linger.empty() ? 120000 : std::atol(linger.c_str()));

  fs::path healthy;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--update-ack") healthy = Utf8Path(args[i + 1]);
  }
  if (healthy.empty()) {
    std::string ready = Get(config, "ready");
    return ready.empty() ? 0 : RunUntil(Utf8Path(ready), deadline);
  }

  for (auto [it, end] = config.equal_range("write"); it != end; ++it) {
    size_t space = it->second.find(' ');
    WriteFile(Utf8Path(it->second.substr(0, space)),
              space == std::string::npos ? std::string() : it->second.substr(space + 1));
  }

  std::string ack = Get(config, "ack");
  std::string mode = ack.substr(0, ack.find(' '));
  std::string value = ack.find(' ') == std::string::npos ? "" : ack.substr(ack.find(' ') + 1);
  if (mode == "exit-early") return std::atoi(value.c_str());
  if (mode == "never-confirm") return RunUntil({}, deadline);
  if (mode == "confirm-late")
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value.c_str())));
  WriteFile(healthy, "healthy");
  if (mode == "confirm-exit") return 0;
  return RunUntil({}, deadline);
}
