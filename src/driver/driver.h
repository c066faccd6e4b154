// The command driver: parses the command line, prepares the workspace, runs one command and
// reports its outcome as the result document and the exit status.
#pragma once

namespace glv::driver {

// Runs the updater for one command line; returns the process exit status (0 or 1).
int Main(int argc, char** argv);

}  // namespace glv::driver
