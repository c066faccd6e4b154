// Fault injection over a real file system.
#include "support/faulty_file_system.h"

#include <utility>

namespace glv::testing {
namespace {

// Fails chosen file system calls and logs the steps toward stable storage, passing other calls on
// to a real file system. Overrides that can be failed first ask Check, which compares the call
// with the rules added by FailNth; except in Close, a fault returns before the real call is made.
// Files opened for writing come back wrapped in this class, so their writes, syncs and closes meet
// the same rules under the path they were opened with. Successful syncs, copies, links and durable
// renames end in Record. One mutex guards rules and log and is not held during the real calls.
class FaultyWriteFile final : public platform::WriteFile {
 public:
  FaultyWriteFile(FaultyFileSystem& fs, std::unique_ptr<platform::WriteFile> real, std::string path)
      : fs_(fs), real_(std::move(real)), path_(std::move(path)) {}

  Status Write(const char* data, size_t n) override {
    if (std::optional<Error> fault = fs_.Check(FsOp::kWrite, path_)) return *fault;
    return real_->Write(data, n);
  }

  Status Sync() override {
    if (std::optional<Error> fault = fs_.Check(FsOp::kSync, path_)) return *fault;
    GLV_TRY(real_->Sync());
    // Reached only when the real sync succeeded, so a failed sync, injected or real, leaves no
    // step in the log.
    fs_.Record("file " + path_);
    return OkStatus();
  }

  // An injected close failure still closes the real file, as a failed close does.
  Status Close() override {
    std::optional<Error> fault = fs_.Check(FsOp::kClose, path_);
    Status closed = real_->Close();
    // When the real close fails too, the injected error is the one reported.
    if (fault) return *fault;
    return closed;
  }

 private:
  // A plain reference: the FaultyFileSystem must outlive the files it opened.
  FaultyFileSystem& fs_;
  std::unique_ptr<platform::WriteFile> real_;
  std::string path_;
};

}  // namespace

void FaultyFileSystem::FailNth(FsOp op, std::string path, int nth, std::string message) {
  const std::lock_guard<std::mutex> lock(mu_);
  // The rule's own count starts at 0 here, so calls made before the rule was added do not count
  // toward nth.
  rules_.push_back(Rule{op, std::move(path), nth, std::move(message)});
}

std::optional<Error> FaultyFileSystem::Check(FsOp op, const std::string& path) {
  const std::lock_guard<std::mutex> lock(mu_);
  std::optional<Error> fault;
  for (Rule& rule : rules_) {
    if (rule.op != op || (!rule.path.empty() && rule.path != path)) continue;
    // A matching rule counts the call even when an earlier rule has already supplied the fault;
    // the rule added first wins. With rules ("a", 1) and ("", 2) on kRename, renaming "a" brings
    // both counts to 1 and fails by the first; the next rename, whatever its path, brings the
    // second to 2 and fails as well. The count then moves past nth, so a rule does not fire again.
    if (++rule.seen == rule.nth && !fault) fault = Error(rule.message);
  }
  return fault;
}

void FaultyFileSystem::Record(std::string step) {
  const std::lock_guard<std::mutex> lock(mu_);
  durable_steps.push_back(std::move(step));
}

Result<std::unique_ptr<platform::ReadFile>> FaultyFileSystem::OpenRead(const std::string& path) {
  if (std::optional<Error> fault = Check(FsOp::kOpenRead, path)) return *fault;
  return real_.OpenRead(path);
}

Result<std::unique_ptr<platform::WriteFile>> FaultyFileSystem::OpenWrite(const std::string& path,
                                                                         platform::CreateMode mode,
                                                                         uint32_t permission) {
  if (std::optional<Error> fault = Check(FsOp::kOpenWrite, path)) return *fault;
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::WriteFile> file,
                       real_.OpenWrite(path, mode, permission));
  // The wrapper keeps the path exactly as the caller spelled it, and Check compares plain strings,
  // so a rule must use the same spelling.
  return std::unique_ptr<platform::WriteFile>(
      std::make_unique<FaultyWriteFile>(*this, std::move(file), path));
}

