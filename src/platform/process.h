// Starting programs, waiting for them and killing them, and asking whether a process still
// runs. `install` hands control to the game through these; tests wrap them to fail a start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace glv::platform {

// A started program. Wait() may be called on one thread while another calls Kill(); Kill()
// never reaches a different process that happens to get the same id later. Dropping the
// object neither waits for the program nor ends it.
class Process {
 public:
  virtual ~Process() = default;

  // The operating system's id of the process.
  virtual int64_t Id() const = 0;

  // Blocks until the program has ended and returns its exit code. A program ended by a
  // signal, and a failure of the wait itself, are errors. Every call after the end returns
  // the same result, from any thread.
  virtual Result<uint32_t> Wait() = 0;

  // Ends the program at once. Killing a program that has already ended is no error.
  virtual Status Kill() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Starts `program` (a path; no search, no shell) with `args` after the program name, and
  // returns without waiting. The program inherits no open file of ours; its standard
  // input and outputs are the null device.
  virtual Result<std::unique_ptr<Process>> Start(const std::string& program,
                                                 const std::vector<std::string>& args) = 0;

  // True only while a process with id `pid` exists and has not ended. An ended process that
  // is not yet reaped counts as ended; any failure of the query (no such process, access
  // denied) counts as not running. Like the Windows query, only the low 32 bits of `pid`
  // are looked at.
  virtual bool processAlive(int64_t pid) = 0;

  // The operating system's id of the calling process, as a started program's Id() would
  // give it: what the game passes to the updater as -parent.
  virtual int64_t OwnId() = 0;
};

}  // namespace glv::platform
