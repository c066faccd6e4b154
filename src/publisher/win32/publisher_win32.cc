// The publisher's files on Windows. Every entry is opened with FILE_FLAG_OPEN_REPARSE_POINT,
// so that a symbolic link, a junction or any other reparse point is looked at as itself and
// never followed; the volume serial number and the file index name a file for as long as it
// exists. The private key's access list is written at its creation, so that no moment exists
// in which the file is open to others.
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/win32/file_handles.h"
#include "platform/win32/wide.h"
#include "publisher/publisher.h"

namespace glv::publisher {
namespace {

using platform::win32::ApiPath;
using platform::win32::FileError;

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

// Opens what is at `path` as itself, a directory or reparse point included, sharing
// everything so that nobody else's use of the file is disturbed.
HANDLE OpenAsItself(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Symbolic links and junctions are links; any other reparse point (a cloud placeholder, a
// deduplicated file) is something else than a plain file.
EntryKind KindOf(DWORD attributes, DWORD reparse_tag) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT
               ? EntryKind::kLink
               : EntryKind::kOther;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  return EntryKind::kFile;
}

Result<EntryInfo> InfoOf(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION about;
  if (!GetFileInformationByHandle(handle, &about)) {
    return FileError("stat", path, GetLastError());
  }
  DWORD tag = 0;
  if (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info)) {
      return FileError("stat", path, GetLastError());
    }
    tag = tag_info.ReparseTag;
  }
  EntryInfo info;
  info.kind = KindOf(about.dwFileAttributes, tag);
  info.size = (uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow;
  info.permission = (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  info.device = about.dwVolumeSerialNumber;
  info.inode = (uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow;
  return info;
}

Result<EntryInfo> LookUp(const std::string& path) {
  Handle handle(OpenAsItself(ApiPath(path), FILE_READ_ATTRIBUTES));
  if (!handle.ok()) return FileError("stat", path, GetLastError());
  return InfoOf(handle.get(), path);
}

class Win32OutputFile final : public OutputFile {
 public:
  Win32OutputFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  Status Append(const char* data, size_t n) override {
    GLV_TRY(WriteAt(end_, data, n));
    end_ += n;
    return OkStatus();
  }

  // Every write is a positioned one, so the handle's own file pointer never matters.
  Status WriteAt(uint64_t offset, const char* data, size_t n) override {
    if (!handle_.ok()) return FileError("write", path_, ERROR_INVALID_HANDLE);
    while (n > 0) {
      const DWORD chunk = static_cast<DWORD>(n < (1u << 30) ? n : (1u << 30));
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD put = 0;
      if (!::WriteFile(handle_.get(), data, chunk, &put, &at)) {
        return FileError("write", path_, GetLastError());
      }
      if (put == 0) return FileError("write", path_, ERROR_WRITE_FAULT);
      data += put;
      n -= put;
      offset += put;
    }
    return OkStatus();
  }

  Status Close() override {
    Handle handle(handle_.release());
    if (!handle.ok()) return FileError("close", path_, ERROR_INVALID_HANDLE);
    if (!CloseHandle(handle.release())) return FileError("close", path_, GetLastError());
    return OkStatus();
  }

 private:
  Handle handle_;
  std::string path_;
  uint64_t end_ = 0;
};

}  // namespace

Result<std::vector<TreeEntry>> ListTree(const std::string& dir) {
  std::vector<TreeEntry> entries;
  // Relative names of the directories still to list; "" is `dir` itself.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string here = relative.empty() ? dir : platform::JoinPath(dir, relative);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW(
        platform::win32::LongApiPath(platform::JoinPath(here, "*")).c_str(), FindExInfoBasic,
        &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND) continue;  // no entries at all, not even "."
      return FileError("list", here, code);
    }
    Status failed;
    do {
      const std::wstring_view wide_name = found.cFileName;
      if (wide_name == L"." || wide_name == L"..") continue;
      const std::string name = platform::win32::Utf8(wide_name);
      if (platform::win32::Wide(name) != wide_name) {
        failed = Error("list " + here + ": a name that is not valid UTF-16 (" + name + ")");
        break;
      }
      TreeEntry entry;
      entry.name = relative.empty() ? name : relative + "/" + name;
      entry.path = platform::JoinPath(here, name);
      Result<EntryInfo> info = LookUp(entry.path);
      if (!info.ok()) {
        failed = info.status();
        break;
      }
      entry.info = *info;
      if (entry.info.kind == EntryKind::kDirectory) pending.push_back(entry.name);
      entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &found));
    const DWORD code = failed.ok() ? GetLastError() : ERROR_NO_MORE_FILES;
    FindClose(find);
    GLV_TRY(failed);
    if (code != ERROR_NO_MORE_FILES) return FileError("list", here, code);
  }
  return entries;
}

Result<OpenedEntry> OpenNoFollow(const std::string& path) {
  Handle handle(OpenAsItself(ApiPath(path), GENERIC_READ));
  if (!handle.ok()) return FileError("open", path, GetLastError());
  GLV_ASSIGN_OR_RETURN(const EntryInfo info, InfoOf(handle.get(), path));
  OpenedEntry opened{info, nullptr};
  if (info.kind == EntryKind::kFile)
    opened.file = platform::win32::ReadFileOver(handle.release(), path);
  return opened;
}

Result<std::unique_ptr<platform::WriteFile>> CreatePrivateFile(const std::string& path) {
  // The current user's SID, from the process's token.
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return FileError("open", path, GetLastError());
  }
  Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size == 0 ? 1 : size);
  if (!GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
    return FileError("open", path, GetLastError());
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  // One entry: full access for that user. Protected, so that nothing the directory passes
  // on to new files is added to it.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  std::vector<unsigned char> acl_bytes(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_bytes.data());
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return FileError("open", path, GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  // CREATE_NEW fails on any existing name, a dangling link included; the reparse flag makes
  // sure that no link is followed.
  HANDLE handle = CreateFileW(ApiPath(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileError("open", path, GetLastError());
  return platform::win32::WriteFileOver(handle, path);
}

Result<std::unique_ptr<OutputFile>> CreateOutputFile(const std::string& path) {
  const std::wstring api = ApiPath(path);
  // OPEN_ALWAYS, then cut, as the file system's truncating open does: CREATE_ALWAYS fails on
  // a hidden file.
  Handle handle(CreateFileW(api.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.ok()) return FileError("open", path, GetLastError());
  if (GetLastError() == ERROR_ALREADY_EXISTS && !SetEndOfFile(handle.get())) {
    return FileError("open", path, GetLastError());
  }
  return std::unique_ptr<OutputFile>(new Win32OutputFile(handle.release(), path));
}

Result<std::string> SecureRandom(size_t n) {
  std::string bytes(n, '\0');
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                          static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) {
    return Error("read the system's random generator: status " + std::to_string(status));
  }
  return bytes;
}

}  // namespace glv::publisher
