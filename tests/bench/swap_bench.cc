// What the one-rename swap costs with and without hard links. Times a whole in-process
// install (hand-over, player-data backup, swap, handshake with the stand-in game) whose new
// game confirms, one whose new game exits early (so that the install rolls back), and the
// clean after that rollback, with a Glenvarrow.pck of the given size: once over the real file
// system, and once over a wrapper whose Link always answers "no hard links here" (the copy
// path that FAT32 and exFAT take). Prints the time of each, what each had written to storage
// (Linux), and what the backups hold of their own after the rollback. The installation lives
// under GLV_TEST_TMP (or the system's temporary directory): point it at a FAT or exFAT mount
// to measure the copy path on the real thing.
//
//   glv-swap-bench [pack MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "install/clean.h"
#include "install/install.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/faulty_file_system.h"
#include "support/install_layout.h"

namespace {

using namespace glv;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pack file of `mib` MiB whose bytes depend on `seed`, on the disk when this returns.
void WritePack(const std::string& path, int mib, char seed) {
  platform::FileSystem& fs = platform::RealFileSystem();
  auto file = fs.OpenWrite(path, platform::CreateMode::kTruncate, 0644);
  if (!file.ok()) std::abort();
  std::string chunk(1 << 20, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(seed + i * 31 % 251);
  for (int i = 0; i < mib; ++i) {
    chunk[0] = static_cast<char>(i);
    if (!(*file)->Write(chunk.data(), chunk.size()).ok()) std::abort();
  }
  if (!(*file)->Sync().ok() || !(*file)->Close().ok()) std::abort();
}

// MiB that the backups in the staging directory hold of their own: a backup that is another
// name of a live file holds nothing.
double BackupsMiB(const testing::InstallLayout& layout) {
  double bytes = 0;
  for (const records::item& it : layout.plan.items) {
    std::error_code ec;
    const std::filesystem::path backup = testing::Utf8Path(it.backup);
    if (std::filesystem::exists(backup, ec) && std::filesystem::hard_link_count(backup, ec) == 1) {
      bytes += static_cast<double>(std::filesystem::file_size(backup, ec));
    }
  }
  return bytes / (1 << 20);
}

// MiB that this process has had written to storage so far (Linux; 0 elsewhere).
double WrittenMiB() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    double bytes = 0;
    io >> bytes;
    if (key == "write_bytes:") return bytes / (1 << 20);
  }
  return 0;
}

struct Measured {
  double seconds = 0;
  double written_mib = 0;  // written to storage by the step
  double backups_mib = 0;  // what the backups hold of their own afterwards
};

// One install over a fresh installation; `ack` is what the new game does. After a rollback,
// `cleaned` gets the clean that follows.
Measured Install(bool hard_links, int mib, const char* ack, Measured* cleaned) {
  testing::InstallLayout layout;
  WritePack(platform::JoinPath(layout.game, "Glenvarrow.pck"), mib, 'o');
  WritePack(platform::JoinPath(platform::JoinPath(layout.staging, "new"), "Glenvarrow.pck"), mib,
            'n');
  layout.Configure({"ready " + platform::JoinPath(layout.work, "ready"), ack});
  layout.StartPreviousGame();
  testing::FaultyFileSystem fs(platform::RealFileSystem());
  fs.no_hard_links = !hard_links;
  platform::Env env{&fs, nullptr, &platform::RealProcesses()};
  const install::InstallLimits limits{.poll = std::chrono::milliseconds(1)};

  const double written = WrittenMiB();
  const Clock::time_point start = Clock::now();
  Status installed = install::install(layout.opts, env, limits);
  Measured measured{SecondsSince(start), WrittenMiB() - written, BackupsMiB(layout)};
  if (installed.ok() != (std::string(ack) == "ack confirm-exit")) {
    std::fprintf(stderr, "install: %s\n",
                 installed.ok() ? "ok" : installed.error().message().c_str());
    std::abort();
  }
  if (cleaned != nullptr) {
    const Clock::time_point clean_start = Clock::now();
    if (!install::clean(layout.opts, env).ok()) std::abort();
    *cleaned = {SecondsSince(clean_start), 0, 0};
    if (std::filesystem::exists(testing::Utf8Path(layout.staging))) std::abort();
  }
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::atoi(argv[1]) : 1024;
  std::printf("Glenvarrow.pck of %d MiB (old and new), the two small game files beside it\n", mib);
  for (bool hard_links : {true, false}) {
    const Measured confirmed = Install(hard_links, mib, "ack confirm-exit", nullptr);
    Measured cleaned;
    const Measured rolled_back = Install(hard_links, mib, "ack exit-early 3", &cleaned);
    std::printf(
        "%-12s install %6.2f s, %5.0f MiB written | install and rollback %6.2f s, %5.0f "
        "MiB written, backups then hold %5.0f MiB of their own | clean %5.2f s\n",
        hard_links ? "links tried:" : "copies only:", confirmed.seconds, confirmed.written_mib,
        rolled_back.seconds, rolled_back.written_mib, rolled_back.backups_mib, cleaned.seconds);
  }
  return 0;
}
