// Digests of the staged files and of the game files that rollback may remove or replace.
#include "install/staged_file.h"

#include <memory>

#include "release/digest.h"

namespace glv::install {

Result<std::string> FileSha256(platform::FileSystem& fs, const std::string& path) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> file, fs.OpenRead(path));
  return release::Digest(*file);
}

Result<bool> HoldsStagedFile(platform::FileSystem& fs, const records::item& it) {
  // 64 hex digits or nothing: an empty or short text matches no file's digest anyway, and
  // the file is then not read at all.
  if (it.sha256.size() != 64) return false;
  GLV_ASSIGN_OR_RETURN(std::string digest, FileSha256(fs, it.target));
  return digest == it.sha256;
}

}  // namespace glv::install
