// glv-extract-bench <archive.zip> <destination>: times the updater's SHA-256 of the archive
// (as `download` and `prepare` verify it) and one run of its extract(), and prints the wall
// time and throughput of each, for comparisons with other tools and between builds.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "install/extract.h"
#include "platform/command_line.h"
#include "platform/file_system.h"
#include "release/digest.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = glv::platform::CommandLineArguments(argc, argv);
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: glv-extract-bench <archive.zip> <destination>\n");
    return 2;
  }
  glv::platform::FileSystem& fs = glv::platform::RealFileSystem();

  auto start = std::chrono::steady_clock::now();
  auto archive = fs.OpenRead(args[1]);
  if (!archive.ok()) {
    std::fprintf(stderr, "open: %s\n", archive.error().message().c_str());
    return 1;
  }
  auto size = (*archive)->Size();
  auto digest = glv::release::Digest(**archive);
  double seconds = SecondsSince(start);
  if (!digest.ok() || !size.ok()) {
    std::fprintf(stderr, "sha256 failed\n");
    return 1;
  }
  std::printf("sha256:  %.3f s, %lld bytes, %.1f MiB/s\n", seconds, static_cast<long long>(*size),
              static_cast<double>(*size) / seconds / 1048576.0);
  archive->reset();

  start = std::chrono::steady_clock::now();
  glv::Status s = glv::install::extract(fs, args[1], args[2]);
  seconds = SecondsSince(start);
  if (!s.ok()) {
    std::fprintf(stderr, "extract: %s\n", s.error().message().c_str());
    return 1;
  }
  uintmax_t bytes = 0;
  std::error_code ec;
  const std::filesystem::path destination(std::u8string(args[2].begin(), args[2].end()));
  for (auto it = std::filesystem::recursive_directory_iterator(destination, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  }
  std::printf("extract: %.3f s, %ju bytes, %.1f MiB/s\n", seconds, bytes,
              static_cast<double>(bytes) / seconds / 1048576.0);
  return 0;
}
