// Finding and ending the programs a test left running: the stand-in games that a test
// started, itself or through the updater.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glv::testing {

// Ids of the live processes whose program file lies under the directory `root`. Ended
// processes that wait to be reaped do not count.
std::vector<int64_t> ProgramsRunningUnder(const std::string& root);

// Ends the process `pid` at once; failures are ignored.
void KillProgram(int64_t pid);

}  // namespace glv::testing
