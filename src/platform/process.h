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

// The operating system's id of the running process.
int64_t CurrentProcessId();

// From now on, libraries that the process loads by name (the delay-loaded ones above all)
// come from the system's own directory only, never from the program's directory or the
// current one: the updater runs as runner.exe from the workspace, a directory of the
// player's data. Called first thing by an executable, never by a library, since it changes
// the whole process. Nothing to do where libraries are not looked for beside the program.
void RestrictLibrarySearch();

class ReadFile;

// A program file held so that what Start runs is exactly what Bytes() reads, whatever is
// done to the program's path in between (a swap by rename above all): a check of the bytes
// holds for the start. Dropping the object lets the file go.
class HeldProgram {
 public:
  virtual ~HeldProgram() = default;
  // The bytes that Start runs. Lives as long as this object.
  virtual ReadFile& Bytes() = 0;
  // Starts those bytes as Processes::Start starts a program, with `args` after the name of
  // the program as it was held. Called at most once.
  virtual Result<std::unique_ptr<Process>> Start(const std::vector<std::string>& args) = 0;
};

// A process that runs one of a set of files as its program, or holds one open.
struct FileUser {
  int64_t pid = 0;
  // The file name of the program that the process runs ("Glenvarrow.exe"); what the system
  // calls it when that cannot be read.
  std::string program;

  bool operator==(const FileUser&) const = default;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Starts `program` (a path; no search, no shell) with `args` after the program name, and
  // returns without waiting. The program inherits no open file of ours; its standard
  // input and outputs are the null device.
  virtual Result<std::unique_ptr<Process>> Start(const std::string& program,
                                                 const std::vector<std::string>& args) = 0;

  // Holds the program file `program` (a path; a link there is refused on Windows, where the
  // file itself is started; a FIFO or device anywhere with NotRegularFile) for a start of
  // exactly its present bytes. On Windows the file stays open, others allowed only to read it
  // (not to write, rename or delete it), until the object goes. On POSIX its bytes are
  // copied, once, into a directory beside it that this process creates for the purpose
  // (0700, a fresh name that carries this process's id), the copy is opened and its name
  // removed at once: that descriptor is what is read and what is run (so the program must be
  // a binary, not a script). Fails with the platform's error.
  virtual Result<std::unique_ptr<HeldProgram>> Hold(const std::string& program) = 0;

  // True only while a process with id `pid` exists and has not ended. An ended process that
  // is not yet reaped counts as ended; any failure of the query (no such process, access
  // denied) counts as not running. Like the Windows query, only the low 32 bits of `pid`
  // are looked at.
  virtual bool processAlive(int64_t pid) = 0;

  // The processes other than this one that run one of `files` (absolute paths) or hold one
  // open in a way that keeps it from being replaced, each once, in the order found. On
  // Windows a running program's file, under any of its names, cannot be replaced or
  // removed; POSIX replaces and removes such files freely, and finds none. Best effort: a
  // query that cannot be made finds nobody, and the caller meets the busy file itself.
  virtual std::vector<FileUser> FileUsers(const std::vector<std::string>& files) = 0;
};

// Removes from `dir` the private copies that POSIX holds made there (see Hold) and that no
// process holds any more: a holder killed while it copied leaves one behind. A copy whose
// holder may still run is kept, and no link is followed. Returns the first removal's error.
// Nothing to do on Windows, where a hold makes no copy.
Status RemoveAbandonedHolds(const std::string& dir);

// The operating system's processes. Lives for the whole process.
Processes& RealProcesses();

}  // namespace glv::platform