Result<std::unique_ptr<platform::WriteFile>> FaultyFileSystem::OpenWriteFrom(
    const std::string& path, int64_t length) {
  if (std::optional<Error> fault = Check(FsOp::kOpenWrite, path)) return *fault;
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::WriteFile> file,
                       real_.OpenWriteFrom(path, length));
  return std::unique_ptr<platform::WriteFile>(
      std::make_unique<FaultyWriteFile>(*this, std::move(file), path));
}

Status FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (std::optional<Error> fault = Check(FsOp::kRename, from)) return *fault;
  return real_.Rename(from, to);
}

Status FaultyFileSystem::RenameDurably(const std::string& from, const std::string& to) {
  if (std::optional<Error> fault = Check(FsOp::kRename, from)) return *fault;
  GLV_TRY(real_.RenameDurably(from, to));
  // The log names the target while rules match the source: RenameDurably("a", "b") is failed by a
  // rule on "a" but logged as "rename b".
  Record("rename " + to);
  return OkStatus();
}

Result<bool> FaultyFileSystem::Link(const std::string& existing, const std::string& name) {
  if (std::optional<Error> fault = Check(FsOp::kLink, existing)) return *fault;
  // Comes after Check, so the call still counts and an injected error still wins. The answer is a
  // successful false, not an error.
  if (no_hard_links) return false;
  GLV_ASSIGN_OR_RETURN(bool linked, real_.Link(existing, name));
  if (linked) Record("link " + name);
  return linked;
}

Status FaultyFileSystem::Copy(const std::string& from, const std::string& to) {
  if (std::optional<Error> fault = Check(FsOp::kCopy, from)) return *fault;
  GLV_TRY(real_.Copy(from, to));
  // Logged in the same form as a sync, so a later SyncFile of the copy adds a second, equal entry.
  Record("file " + to);
  return OkStatus();
}

Result<bool> FaultyFileSystem::SameFile(const std::string& a, const std::string& b) {
  return real_.SameFile(a, b);
}

Status FaultyFileSystem::SyncFile(const std::string& path) {
  if (std::optional<Error> fault = Check(FsOp::kSync, path)) return *fault;
  GLV_TRY(real_.SyncFile(path));
  Record("file " + path);
  return OkStatus();
}

Status FaultyFileSystem::SyncDirectory(const std::string& path) {
  // Directories share kSync with files, so a rule with an empty path counts both kinds of sync
  // together.
  if (std::optional<Error> fault = Check(FsOp::kSync, path)) return *fault;
  GLV_TRY(real_.SyncDirectory(path));
  Record("directory " + path);
  return OkStatus();
}

Status FaultyFileSystem::Remove(const std::string& path) {
  if (std::optional<Error> fault = Check(FsOp::kRemove, path)) return *fault;
  return real_.Remove(path);
}

Status FaultyFileSystem::RemoveAll(const std::string& path) {
  if (std::optional<Error> fault = Check(FsOp::kRemoveAll, path)) return *fault;
  return real_.RemoveAll(path);
}

Status FaultyFileSystem::MakeDir(const std::string& path, uint32_t permission) {
  if (std::optional<Error> fault = Check(FsOp::kMakeDir, path)) return *fault;
  return real_.MakeDir(path, permission);
}

Status FaultyFileSystem::MakeDirAll(const std::string& path, uint32_t permission) {
  // Not checked against kMakeDir: directories made this way neither advance a rule's count nor
  // fail by one.
  return real_.MakeDirAll(path, permission);
}

Result<std::string> FaultyFileSystem::MakeTempDir(const std::string& parent,
                                                  const std::string& prefix, uint32_t permission) {
  return real_.MakeTempDir(parent, prefix, permission);
}

Result<bool> FaultyFileSystem::Exists(const std::string& path, platform::Follow follow) {
  if (std::optional<Error> fault = Check(FsOp::kExists, path)) return *fault;
  return real_.Exists(path, follow);
}

Result<std::string> FaultyFileSystem::Absolute(const std::string& path) {
  return real_.Absolute(path);
}

Result<std::string> FaultyFileSystem::Resolve(const std::string& path) {
  return real_.Resolve(path);
}

Result<std::string> FaultyFileSystem::ExecutablePath() { return real_.ExecutablePath(); }

}  // namespace glv::testing
