// The whole content of a directory tree, to compare a tree before and after an operation.
#pragma once

#include <map>
#include <set>
#include <string>

namespace glv::testing {

// Relative path → "dir", "file:<bytes>" (large files by size and hash) or "link:<target>". Entries
// whose first path element is in `skip` are left out, with everything below them.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot SnapshotTree(const std::string& root, const std::set<std::string>& skip = {});

}  // namespace glv::testing
