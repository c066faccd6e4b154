// Shared set-up of the driver tests: run() in-process with stand-in commands that record
// what they were given and answer as told.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace glv::driver {

// Commands that record what they were given and answer as told.
class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    env_.fs = &platform::RealFileSystem();
    commands_.check = [this](const options& o, platform::Env&) -> Result<cache::CheckOutcome> {
      Record("check", o);
      if (fail_with_) return Error(*fail_with_);
      return outcome_;
    };
    const auto plain = [this](const char* name) {
      // The inner lambda copies the name pointer, which stays valid as the names are string
      // literals; capturing it by reference would leave it dangling once plain returns.
      return [this, name](const options& o, platform::Env&) -> Status {
        Record(name, o);
        if (fail_with_) return Error(*fail_with_);
        return OkStatus();
      };
    };
    commands_.download = plain("download");
    commands_.prepare = [this](const options& o, platform::Env&) -> Result<install::Prepared> {
      Record("prepare", o);
      if (fail_with_) return Error(*fail_with_);
      // A staging path that found its way into the prepare document would show there, as that
      // document is expected to hold ok alone.
      return install::Prepared{.release = outcome_.release, .staging = "C:\\Games\\.glv<1>"};
    };
    commands_.install = plain("install");
    commands_.recover = [this](const options& o, platform::Env&) -> Result<std::string> {
      Record("recover", o);
      if (fail_with_) return Error(*fail_with_);
      return std::string("complete");
    };
    commands_.clean = plain("clean");
  }

  void Record(std::string name, const options& o) {
    called_.push_back(std::move(name));
    seen_ = o;
  }

  Status Run(std::vector<std::string> flags_and_command) {
    // run expects the program name first, as in argv.
    flags_and_command.insert(flags_and_command.begin(), "GlenvarrowUpdater");
    return run(flags_and_command, env_, commands_, result_path_);
  }

  testing::TempDir dir_;
  platform::Env env_;
  Commands commands_;
  std::optional<std::string> fail_with_;
  cache::CheckOutcome outcome_;
  std::vector<std::string> called_;
  options seen_;
  // Not empty at the start, so a test that expects an empty path proves that run set it.
  std::string result_path_ = "stale";
};

}  // namespace glv::driver
