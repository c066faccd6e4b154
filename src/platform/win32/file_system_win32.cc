// The Windows file system. Paths arrive as UTF-8 and go to the W functions as UTF-16, in the
// "\\?\" form when they are long. Errors read "<operation> <path>: <system message>" like the
// POSIX backend's. Nothing here ever opens a link or reparse point's target when creating a
// file exclusively or removing a tree.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/win32/file_handles.h"
#include "platform/win32/wide.h"

namespace glv::platform {
namespace {

using win32::ApiPath;
using win32::LongApiPath;
using win32::SystemMessage;

Error OsError(std::string_view op, const std::string& path, DWORD code) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += SystemMessage(code);
  return Error(std::move(msg));
}

// The system calls take NUL-terminated names: a name with a NUL inside would stand for a
// shorter one, so it is refused.
Status ValidPath(std::string_view op, const std::string& path) {
  if (path.find('\0') != std::string::npos) return OsError(op, path, ERROR_INVALID_NAME);
  return OkStatus();
}

bool IsAbsent(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Another process holding the file open (a virus scanner looking at a freshly written exe,
// an indexer) makes a removal or rename fail for a moment. Such failures are retried for a
// short, bounded time before they count.
bool IsTransient(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_LOCK_VIOLATION;
}

// Runs `op` (which returns whether it succeeded) until it succeeds, fails for a lasting
// reason, or kBusyFileWait has passed. Returns 0 or the last error code.
template <typename Op>
DWORD RetryWhileBusy(Op op) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyFileWait;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (op()) return 0;
    const DWORD code = GetLastError();
    if (!IsTransient(code) || std::chrono::steady_clock::now() >= deadline) return code;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(100)) pause *= 2;
  }
}

// Deletes one file or file link. A read-only file is made writable first: the read-only
// attribute guards against writing, not against removal by its owner.
DWORD DeleteOneFile(const std::wstring& path, DWORD attributes) {
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return RetryWhileBusy([&] { return DeleteFileW(path.c_str()) != 0; });
}

DWORD RemoveOneDirectory(const std::wstring& path) {
  return RetryWhileBusy([&] { return RemoveDirectoryW(path.c_str()) != 0; });
}

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
// A directory link or junction: removed as a link, never entered.
bool IsReparse(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Refuses a handle that is no file on a disk: a pipe, a console or another device that a
// link led to. Reads of a pipe or a flush of it wait for its other end. Closes the handle on a
// refusal. (A directory is no concern: it opens only with FILE_FLAG_BACKUP_SEMANTICS.)
Status RequireDiskFile(HANDLE handle, std::string_view op, const std::string& path) {
  if (GetFileType(handle) == FILE_TYPE_DISK) return OkStatus();
  CloseHandle(handle);
  return NotRegularFile(op, path);
}

class Win32ReadFile final : public ReadFile {
 public:
  Win32ReadFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~Win32ReadFile() override { CloseHandle(handle_); }

  // Every read is a positioned one, Read's at a position of our own: a positioned read on a
  // synchronous handle moves the handle's file pointer, and with nothing relying on that
  // pointer, ReadAt needs no seek before and after it (a zip's extraction is all ReadAt).
  Result<size_t> Read(char* buffer, size_t n) override {
    GLV_ASSIGN_OR_RETURN(size_t got, ReadAt(position_, buffer, n));
    position_ += static_cast<int64_t>(got);
    return got;
  }

  Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) override {
    if (offset < 0) return OsError("read", path_, ERROR_NEGATIVE_SEEK);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer, Chunk(n), &got, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return size_t{0};
      return OsError("read", path_, code);
    }
    return static_cast<size_t>(got);
  }

  Result<int64_t> Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return OsError("stat", path_, GetLastError());
    return static_cast<int64_t>(size.QuadPart);
  }

 private:
  static DWORD Chunk(size_t n) { return static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30)); }

  HANDLE handle_;
  std::string path_;
  int64_t position_ = 0;  // of Read
};

