// Compiled, never run: the C++ wrapper on its own as C++11, pedantically, with exceptions and
// without (tests/CMakeLists.txt builds it both ways), used the way a C++ game uses it.
#include "glenvarrow/host.hpp"

int GlvHeaderCheck(int argc, char** argv);

int GlvHeaderCheck(int argc, char** argv) {
  glenvarrow::Settings settings;
  settings.work = "update";
  settings.game = "Glenvarrow.exe";
  settings.sequence = 1;
  glenvarrow::Host host(settings);
  glenvarrow::Startup startup = host.HandleStartup(argc, argv);
  if (startup.exit_now) return 0;
  if (startup.confirm_pending && !host.ConfirmStarted()) return 1;
  glenvarrow::Result<glenvarrow::Release> release = host.Check("https://example.invalid/r.json");
  if (!release || !release->newer) return release.message().empty() ? 0 : 1;
  glenvarrow::Status done = host.Download([](int64_t got, int64_t total) { return got <= total; });
  if (done) done = host.Prepare();
  if (done) done = host.BeginInstall();
  glenvarrow::Host moved = std::move(host);
  moved.CancelDownload();
  return done.ok() ? 0 : 1;
}
