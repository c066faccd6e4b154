// driver/ (glv_driver): the updater's command line run into one command and its result
// document.
//
// The command driver: parses the command line, prepares the workspace, runs one command and
// reports its outcome as the result document and the exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/options.h"
#include "cache/check.h"
#include "driver/flags.h"
#include "install/prepare.h"
#include "platform/env.h"

namespace glv::driver {

// The command handlers the driver dispatches to. Main uses RealCommands(); tests may stand in
// their own to reach the driver's success and failure paths directly.
struct Commands {
  std::function<Result<cache::CheckOutcome>(const options&, platform::Env&)> check;
  std::function<Status(const options&, platform::Env&)> download;
  // What was prepared; the result document says only that it was.
  std::function<Result<install::Prepared>(const options&, platform::Env&)> prepare;
  std::function<Status(const options&, platform::Env&)> install;
  // What recover did ("nothing to do", "complete"), for the result document.
  std::function<Result<std::string>(const options&, platform::Env&)> recover;
  std::function<Status(const options&, platform::Env&)> clean;
};
Commands RealCommands();

// The flag parser for `command` with the updater's flags, bound to `opts` and to
// `result_path` (-result), which must outlive it.
FlagSet CommandFlags(const std::string& command, options& opts, std::string& result_path);

// Carries out one command line (`args[0]` is the program path, `args[1]` the command word):
// parses the flags, makes the workspace absolute and creates it (0700), runs the command,
// writes `error.txt` in the workspace after a failed install or recover, and emits the
// success document.
// `result_path` receives the -result flag as soon as it is parsed, so after a failure it
// tells the caller where the failure document goes. Returns the run's one error.
Status run(const std::vector<std::string>& args, platform::Env& env, const Commands& commands,
           std::string& result_path);

// Runs the updater for one command line (`args[0]` is the program path); returns the process
// exit status (0 or 1). ReserveStandardStreams() runs first, so nothing may be opened before.
int Main(const std::vector<std::string>& args);

}  // namespace glv::driver