class Win32WriteFile final : public WriteFile {
 public:
  Win32WriteFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~Win32WriteFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  Status Write(const char* data, size_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE) return OsError("write", path_, ERROR_INVALID_HANDLE);
    while (n > 0) {
      const DWORD chunk = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
      DWORD put = 0;
      if (!::WriteFile(handle_, data, chunk, &put, nullptr)) {
        return OsError("write", path_, GetLastError());
      }
      if (put == 0) return OsError("write", path_, ERROR_WRITE_FAULT);
      data += put;
      n -= put;
    }
    return OkStatus();
  }

  Status Sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) return OsError("sync", path_, ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(handle_)) return OsError("sync", path_, GetLastError());
    return OkStatus();
  }

  Status Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return OsError("close", path_, ERROR_INVALID_HANDLE);
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return OsError("close", path_, GetLastError());
    return OkStatus();
  }

 private:
  HANDLE handle_;
  std::string path_;
};

// Deletes the files of `dir` (a long-form path) and returns its subdirectories' names.
// Links to directories and junctions count as files here: removed, never entered. The first
// failure goes to `first`.
std::vector<std::wstring> ClearFiles(const std::wstring& dir, const std::string& shown,
                                     std::optional<Error>& first) {
  std::vector<std::wstring> subdirs;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && !first) first = OsError("open", shown, code);
    return subdirs;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = dir + L"\\" + found.cFileName;
    const DWORD attributes = found.dwFileAttributes;
    DWORD code = 0;
    if (IsDirectory(attributes) && !IsReparse(attributes)) {
      subdirs.emplace_back(name);
    } else if (IsDirectory(attributes)) {
      code = RemoveOneDirectory(child);
    } else {
      code = DeleteOneFile(child, attributes);
    }
    if (code != 0 && !IsAbsent(code) && !first) {
      first = OsError("remove", win32::WithoutLongPrefix(child), code);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return subdirs;
}

// Removes the directory `root` (long form) with everything below it. Iterative, with only
// the current path and each level's pending names in memory, so that a tree as deep as the
// system allows cannot exhaust the stack.
Status RemoveDirectoryTree(const std::wstring& root, const std::string& shown) {
  struct Level {
    size_t length;  // of the current path at this level
    std::vector<std::wstring> pending;
  };
  std::optional<Error> first;
  std::wstring current = root;
  std::vector<Level> levels;
  levels.push_back({current.size(), ClearFiles(current, shown, first)});
  while (!levels.empty()) {
    Level& level = levels.back();
    current.resize(level.length);
    if (!level.pending.empty()) {
      current += L'\\';
      current += level.pending.back();
      level.pending.pop_back();
      std::vector<std::wstring> below = ClearFiles(current, shown, first);
      levels.push_back({current.size(), std::move(below)});
      continue;
    }
    const DWORD code = RemoveOneDirectory(current);
    if (code != 0 && !IsAbsent(code) && !first) {
      first = OsError("remove", win32::WithoutLongPrefix(current), code);
    }
    levels.pop_back();
  }
  if (first) return *first;
  return OkStatus();
}

HANDLE OpenForWriting(const std::wstring& path, DWORD disposition, DWORD flags) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     disposition, flags, nullptr);
}

class Win32FileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadFile>> OpenRead(const std::string& path) override {
    GLV_TRY(ValidPath("open", path));
    HANDLE handle = CreateFileW(ApiPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
    GLV_TRY(RequireDiskFile(handle, "open", path));
    return std::unique_ptr<ReadFile>(new Win32ReadFile(handle, path));
  }

