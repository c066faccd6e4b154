// run and the entry point: from the command line to one result document and an exit status.
#include "driver/driver.h"

#include <memory>
#include <span>
#include <string_view>

#include "base/workspace.h"
#include "cache/download.h"
#include "driver/flags.h"
#include "driver/result.h"
#include "http/real_env.h"
#include "install/clean.h"
#include "install/install.h"
#include "install/prepare.h"
#include "install/recover.h"
#include "platform/atomic_write.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/std_streams.h"
#include "release/verify.h"

namespace glv::driver {
namespace {

constexpr std::string_view kMissingCommand = "missing updater command";
constexpr std::string_view kMissingWorkspace = "missing workspace";
constexpr std::string_view kUnknownCommand = "unknown updater command";

constexpr uint32_t kWorkspacePermission = 0700;

// After a failed install or recover the game that started it has normally exited;
// error.txt is where its next start finds the reason. The command's error is returned
// whether or not that write worked.
Status RecordForNextStart(platform::FileSystem& fs, const options& opts, const Error& error) {
  platform::atomicWrite(fs, platform::JoinPath(opts.work, kErrorFile), error.message()).Ignore();
  return error;
}

// Every command that writes more than its own cached metadata runs alone in its workspace: a
// second download, prepare, install, recover or clean would swap, roll back or remove files
// under the first. check is left out: it only replaces release.json whole and removes a
// package.zip that no longer matches, every reader verifies both again, and a game must be
// able to check while a half-hour download runs.
bool TakesTheLock(std::string_view command) {
  return command == "download" || command == "prepare" || command == "install" ||
         command == "recover" || command == "clean";
}

}  // namespace

Commands RealCommands() {
  return {
      .check = cache::check,
      .download = cache::download,
      .prepare = install::prepare,
      .install = [](const options& opts,
                    platform::Env& env) { return install::install(opts, env); },
      .recover = [](const options& opts,
                    platform::Env& env) { return install::recover(opts, env); },
      .clean = install::clean,
  };
}

FlagSet CommandFlags(const std::string& command, options& opts, std::string& result_path) {
  FlagSet flags(command);
  flags.AddString("result", &result_path, "result file");
  flags.AddString("work", &opts.work, "update workspace");
  flags.AddString("url", &opts.url, "release endpoint");
  flags.AddString("executable", &opts.executable, "installed game");
  flags.AddInt64("parent", &opts.parent, "game PID");
  // glenvarrow-host's own channel, which the usage text keeps to the five flags that games
  // use.
  flags.AddString("release", &opts.release, "");
  return flags;
}

Status run(const std::vector<std::string>& args, platform::Env& env, const Commands& commands,
           std::string& result_path) {
  result_path.clear();
  if (args.size() < 2) return Error(std::string(kMissingCommand));
  const std::string& command = args[1];

  options opts;
  FlagSet flags = CommandFlags(command, opts, result_path);
  std::string diagnostics;
  if (Status parsed = flags.Parse(std::span(args).subspan(2), &diagnostics); !parsed.ok()) {
    platform::WriteStandardError(diagnostics);
    return parsed;
  }

  platform::FileSystem& fs = *env.fs;
  // Which key this updater trusts, for a studio's support to ask a player: no workspace, and
  // read from the same slot that the publisher's tool inspects.
  if (command == "version") {
    return emit(fs, result_path,
                VersionDocument(release::officialPublicKey(), release::UpdaterVersion()));
  }
  if (opts.work.empty()) return Error(std::string(kMissingWorkspace));
  GLV_ASSIGN_OR_RETURN(opts.work, fs.Absolute(opts.work));
  GLV_TRY(fs.MakeDirAll(opts.work, kWorkspacePermission));

  if (command == "check") {
    GLV_ASSIGN_OR_RETURN(const cache::CheckOutcome outcome, commands.check(opts, env));
    return emit(fs, result_path, CheckDocument(outcome));
  }
  // Held to the end of the run, result document included; the system drops it when the
  // process dies.
  std::unique_ptr<platform::FileLock> lock;
  if (TakesTheLock(command)) {
    GLV_ASSIGN_OR_RETURN(lock, platform::TryLockFile(platform::JoinPath(opts.work, kLockFile)));
    // Refused before anything is written: no error.txt either, which is the last install's.
    if (lock == nullptr) return Error(std::string(kWorkspaceBusy));
  }
  if (command == "download") {
    GLV_TRY(commands.download(opts, env));
  } else if (command == "prepare") {
    GLV_TRY(commands.prepare(opts, env).status());
  } else if (command == "install") {
    if (Status installed = commands.install(opts, env); !installed.ok()) {
      return RecordForNextStart(fs, opts, installed.error());
    }
  } else if (command == "recover") {
    Result<std::string> recovered = commands.recover(opts, env);
    if (!recovered.ok()) return RecordForNextStart(fs, opts, recovered.error());
    return emit(fs, result_path, RecoverDocument(*recovered));
  } else if (command == "clean") {
    GLV_TRY(commands.clean(opts, env));
  } else {
    return Error(std::string(kUnknownCommand));
  }
  return emit(fs, result_path, SuccessDocument());
}

int Main(const std::vector<std::string>& args) {
  platform::ReserveStandardStreams();
  platform::Env env = http::RealEnv();
  std::string result_path;
  const Status status = run(args, env, RealCommands(), result_path);
  if (status.ok()) return 0;
  // Nothing is left to report a failure of this write to; the exit status still says it.
  emit(*env.fs, result_path, FailureDocument(status.error().message())).Ignore();
  return 1;
}

}  // namespace glv::driver
