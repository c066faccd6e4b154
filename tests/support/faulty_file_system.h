// A FileSystem that passes every call to another one, but can be told to fail chosen calls:
// the Nth rename, write, removal... of a given path. Install tests use it to reach every
// failure point of the swap and of rollback with the real file system underneath.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace glv::testing {

enum class FsOp {
  kOpenRead,
  kOpenWrite,
  kWrite,   // a Write() on a file opened for writing; the path is the one it was opened with
  kSync,    // likewise for Sync(); and SyncFile, SyncDirectory of the path
  kClose,   // likewise for Close()
  kRename,  // the path is the rename's source; counts Rename and RenameDurably alike
  kLink,    // the path is the existing file's
  kCopy,    // the path is the copied file's
  kRemove,
  kRemoveAll,
  kMakeDir,
  kExists,
};

class FaultyFileSystem final : public platform::FileSystem {
 public:
  // `real` must outlive this object. Its calls may come from several threads (prepare flushes
  // files on threads of their own); the fields are read once the code under test is done.
  explicit FaultyFileSystem(platform::FileSystem& real) : real_(real) {}

  // Makes the `nth` call (counted from 1) of `op` whose path is `path` fail with `message`;
  // an empty `path` matches every path. Rules add up; each counts its own calls.
  void FailNth(FsOp op, std::string path, int nth, std::string message);

  Result<std::unique_ptr<platform::ReadFile>> OpenRead(const std::string& path) override;
  Result<std::unique_ptr<platform::WriteFile>> OpenWrite(const std::string& path,
                                                         platform::CreateMode mode,
                                                         uint32_t permission) override;
  // Counted as kOpenWrite; its writes as kWrite.
  Result<std::unique_ptr<platform::WriteFile>> OpenWriteFrom(const std::string& path,
                                                             int64_t length) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status RenameDurably(const std::string& from, const std::string& to) override;
  Result<bool> Link(const std::string& existing, const std::string& name) override;
  Status Copy(const std::string& from, const std::string& to) override;
  Result<bool> SameFile(const std::string& a, const std::string& b) override;
  Status SyncFile(const std::string& path) override;
  Status SyncDirectory(const std::string& path) override;
  Status Remove(const std::string& path) override;
  Status RemoveAll(const std::string& path) override;
  Status MakeDir(const std::string& path, uint32_t permission) override;
  Status MakeDirAll(const std::string& path, uint32_t permission) override;
  Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                  uint32_t permission) override;
  Result<bool> Exists(const std::string& path, platform::Follow follow) override;
  Result<std::string> Absolute(const std::string& path) override;
  Result<std::string> Resolve(const std::string& path) override;
  Result<std::string> ExecutablePath() override;

  // The injected error for this call, if a rule says it fails. Counts the call.
  std::optional<Error> Check(FsOp op, const std::string& path);
  // Appends to durable_steps.
  void Record(std::string step);

  // A file system without hard links, as FAT32 and exFAT are: Link makes nothing and says so.
  bool no_hard_links = false;

  // Every step toward stable storage that succeeded, oldest first: "file <path>" for a
  // WriteFile's Sync(), for SyncFile and for Copy's new file, "directory <path>" for
  // SyncDirectory, "link <name>" for Link (a link is no step to stable storage, but its place
  // among them matters), and "rename <to>" for RenameDurably.
  std::vector<std::string> durable_steps;

 private:
  std::mutex mu_;  // guards the rules' counts and durable_steps
  struct Rule {
    FsOp op;
    std::string path;
    int nth;
    std::string message;
    int seen = 0;
  };

  platform::FileSystem& real_;
  std::vector<Rule> rules_;
};

}  // namespace glv::testing
