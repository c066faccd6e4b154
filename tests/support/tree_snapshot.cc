// Directory tree snapshots for tests.
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_dir.h"

namespace glv::testing {
namespace {

// A path as UTF-8 text: a plain string() is in the ANSI code page on Windows.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

TreeSnapshot SnapshotTree(const std::string& root, const std::set<std::string>& skip) {
  namespace fs = std::filesystem;
  TreeSnapshot tree;
  std::error_code ec;
  const fs::path base = Utf8Path(root);
  for (auto it = fs::recursive_directory_iterator(base, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = Utf8(fs::relative(it->path(), base));
    if (skip.count(rel.substr(0, rel.find('/')))) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      tree[rel] = "link:" + fs::read_symlink(it->path(), ec).string();
    } else if (it->is_directory()) {
      tree[rel] = "dir";
    } else {
      // Read in one go: a stream copied into a string stream a few kilobytes at a time makes
      // the snapshots of programs the slowest part of the crash tests.
      std::ifstream in(it->path(), std::ios::binary);
      std::string content(static_cast<size_t>(fs::file_size(it->path(), ec)), '\0');
      in.read(content.data(), static_cast<std::streamsize>(content.size()));
      content.resize(static_cast<size_t>(in.gcount()));
      // Short files verbatim for readable failures; large ones (programs) by size and hash.
      tree[rel] = content.size() <= 64 ? "file:" + content
                                       : "file:" + std::to_string(content.size()) + " bytes #" +
                                             std::to_string(std::hash<std::string>{}(content));
    }
  }
  if (ec) ADD_FAILURE() << "cannot read tree " << root << ": " << ec.message();
  return tree;
}

}  // namespace glv::testing
