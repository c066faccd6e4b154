// The minimal game of minimal_game.c in C++, over the wrapper glenvarrow/host.hpp: the same
// calls of the C interface, with an owning handle, std::string texts and failures as values.
#include <cstdio>
#include <fstream>
#include <string>

#include "glenvarrow/host.hpp"

namespace {

// The loopback server of the trial in the SDK's README.md; a released game asks its studio's
// HTTPS endpoint.
const char kReleaseEndpoint[] = "http://127.0.0.1:8731/release.json";

// The sequence this build was released with: "sequence N" in Glenvarrow.pck beside the game,
// as minimal_game.c reads it (a game compiles it in or keeps it with its data).
int64_t ReleaseSequence(const std::string& game) {
  const size_t slash = game.find_last_of("/\\");
  std::ifstream pack(game.substr(0, slash == std::string::npos ? 0 : slash + 1) + "Glenvarrow.pck");
  std::string word;
  long long sequence = 0;
  if (!(pack >> word >> sequence) || word != "sequence") return 0;
  return sequence;
}

int RunGame() {
  std::printf("running the game\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  glenvarrow::Settings settings;
  settings.work = "PlayerData/update";  // UTF-8, directly inside the player data
  // settings.game stays empty: the running executable.
  settings.sequence = ReleaseSequence(argv[0]);
  std::printf("release %lld, glenvarrow-host %s\n", static_cast<long long>(settings.sequence),
              glenvarrow::Version().c_str());
  glenvarrow::Host updater(settings);

  // First thing, before the player's data is opened. On Windows the library reads the UTF-16
  // command line itself: argv, in the ANSI code page, cannot hold every player's path.
  const glenvarrow::Startup startup = updater.HandleStartup(argc, argv);
  if (startup.exit_now) return 0;  // recover takes over and restarts the game
  if (!startup.problem.empty()) std::printf("start-up check: %s\n", startup.problem.c_str());
  if (startup.recovered) {
    std::printf("the update did not take: %s\n", startup.recovered_message.c_str());
  }

  // ... the game loads everything ...
  if (startup.confirm_pending) {
    const glenvarrow::Status confirmed = updater.ConfirmStarted();
    if (!confirmed) std::printf("could not confirm the start: %s\n", confirmed.message().c_str());
  }

  if (startup.recovered) return RunGame();
  const glenvarrow::Result<glenvarrow::Release> release = updater.Check(kReleaseEndpoint);
  if (!release) {
    std::printf("update check failed: %s\n", release.message().c_str());
    return RunGame();
  }
  if (release->held) {
    // Rolled back here before: offered again only on the player's explicit request, through
    // updater.RetryHeld().
    std::printf("version %s is held back on this machine: %s\n", release->version.c_str(),
                release->held_message.c_str());
  }
  if (!release->newer) return RunGame();
  std::printf("version %s is available\n", release->version.c_str());
  glenvarrow::Status done = updater.Download([](int64_t got, int64_t total) {
    std::printf("downloaded %lld of %lld KiB\n", static_cast<long long>(got / 1024),
                static_cast<long long>(total / 1024));
    return true;  // false cancels the download
  });
  // A package that a download left running when the game was closed finished is not fetched
  // again.
  if (done && updater.DownloadCached())
    std::printf("version %s is already downloaded\n", release->version.c_str());
  if (done) done = updater.Prepare();
  if (done) done = updater.BeginInstall();
  if (done) return 0;  // exit now, without saving over the player's data
  std::printf("update failed: %s\n", done.message().c_str());
  return RunGame();
}
