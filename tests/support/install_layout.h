// A small installation on disk for install and rollback tests: a data directory with
// player data and the workspace, an install directory whose game is the stand-in game, and
// a staging directory with the new files, journaled as `prepare` leaves them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/options.h"
#include "platform/process.h"
#include "records/transaction.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace glv::testing {

class InstallLayout {
 public:
  // Builds the tree, with "save.json" and "settings.cfg" as player data (no
  // "multiplayer.cfg"), and saves `plan` in phase "prepared".
  InstallLayout();

  std::string data;     // data directory
  std::string work;     // workspace, inside `data`
  std::string game;     // install directory
  std::string staging;  // staging directory inside `game`
  std::string player_data_backup;
  std::string healthy;
  options opts;
  records::transaction plan;  // three items, every target existed

  // Writes the stand-in game's "standin.cfg" beside the game.
  void Configure(const std::vector<std::string>& lines) const;
  // The stand-in game's log: one line of tab-joined arguments per start.
  std::vector<std::string> LogLines() const;
  // Saves `plan` as the journal.
  void SavePlan() const;
  // The journal as it is on disk.
  records::transaction Journal() const;

  // The install directory without the staging directory and the stand-in's own files.
  TreeSnapshot GameTree() const;
  // The data directory without the workspace.
  TreeSnapshot DataTree() const;

  // Starts the installed stand-in game as the running previous game (it exits once
  // `ready` exists, or runs until killed when `ready` is not configured as the workspace's
  // marker) and sets `opts.parent` to its id. The process is ended in the destructor.
  void StartPreviousGame();
  platform::Process* previous_game() const { return previous_game_.get(); }

  ~InstallLayout();

 private:
  TempDir dir_;
  std::unique_ptr<platform::Process> previous_game_;
};

// The stand-in game's log line for a start with `args`.
std::string LogLine(const std::vector<std::string>& args);

}  // namespace glv::testing
