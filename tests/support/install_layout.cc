// The on-disk installation for install and rollback tests.
#include "support/install_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/staged_file.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace glv::testing {
namespace {

namespace fs = std::filesystem;

// Lays out a pretend installation in a temporary directory, with old files in place, new ones
// staged and a journal saved, so that install and rollback code has real files to work on. The
// constructor does all of this; a test may then change the public fields and call SavePlan or
// Configure again. Journal, LogLines and the tree snapshots read the outcome back from disk. The
// destructor body ends a game begun by StartPreviousGame before the temporary directory member
// goes.
void CopyStandIn(const std::string& to, const std::string& trailer) {
  std::error_code ec;
  fs::copy_file(GLV_GLENVARROW_STANDIN_GAME_PATH, to, fs::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << "cannot copy the stand-in game: " << ec.message();
  // Bytes after the program leave it runnable and tell the new build from the old one.
  std::ofstream(to, std::ios::binary | std::ios::app) << trailer;
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::replace, ec);
}

}  // namespace

std::string LogLine(const std::vector<std::string>& args) {
  std::string line;
  // The tab goes before every argument but the first, so "a" and "b" give a, a tab and b; no
  // arguments give an empty line.
  for (size_t i = 0; i < args.size(); ++i) line += (i ? "\t" : "") + args[i];
  return line;
}

InstallLayout::InstallLayout() {
  using platform::JoinPath;
  // Spelled as prepare would store it: the journal's game path is a resolved one.
  Result<std::string> resolved = platform::RealFileSystem().Resolve(dir_.path());
  // A fatal gtest assertion returns from its function in a way a constructor does not allow, so a
  // failure is only recorded and the unresolved path is used.
  EXPECT_TRUE(resolved.ok()) << resolved.error().message();
  const std::string root = resolved.ok() ? *resolved : dir_.path();
  data = JoinPath(root, "data");
  work = JoinPath(data, "work");
  game = JoinPath(root, "game");
  staging = JoinPath(game, ".glenvarrow-update-4711");
  player_data_backup = JoinPath(staging, "player-data");
  healthy = JoinPath(work, "healthy");
  std::string fresh = JoinPath(staging, "new");
  // These two leaves bring the other directories with them: data through work, game and staging
  // through fresh. copy_file creates no parents, so this comes before the files.
  for (const std::string& d : {work, fresh}) fs::create_directories(d);

  WriteFileOrDie(JoinPath(data, "save.json"), "old save");
  WriteFileOrDie(JoinPath(data, "settings.cfg"), "old settings");
  CopyStandIn(JoinPath(game, "Glenvarrow.exe"), "\nold build\n");
  WriteFileOrDie(JoinPath(game, "Glenvarrow.pck"), "old pack");
  WriteFileOrDie(JoinPath(game, "GlenvarrowUpdater.exe"), "old updater");
  CopyStandIn(JoinPath(fresh, "Glenvarrow.exe"), "\nnew build\n");
  WriteFileOrDie(JoinPath(fresh, "Glenvarrow.pck"), "new pack");
  WriteFileOrDie(JoinPath(fresh, "GlenvarrowUpdater.exe"), "new updater");
  Configure({"ack confirm"});

  opts.work = work;
  opts.executable = JoinPath(game, "Glenvarrow.exe");
  int position = 0;
  for (const char* name : {"Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"}) {
    // Backups are numbered by position, from previous-0 for the pack to previous-2 for the
    // executable. The digest is read from the staged file, so the fresh files must be written
    // before this loop.
    plan.items.push_back(records::item{
        .target = JoinPath(game, name),
        .source = JoinPath(fresh, name),
        .backup = JoinPath(staging, "previous-" + std::to_string(position++)),
        .existed = true,
        .sha256 = install::FileSha256(platform::RealFileSystem(), JoinPath(fresh, name)).value(),
    });
  }
  plan.data = data;
  plan.executable = opts.executable;
  plan.phase = std::string(records::kPhasePrepared);
  SavePlan();
}

InstallLayout::~InstallLayout() {
  if (previous_game_ != nullptr) {
    previous_game_->Kill().Ignore();
    previous_game_->Wait().status().Ignore();
  }
}

void InstallLayout::Configure(const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteFileOrDie(platform::JoinPath(game, "standin.cfg"), text);
}

std::vector<std::string> InstallLayout::LogLines() const {
  // Without a log file the stream fails to open and the result is empty, the same as for an empty
  // log.
  std::ifstream in(platform::JoinPath(game, "standin.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void InstallLayout::SavePlan() const {
  Status saved = records::saveTransaction(platform::RealFileSystem(), opts, plan);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
}

records::transaction InstallLayout::Journal() const {
  Result<records::transaction> t = records::loadTransaction(platform::RealFileSystem(), opts);
  EXPECT_TRUE(t.ok()) << t.error().message();
  return t.ok() ? *t : records::transaction{};
}

TreeSnapshot InstallLayout::GameTree() const {
  return SnapshotTree(game, {platform::BaseName(staging), "standin.cfg", "standin.log"});
}

TreeSnapshot InstallLayout::DataTree() const {
  return SnapshotTree(data, {platform::BaseName(work)});
}

void InstallLayout::StartPreviousGame() {
  Result<std::unique_ptr<platform::Process>> started =
      platform::RealProcesses().Start(opts.executable, {});
  // A failed start returns here and leaves opts.parent as it was.
  ASSERT_TRUE(started.ok()) << started.error().message();
  previous_game_ = std::move(started).value();
  opts.parent = previous_game_->Id();
}

}  // namespace glv::testing