  Result<std::unique_ptr<WriteFile>> OpenWrite(const std::string& path, CreateMode mode,
                                               uint32_t permission) override {
    GLV_TRY(ValidPath("open", path));
    const std::wstring api = ApiPath(path);
    // Only the owner-write bit has a meaning here: without it the file is read-only.
    const DWORD attributes =
        (permission & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (mode == CreateMode::kTruncate) {
      handle = OpenForWriting(api, OPEN_ALWAYS, attributes);
      if (handle == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
      const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
      GLV_TRY(RequireDiskFile(handle, "open", path));
      // OPEN_ALWAYS, then cut: CREATE_ALWAYS would also reset the existing file's
      // attributes, and fails on hidden files.
      if (existed && !SetEndOfFile(handle)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return OsError("open", path, code);
      }
    } else {
      if (mode == CreateMode::kReplace) {
        const DWORD there = GetFileAttributesW(api.c_str());
        if (there != INVALID_FILE_ATTRIBUTES) {
          // A link is removed as a link; a real directory stays and is an error.
          DWORD code = 0;
          if (IsDirectory(there) && !IsReparse(there)) {
            code = ERROR_ACCESS_DENIED;  // what DeleteFileW says about a directory
          } else if (IsDirectory(there)) {
            code = RemoveOneDirectory(api);
          } else {
            code = DeleteOneFile(api, there);
          }
          if (code != 0 && !IsAbsent(code)) return OsError("open", path, code);
        }
      }
      // CREATE_NEW fails on any existing name, a dangling link included; the reparse flag
      // makes sure that no link is ever followed.
      handle = OpenForWriting(api, CREATE_NEW, attributes | FILE_FLAG_OPEN_REPARSE_POINT);
      if (handle == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
    }
    return std::unique_ptr<WriteFile>(new Win32WriteFile(handle, path));
  }

  Result<std::unique_ptr<WriteFile>> OpenWriteFrom(const std::string& path,
                                                   int64_t length) override {
    GLV_TRY(ValidPath("open", path));
    // The reparse flag opens a link itself, which the attributes then refuse.
    HANDLE handle = OpenForWriting(ApiPath(path), OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return OsError("open", path, GetLastError());
    auto file = std::unique_ptr<WriteFile>(new Win32WriteFile(handle, path));
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return OsError("open", path, GetLastError());
    if (IsDirectory(info.dwFileAttributes) || IsReparse(info.dwFileAttributes)) {
      return OsError("open", path, ERROR_INVALID_PARAMETER);
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) return OsError("open", path, GetLastError());
    if (size.QuadPart < length) return OsError("open", path, ERROR_INVALID_PARAMETER);
    LARGE_INTEGER at;
    at.QuadPart = length;
    if (!SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
      return OsError("open", path, GetLastError());
    }
    return file;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    return Move(from, to, MOVEFILE_REPLACE_EXISTING);
  }

  Status RenameDurably(const std::string& from, const std::string& to) override {
    return Move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }

  // FlushFileBuffers needs a handle with write access; a scanner that holds the freshly
  // written file without sharing it is waited for, as for a rename.
  Status SyncFile(const std::string& path) override {
    GLV_TRY(ValidPath("sync", path));
    const std::wstring api = ApiPath(path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD code = RetryWhileBusy([&] {
      handle = CreateFileW(api.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      return handle != INVALID_HANDLE_VALUE;
    });
    if (code != 0) return OsError("sync", path, code);
    GLV_TRY(RequireDiskFile(handle, "sync", path));
    code = FlushFileBuffers(handle) ? 0 : GetLastError();
    CloseHandle(handle);
    if (code != 0) return OsError("sync", path, code);
    return OkStatus();
  }

  // Nothing to do here. NTFS records every change of names (a directory or file made, a
  // rename) in its log, in order, and replays the log after a power cut. RenameDurably's
  // MOVEFILE_WRITE_THROUGH returns only once the log is on the disk up to that rename, and
  // so with every change of names made before it.
  Status SyncDirectory(const std::string& path) override { return ValidPath("sync", path); }

  Result<bool> Link(const std::string& existing, const std::string& name) override {
    GLV_TRY(ValidPath("link", existing));
    GLV_TRY(ValidPath("link", name));
    const std::wstring from = ApiPath(existing);
    const std::wstring to = ApiPath(name);
    // The read-only attribute belongs to the file, not to a name: a rename over either name
    // clears it (Move), and so it would be lost for the other name too. Such a file gets a
    // copy of its own, which keeps the attribute.
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !IsReparse(attributes) &&
        (attributes & FILE_ATTRIBUTE_READONLY)) {
      return false;
    }
    const DWORD code = RetryWhileBusy([&] {
      if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return true;
      // Wine answers a Unix file system without links (FAT, exFAT) with access denied, which
      // would otherwise be waited out as a scanner's hold: the volume tells them apart.
      if (GetLastError() == ERROR_ACCESS_DENIED && !VolumeHasHardLinks(from)) {
        SetLastError(ERROR_NOT_SUPPORTED);
      }
      return false;
    });
    if (code == 0) return true;
    // FAT32 and exFAT answer ERROR_INVALID_FUNCTION; some network shares ERROR_NOT_SUPPORTED.
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
        code == ERROR_NOT_SAME_DEVICE || code == ERROR_TOO_MANY_LINKS) {
      return false;
    }
    return OsError("link", existing + " " + name, code);
  }

  // By hand rather than CopyFileExW: the new file must be made exclusively without following
  // a link, and flushed, which a read-only copy (the attribute is copied) would refuse.
  Status Copy(const std::string& from, const std::string& to) override {
    GLV_TRY(ValidPath("copy", from));
    GLV_TRY(ValidPath("copy", to));
    HANDLE in = INVALID_HANDLE_VALUE;
    const std::wstring source = ApiPath(from);
    DWORD code = RetryWhileBusy([&] {
      in = CreateFileW(source.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      return in != INVALID_HANDLE_VALUE;
    });
    if (code != 0) return OsError("open", from, code);
    GLV_TRY(RequireDiskFile(in, "open", from));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(in, &info)) {
      code = GetLastError();
      CloseHandle(in);
      return OsError("stat", from, code);
    }
    const std::wstring target = ApiPath(to);
    HANDLE out = CreateFileW(target.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      code = GetLastError();
      CloseHandle(in);
      return OsError("open", to, code);
    }
    std::optional<Error> failed;
    constexpr DWORD kChunk = 1 << 20;
    auto buffer = std::make_unique<char[]>(kChunk);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(in, buffer.get(), kChunk, &got, nullptr)) {
        failed = OsError("read", from, GetLastError());
        break;
      }
      if (got == 0) break;
      DWORD put = 0;
      if (!::WriteFile(out, buffer.get(), got, &put, nullptr) || put != got) {
        failed = OsError("write", to, put != got ? ERROR_WRITE_FAULT : GetLastError());
        break;
      }
    }
    if (!failed && !FlushFileBuffers(out)) failed = OsError("sync", to, GetLastError());
    // The attributes last (read-only among them), set through the open handle.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes =
        info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!failed && !SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic)) {
      failed = OsError("copy", to, GetLastError());
    }
    if (failed) {
      // Removed through the handle: nobody else can have taken the name in between.
      FILE_DISPOSITION_INFO remove{TRUE};
      SetFileInformationByHandle(out, FileDispositionInfo, &remove, sizeof remove);
    }
    if (!CloseHandle(out) && !failed) failed = OsError("close", to, GetLastError());
    CloseHandle(in);
    if (failed) return *failed;
    return OkStatus();
  }

  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    GLV_ASSIGN_OR_RETURN(BY_HANDLE_FILE_INFORMATION left, Identity(a));
    GLV_ASSIGN_OR_RETURN(BY_HANDLE_FILE_INFORMATION right, Identity(b));
    // FAT gives every file one name and no lasting index; only a file with several names is
    // known by its index.
    return left.nNumberOfLinks > 1 && left.dwVolumeSerialNumber == right.dwVolumeSerialNumber &&
           left.nFileIndexHigh == right.nFileIndexHigh && left.nFileIndexLow == right.nFileIndexLow;
  }

  Status Remove(const std::string& path) override {
    GLV_TRY(ValidPath("remove", path));
    const std::wstring api = ApiPath(path);
    const DWORD attributes = GetFileAttributesW(api.c_str());
    DWORD code = 0;
    if (IsDirectory(attributes)) {
      code = RemoveOneDirectory(api);
    } else {
      code = RetryWhileBusy([&] { return DeleteFileW(api.c_str()) != 0; });
    }
    if (code != 0) return OsError("remove", path, code);
    return OkStatus();
  }

  Status RemoveAll(const std::string& path) override {
    GLV_TRY(ValidPath("remove", path));
    if (path.empty()) return OkStatus();
    const std::wstring api = LongApiPath(path);
    const DWORD attributes = GetFileAttributesW(api.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (IsAbsent(code)) return OkStatus();
      return OsError("remove", path, code);
    }
    DWORD code = 0;
    if (!IsDirectory(attributes)) {
      code = DeleteOneFile(api, attributes);
    } else if (IsReparse(attributes)) {
      code = RemoveOneDirectory(api);
    } else {
      return RemoveDirectoryTree(api, path);
    }
    if (code != 0 && !IsAbsent(code)) return OsError("remove", path, code);
    return OkStatus();
  }

  Status MakeDir(const std::string& path, uint32_t) override {
    GLV_TRY(ValidPath("mkdir", path));
    if (!CreateDirectoryW(ApiPath(path).c_str(), nullptr)) {
      return OsError("mkdir", path, GetLastError());
    }
    return OkStatus();
  }

  // Iterative: walks up to the nearest existing ancestor, then creates the missing levels on
  // the way down, however deep the path.
  Status MakeDirAll(const std::string& path, uint32_t) override {
    GLV_TRY(ValidPath("mkdir", path));
    const std::wstring full = LongApiPath(path);
    const size_t root_end = RootLength(full);
    std::vector<size_t> missing;  // ends of the missing levels, deepest first
    size_t end = full.size();
    while (end > root_end) {
      const std::wstring level = full.substr(0, end);
      const DWORD attributes = GetFileAttributesW(level.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (IsDirectory(attributes)) break;
        return OsError("mkdir", win32::WithoutLongPrefix(level), ERROR_DIRECTORY);
      }
      const DWORD code = GetLastError();
      if (!IsAbsent(code)) return OsError("mkdir", win32::WithoutLongPrefix(level), code);
      missing.push_back(end);
      const size_t slash = full.rfind(L'\\', end - 1);
      if (slash == std::wstring::npos || slash < root_end) break;
      end = slash;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      const std::wstring level = full.substr(0, *it);
      if (!CreateDirectoryW(level.c_str(), nullptr)) {
        const DWORD code = GetLastError();
        // Another process may have made it in the meantime; only a directory will do.
        if (code == ERROR_ALREADY_EXISTS && IsDirectory(GetFileAttributesW(level.c_str()))) {
          continue;
        }
        return OsError("mkdir", win32::WithoutLongPrefix(level), code);
      }
    }
    return OkStatus();
  }

  Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                  uint32_t) override {
    GLV_TRY(ValidPath("mkdir", parent + prefix));
    std::random_device seed;
    std::mt19937 rng(seed());
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::string path = JoinPath(parent, prefix + std::to_string(rng()));
      if (CreateDirectoryW(ApiPath(path).c_str(), nullptr)) return path;
      const DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS) return OsError("mkdir", path, code);
    }
    return OsError("mkdir", JoinPath(parent, prefix + "*"), ERROR_ALREADY_EXISTS);
  }

  Result<bool> Exists(const std::string& path, Follow follow) override {
    GLV_TRY(ValidPath("stat", path));
    const std::wstring api = ApiPath(path);
    if (follow == Follow::kNoLinks) {
      if (GetFileAttributesW(api.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
      const DWORD code = GetLastError();
      if (IsAbsent(code)) return false;
      return OsError("lstat", path, code);
    }
    // Opening with no access right follows every link to its target without needing any
    // permission on it.
    HANDLE handle =
        CreateFileW(api.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return true;
    }
    const DWORD code = GetLastError();
    if (IsAbsent(code)) return false;
    // A file that is held open without sharing still exists.
    if (code == ERROR_SHARING_VIOLATION) return true;
    return OsError("stat", path, code);
  }

  Result<std::string> Absolute(const std::string& path) override {
    GLV_TRY(ValidPath("abs", path));
    const std::wstring wide = win32::Wide(path.empty() ? std::string(".") : path);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    for (int attempt = 0; size != 0 && attempt < 4; ++attempt) {
      std::wstring full(size, L'\0');
      const DWORD got = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
      if (got == 0) break;
      if (got < size) {
        full.resize(got);
        return CleanPath(win32::WithoutLongPrefix(full));
      }
      size = got;  // the current directory changed in between
    }
    // A name that Windows trims to nothing (only spaces) names no file at all; the call
    // fails for it without an error code.
    const DWORD code = GetLastError();
    return OsError("abs", path, code != ERROR_SUCCESS ? code : ERROR_INVALID_NAME);
  }

  Result<std::string> Resolve(const std::string& path) override {
    GLV_TRY(ValidPath("resolve", path));
    HANDLE handle = CreateFileW(ApiPath(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OsError("resolve", path, GetLastError());
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD got = 0;
    for (;;) {
      got = GetFinalPathNameByHandleW(handle, final_path.data(),
                                      static_cast<DWORD>(final_path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (got == 0 || got < final_path.size()) break;
      final_path.resize(got);
    }
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (got == 0) return OsError("resolve", path, code);
    final_path.resize(got);
    return win32::WithoutLongPrefix(final_path);
  }

  Result<std::string> ExecutablePath() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD got =
          GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (got == 0) return OsError("executable", "path", GetLastError());
      if (got < buffer.size()) {
        buffer.resize(got);
        return win32::WithoutLongPrefix(buffer);
      }
      // Truncated: only a larger buffer tells how long the path is.
      if (buffer.size() >= 32768) return OsError("executable", "path", ERROR_INSUFFICIENT_BUFFER);
      buffer.resize(buffer.size() * 2);
    }
  }

 private:
  // Whether the volume that holds `path` (as the API takes it) says it has hard links; true
  // when it cannot be asked.
  static bool VolumeHasHardLinks(const std::wstring& path) {
    HANDLE handle = CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return true;
    DWORD flags = 0;
    const BOOL asked =
        GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
    CloseHandle(handle);
    return !asked || (flags & FILE_SUPPORTS_HARD_LINKS) != 0;
  }

  static Result<BY_HANDLE_FILE_INFORMATION> Identity(const std::string& path) {
    GLV_TRY(ValidPath("stat", path));
    HANDLE handle = CreateFileW(
        ApiPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OsError("stat", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD code = GetFileInformationByHandle(handle, &info) ? 0 : GetLastError();
    CloseHandle(handle);
    if (code != 0) return OsError("stat", path, code);
    return info;
  }

  Status Move(const std::string& from, const std::string& to, DWORD flags) {
    GLV_TRY(ValidPath("rename", from));
    GLV_TRY(ValidPath("rename", to));
    const std::wstring source = ApiPath(from);
    const std::wstring target = ApiPath(to);
    // A read-only file refuses to be replaced as it refuses to be written; its owner may remove
    // it all the same, and replacing a name removes the file it held (the read-only
    // attribute belongs to the file, so its other names lose it too).
    const DWORD there = GetFileAttributesW(target.c_str());
    if ((flags & MOVEFILE_REPLACE_EXISTING) && there != INVALID_FILE_ATTRIBUTES &&
        !IsDirectory(there) && (there & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(target.c_str(), there & ~FILE_ATTRIBUTE_READONLY);
    }
    const DWORD code =
        RetryWhileBusy([&] { return MoveFileExW(source.c_str(), target.c_str(), flags) != 0; });
    if (code != 0) return OsError("rename", from + " " + to, code);
    return OkStatus();
  }

  // The length of "\\?\C:\" or "\\?\UNC\host\share\" at the start of a long-form path.
  static size_t RootLength(const std::wstring& full) {
    if (full.starts_with(L"\\\\?\\UNC\\")) {
      size_t host_end = full.find(L'\\', 8);
      if (host_end == std::wstring::npos) return full.size();
      size_t share_end = full.find(L'\\', host_end + 1);
      return share_end == std::wstring::npos ? full.size() : share_end;
    }
    if (full.size() >= 6 && full[5] == L':') return 6;  // "\\?\C:"
    return 4;
  }
};

class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(HANDLE handle) : handle_(handle) {}
  // Closing the handle releases its lock.
  ~Win32FileLock() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> TryLockFile(const std::string& path) {
  GLV_TRY(ValidPath("lock", path));
  // Shared for every access, so that a second run can open the file and be refused the lock
  // itself; no security attributes, so the handle is not inheritable; a link is opened as
  // itself, never followed.
  HANDLE handle =
      CreateFileW(ApiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OsError("lock", path, GetLastError());
  GLV_TRY(RequireDiskFile(handle, "lock", path));
  // Every holder locks the same first byte; a lock belongs to its handle, so a second handle
  // in this process is refused as well.
  OVERLAPPED at{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      return std::unique_ptr<FileLock>();
    }
    return OsError("lock", path, code);
  }
  return std::unique_ptr<FileLock>(new Win32FileLock(handle));
}

FileSystem& RealFileSystem() {
  static Win32FileSystem* fs = new Win32FileSystem();
  return *fs;
}

namespace win32 {

Error FileError(std::string_view op, const std::string& path, DWORD code) {
  return OsError(op, path, code);
}
std::unique_ptr<ReadFile> ReadFileOver(HANDLE handle, std::string path) {
  return std::make_unique<Win32ReadFile>(handle, std::move(path));
}
std::unique_ptr<WriteFile> WriteFileOver(HANDLE handle, std::string path) {
  return std::make_unique<Win32WriteFile>(handle, std::move(path));
}

}  // namespace win32

}  // namespace glv::platform
