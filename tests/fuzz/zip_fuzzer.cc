// libFuzzer target for the zip reader and extract(). Each input is read as an archive from
// memory (every entry streamed to its end), then extracted into a scratch directory, after
// which nothing may exist beside the destination, and in it nothing but files and directories
// whose names pass the name rules. Build with clang and -DGLV_FUZZ=ON; see
// tests/fuzz/fuzz.cmake.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "package/archive_names.h"
#include "package/extract.h"
#include "package/zip_reader.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace {

using glv::Result;

class MemoryFile final : public glv::platform::ReadFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  Result<size_t> Read(char* buffer, size_t n) override {
    auto got = ReadAt(position_, buffer, n);
    if (got.ok()) position_ += static_cast<int64_t>(*got);
    return got;
  }
  Result<size_t> ReadAt(int64_t offset, char* buffer, size_t n) override {
    if (offset < 0) return glv::Error("negative offset");
    if (static_cast<uint64_t>(offset) >= size_) return size_t{0};
    size_t got = std::min(n, size_ - static_cast<size_t>(offset));
    std::memcpy(buffer, data_ + offset, got);
    return got;
  }
  Result<int64_t> Size() override { return static_cast<int64_t>(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  int64_t position_ = 0;
};

void ReadAll(const uint8_t* data, size_t size) {
  auto reader = glv::package::ZipReader::FromFile(std::make_unique<MemoryFile>(data, size), "f");
  if (!reader.ok()) return;
  static char buffer[64 * 1024];
  const auto& entries = (*reader)->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string slash = glv::package::SlashName(entries[i].name);
    (void)glv::package::IsSafeName(slash, glv::package::CleanName(slash));
    auto stream = (*reader)->OpenEntry(i);
    if (!stream.ok()) continue;
    uint64_t total = 0;
    for (;;) {
      auto got = (*stream)->Read(buffer, sizeof buffer);
      if (!got.ok() || *got == 0) break;
      total += *got;
      if (total > entries[i].size) std::abort();  // the stream must stop at the size
    }
  }
}

// Aborts unless `dir` holds only regular files and directories, each with a name that the
// name rules accept (so one that Windows can create as written). `relative` is `dir` below
// the destination, with backslashes, empty for the destination itself.
void CheckTree(const std::string& dir, const std::string& relative) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    std::string rel = relative.empty() ? name : relative + "\\" + name;
    FUZZ_CHECK(glv::package::IsSafeName(rel, glv::package::CleanName(rel)));
    struct stat st;
    FUZZ_CHECK(::lstat(path.c_str(), &st) == 0);
    if (S_ISDIR(st.st_mode)) {
      CheckTree(path, rel);
    } else {
      FUZZ_CHECK(S_ISREG(st.st_mode));
    }
  }
  ::closedir(d);
}

std::string ScratchRoot() {
  static std::string root = [] {
    std::string pattern = "/tmp/glv-zip-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return root;
}

void Extract(const uint8_t* data, size_t size) {
  auto& fs = glv::platform::RealFileSystem();
  const std::string root = ScratchRoot();
  const std::string archive = root + "/package.zip";
  const std::string stage = root + "/stage";
  const std::string dest = stage + "/new";
  {
    auto out = fs.OpenWrite(archive, glv::platform::CreateMode::kTruncate, 0600);
    if (!out.ok() || !(*out)->Write(reinterpret_cast<const char*>(data), size).ok() ||
        !(*out)->Close().ok()) {
      std::abort();
    }
  }
  (void)glv::package::extract(fs, archive, dest).ok();
  // Only the stage directory may have appeared beside the archive, and only "new" in it.
  for (const auto& [dir, allowed] :
       {std::pair{root, std::string("package.zip stage")}, std::pair{stage, std::string("new")}}) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if ((" " + allowed + " ").find(" " + name + " ") == std::string::npos) std::abort();
    }
    ::closedir(d);
  }
  CheckTree(dest, "");
  if (!fs.RemoveAll(stage).ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAll(data, size);
  Extract(data, size);
  return 0;
}
