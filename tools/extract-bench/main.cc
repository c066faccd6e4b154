// glv-extract-bench [sha256|extract] <archive.zip> [destination]: times the updater's SHA-256
// of the archive (as `prepare` verifies it) and one run of its extract(), and prints the wall
// time and throughput of each, for comparisons with other tools and between builds. Given
// one step, it runs that step alone, so that the process's own figures (user time, peak
// memory) are that step's: `extract` next to an archiver, `sha256` next to a hashing tool.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "package/extract.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "release/digest.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool TimeDigest(glv::platform::FileSystem& fs, const std::string& archive) {
  const auto start = std::chrono::steady_clock::now();
  auto file = fs.OpenRead(archive);
  if (!file.ok()) {
    std::fprintf(stderr, "open: %s\n", file.error().message().c_str());
    return false;
  }
  auto size = (*file)->Size();
  auto digest = glv::release::Digest(**file);
  const double seconds = SecondsSince(start);
  if (!digest.ok() || !size.ok()) {
    std::fprintf(stderr, "sha256 failed\n");
    return false;
  }
  std::printf("sha256:  %.3f s, %lld bytes, %.1f MiB/s\n", seconds, static_cast<long long>(*size),
              static_cast<double>(*size) / seconds / 1048576.0);
  return true;
}

bool TimeExtract(glv::platform::FileSystem& fs, const std::string& archive,
                 const std::string& destination) {
  const auto start = std::chrono::steady_clock::now();
  const glv::Status s = glv::package::extract(fs, archive, destination);
  const double seconds = SecondsSince(start);
  if (!s.ok()) {
    std::fprintf(stderr, "extract: %s\n", s.error().message().c_str());
    return false;
  }
  uintmax_t bytes = 0;
  std::error_code ec;
  const std::filesystem::path root(std::u8string(destination.begin(), destination.end()));
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  }
  std::printf("extract: %.3f s, %ju bytes, %.1f MiB/s\n", seconds, bytes,
              static_cast<double>(bytes) / seconds / 1048576.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = glv::platform::CommandLineArguments(argc, argv);
  std::string step;
  if (args.size() > 1 && (args[1] == "sha256" || args[1] == "extract")) {
    step = args[1];
    args.erase(args.begin() + 1);
  }
  const size_t wanted = step == "sha256" ? 2 : 3;
  if (args.size() != wanted) {
    std::fprintf(stderr,
                 "usage: glv-extract-bench <archive.zip> <destination>\n"
                 "       glv-extract-bench sha256 <archive.zip>\n"
                 "       glv-extract-bench extract <archive.zip> <destination>\n");
    return 2;
  }
  glv::platform::FileSystem& fs = glv::platform::RealFileSystem();
  // Absolute, as prepare passes them.
  for (size_t i = 1; i < args.size(); ++i) {
    auto absolute = fs.Absolute(args[i]);
    if (!absolute.ok()) {
      std::fprintf(stderr, "%s\n", absolute.error().message().c_str());
      return 1;
    }
    args[i] = *absolute;
  }
  if (step != "extract" && !TimeDigest(fs, args[1])) return 1;
  if (step != "sha256" && !TimeExtract(fs, args[1], args[2])) return 1;
  return 0;
}
