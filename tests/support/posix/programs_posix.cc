// Running programs on Linux, from the kernel's process table.
#include <signal.h>

#include <filesystem>

#include "support/programs.h"

namespace glv::testing {

// Finds programs by comparing the target of each numeric /proc entry's "exe" link with `root`; the
// ids it returns can be passed to KillProgram.
std::vector<int64_t> ProgramsRunningUnder(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<int64_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const std::string program = fs::read_symlink(entry.path() / "exe", link_ec).string();
    // The added slash keeps /tmp/ab from matching the root /tmp/a. Processes whose link cannot be
    // read are skipped.
    if (!link_ec && program.starts_with(root + "/")) pids.push_back(std::stoll(name));
  }
  return pids;
}

void KillProgram(int64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

}  // namespace glv::testing
