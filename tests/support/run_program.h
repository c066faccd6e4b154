// Runs a built program the way the game does: an argument list, a working directory, no
// shell; standard input reads as empty, standard output and error are captured.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace glv::testing {

struct ProgramRun {
  int exit_code = -1;   // the exit status; -1 when the program did not exit normally
  int term_signal = 0;  // the signal that ended it, if one did
  bool timed_out = false;
  std::string out;      // everything it wrote to standard output
  std::string err;      // everything it wrote to standard error
  std::string failure;  // why it could not be started or watched; empty when it ran
};

struct RunOptions {
  std::string cwd;
  // Start the program with standard output closed, as when nobody attached one.
  bool close_stdout = false;  // working directory; empty for the test's own
  // After this long the program is killed and `timed_out` set.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// Runs `program` with `args` (not including the program path, which becomes argv[0]) and
// returns once it has ended. Output that a child of the program keeps writing after the
// program itself has exited is not waited for.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

}  // namespace glv::testing
