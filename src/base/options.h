// The parsed command line, handed by value to every command.
#pragma once

#include <cstdint>
#include <string>

namespace glv {

struct options {
  std::string work;        // workspace; absolute and cleaned once the driver has prepared it
  std::string url;         // release endpoint
  std::string executable;  // installed game executable, as written on the command line
  int64_t parent = 0;      // process id of the running game; 0 when absent
  std::string release;     // download, prepare: the release expected, "" for any (-release)
};

}  // namespace glv
