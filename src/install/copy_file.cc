// `copyFile`.
#include "install/copy_file.h"

#include <memory>

namespace glv::install {

Status copyFile(platform::FileSystem& fs, const std::string& source, const std::string& destination,
                uint32_t permission, platform::CreateMode mode) {
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::ReadFile> in, fs.OpenRead(source));
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<platform::WriteFile> out,
                       fs.OpenWrite(destination, mode, permission));
  Status copied = platform::CopyAll(*in, *out);
  // The player data's backups (and their restores) must be on the disk before the journal
  // that relies on them: after a power cut an empty copy would overwrite the player's file.
  if (copied.ok()) copied = out->Sync();
  Status closed = out->Close();
  in.reset();
  GLV_TRY(copied);
  return closed;
}

}  // namespace glv::install
