// glv-extract-bench <archive.zip> <destination>: runs the updater's extract() once and
// prints the wall time and the bytes written, for comparisons with other unpackers.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "install/extract.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: glv-extract-bench <archive.zip> <destination>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  glv::Status s = glv::install::extract(glv::platform::RealFileSystem(), argv[1], argv[2]);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!s.ok()) {
    std::fprintf(stderr, "extract: %s\n", s.error().message().c_str());
    return 1;
  }
  uintmax_t bytes = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(argv[2], ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  }
  std::printf("%.3f s, %ju bytes, %.1f MiB/s\n", seconds, bytes, bytes / seconds / 1048576.0);
  return 0;
}
