// The whole update cycle through the built programs, the way the game drives it: a stand-in
// installation and player data on disk, a signed release and its package on a loopback
// server, then check, download and prepare from the installed updater and install from the
// workspace's runner, with stand-in games playing the running old game and the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/process.h"
#include "support/await.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "support/run_program.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "support/trust_slot.h"
#include "support/zip_builder.h"

namespace glv {
namespace {

namespace fs = std::filesystem;
using platform::JoinPath;
using testing::Await;
using testing::ProgramRun;
using testing::ReadFileOrMissing;
using testing::SnapshotTree;
using testing::TreeSnapshot;
using testing::WriteFileOrDie;
using namespace std::chrono_literals;

constexpr char kOk[] = "{\"ok\":true}\n";
constexpr char kStagingPrefix[] = ".glenvarrow-update-";
constexpr char kSave[] = "{\"chapter\":7,\"gold\":1200}";
constexpr char kSettings[] = "volume=80\nfullscreen=1\n";
// The record that install keeps beside the player data's copies: which files existed.
constexpr char kExisted[] = R"({"save.json":true,"settings.cfg":true,"multiplayer.cfg":false})";
const char* const kGameFiles[] = {"Glenvarrow.pck", "GlenvarrowUpdater.exe", "Glenvarrow.exe"};

// A path as JSON writes it inside a string: each backslash doubled.
std::string JsonPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string FailureDocument(const std::string& message) {
  return "{\"error\":\"" + JsonPath(message) + "\",\"ok\":false}\n";
}

// One installation of the game with its player data, and a release of new game files
// published on a loopback server. Every test starts from here; the directories are
//   <root>/game           the install directory: the old game, pack file and updater
//   <root>/data           the player data, with the workspace <root>/data/update
//   <root>/release-files  the three files of the new release, as the package holds them
class UpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path()).string();
    game_ = JoinPath(root_, "game");
    data_ = JoinPath(root_, "data");
    work_ = JoinPath(data_, "update");
    release_files_ = JoinPath(root_, "release-files");
    for (const std::string& dir : {game_, data_, release_files_}) fs::create_directories(dir);

    // Bytes after a program leave it runnable and tell one build from the other.
    const std::string standin = ReadFileOrMissing(GLV_GLENVARROW_STANDIN_GAME_PATH);
    const std::string updater = ReadFileOrMissing(GLV_UPDATER_PATH);
    ASSERT_NE(standin, "<missing>");
    ASSERT_NE(updater, "<missing>");
    WriteProgram(JoinPath(game_, "Glenvarrow.exe"), standin + "\nold build\n");
    WriteFileOrDie(JoinPath(game_, "Glenvarrow.pck"), "old pack");
    WriteProgram(JoinPath(game_, "GlenvarrowUpdater.exe"), updater);
    WriteFileOrDie(JoinPath(data_, "save.json"), kSave);
    WriteFileOrDie(JoinPath(data_, "settings.cfg"), kSettings);

    const std::string new_game = standin + "\nnew build\n";
    const std::string new_pack = "new pack";
    const std::string new_updater = updater + "\nnew updater\n";
    WriteProgram(JoinPath(release_files_, "Glenvarrow.exe"), new_game);
    WriteFileOrDie(JoinPath(release_files_, "Glenvarrow.pck"), new_pack);
    WriteProgram(JoinPath(release_files_, "GlenvarrowUpdater.exe"), new_updater);
    const uint32_t program_mode = testing::UnixAttributes(0100755);
    package_ =
        testing::ZipBuilder()
            .Add({.name = "Glenvarrow.exe",
                  .data = new_game,
                  .deflate = true,
                  .external = program_mode})
            .File("Glenvarrow.pck", new_pack)
            .Add({.name = "GlenvarrowUpdater.exe", .data = new_updater, .external = program_mode})
            .Build();

    // Written the way the updater writes a release, so that check must report it unchanged.
    const std::string macos = "{\"url\":\"https://downloads.invalid/glenvarrow-1.4.0.zip\"," +
                              ("\"sha256\":\"" + std::string(64, 'c')) + "\",\"size\":4096}";
    const std::string windows = "{\"url\":\"" + server_.URL("/glenvarrow-1.4.0-windows.zip") +
                                "\",\"sha256\":\"" + testing::Sha256Hex(package_) +
                                "\",\"size\":" + std::to_string(package_.size()) + "}";
    release_ = "{\"id\":\"glenvarrow-1.4.0\",\"sequence\":14,\"version\":\"1.4.0\"," +
               ("\"packages\":{\"macos\":" + macos) + ",\"windows\":" + windows + "}}";
    envelope_ = testing::SignedEnvelope(release_);
    server_.Set("/release", {.body = envelope_});
    server_.Set("/glenvarrow-1.4.0-windows.zip", {.body = package_});
  }

  void TearDown() override {
    // Games started through the updater outlive it; end whatever of ours still runs.
    if (running_game_ != nullptr) running_game_->Kill().Ignore();
    for (int64_t pid : testing::ProgramsRunningUnder(root_)) testing::KillProgram(pid);
    if (running_game_ != nullptr) running_game_->Wait().status().Ignore();
    EXPECT_TRUE(Await([&] { return testing::ProgramsRunningUnder(root_).empty(); }))
        << "stand-in games still running";
  }

  static void WriteProgram(const std::string& path, const std::string& bytes) {
    WriteFileOrDie(path, bytes);
    fs::permissions(path, fs::perms::owner_all);
  }

  // The game runs its installed updater from the install directory.
  ProgramRun Updater(const std::vector<std::string>& args) {
    return Run(JoinPath(game_, "GlenvarrowUpdater.exe"), args, game_, 60s);
  }
  ProgramRun Check() { return Updater({"check", "-work", work_, "-url", server_.URL("/release")}); }
  ProgramRun Download() { return Updater({"download", "-work", work_}); }
  ProgramRun Prepare() {
    return Updater({"prepare", "-work", work_, "-executable", JoinPath(game_, "Glenvarrow.exe")});
  }

  // How the stand-in games behave: as the running old game (started without arguments) it
  // exits once the ready marker exists; `new_game` configures it as the new game.
  void ConfigureGames(const std::vector<std::string>& new_game) {
    std::string config = "ready " + JoinPath(work_, "ready") + "\n";
    for (const std::string& line : new_game) config += line + "\n";
    WriteFileOrDie(JoinPath(game_, "standin.cfg"), config);
  }

  // The install step as the game runs it: the game is running, starts the updater's copy in
  // the workspace with its own id and exits once it is asked to. The old game's end is
  // awaited before returning.
  ProgramRun InstallFromRunningGame(std::chrono::seconds limit = 60s) {
    Result<std::unique_ptr<platform::Process>> started =
        platform::RealProcesses().Start(JoinPath(game_, "Glenvarrow.exe"), {});
    EXPECT_TRUE(started.ok()) << started.error().message();
    if (!started.ok()) return ProgramRun{};
    running_game_ = std::move(started).value();
    ProgramRun run = Install(running_game_->Id(), limit);
    Result<uint32_t> game_exit = running_game_->Wait();
    EXPECT_TRUE(game_exit.ok() && *game_exit == 0) << "the old game did not exit by itself";
    return run;
  }
  ProgramRun Install(int64_t parent, std::chrono::seconds limit = 60s) {
    return Run(JoinPath(work_, "runner.exe"),
               {"install", "-work", work_, "-parent", std::to_string(parent)}, work_, limit);
  }

  // The install directory's files, without the staging directories and the stand-in's own.
  TreeSnapshot GameTree() const {
    TreeSnapshot tree = SnapshotTree(game_, {"standin.cfg", "standin.log", "standin.sdk.log"});
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(kStagingPrefix); });
    return tree;
  }
  // The player data: the data directory without the workspace.
  TreeSnapshot DataTree() const { return SnapshotTree(data_, {"update"}); }

  // The one staging directory that prepare made.
  std::string Staging() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(game_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(kStagingPrefix)) found.push_back(entry.path().string());
    }
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? std::string() : found[0];
  }

  // transaction.json as the updater writes it for this installation.
  std::string Journal(const std::string& staging, bool installed, const std::string& phase) const {
    std::string items;
    int position = 0;
    for (const char* name : kGameFiles) {
      if (!items.empty()) items += ",";
      items += "{\"target\":\"" + JsonPath(JoinPath(game_, name)) + "\",\"source\":\"" +
               JsonPath(JoinPath(JoinPath(staging, "new"), name)) + "\",\"backup\":\"" +
               JsonPath(JoinPath(staging, "previous-" + std::to_string(position++))) +
               "\",\"existed\":true,\"installed\":" + (installed ? "true" : "false") +
               ",\"sha256\":\"" +
               testing::Sha256Hex(ReadFileOrMissing(JoinPath(release_files_, name))) + "\"}";
    }
    return "{\"items\":[" + items + "],\"data\":\"" + JsonPath(data_) + "\",\"executable\":\"" +
           JsonPath(JoinPath(game_, "Glenvarrow.exe")) + "\",\"phase\":\"" + phase + "\"}";
  }

  std::string Workspace(const std::string& name) const {
    return ReadFileOrMissing(JoinPath(work_, name));
  }
  std::string GameLog() const { return ReadFileOrMissing(JoinPath(game_, "standin.log")); }
  // What the stand-in game's glenvarrow-host calls answered, without the progress reports.
  std::string SdkLog() const {
    std::istringstream in(ReadFileOrMissing(JoinPath(game_, "standin.sdk.log")));
    std::string log, line;
    while (std::getline(in, line)) {
      if (!line.starts_with("progress ")) log += line + "\n";
    }
    return log;
  }
  // The progress reports of the stand-in game's download, in order.
  std::vector<std::string> ProgressReports() const {
    std::istringstream in(ReadFileOrMissing(JoinPath(game_, "standin.sdk.log")));
    std::vector<std::string> reports;
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("progress ")) reports.push_back(line);
    }
    return reports;
  }

  // The stand-in as a game that updates itself through glenvarrow-host at its start, with
  // the workspace and its own release sequence; `more` configures it further.
  void ConfigureSelfUpdatingGame(int64_t sequence, const std::vector<std::string>& more) {
    std::string config = "work " + work_ + "\nsequence " + std::to_string(sequence) + "\nupdate " +
                         server_.URL("/release") + "\n";
    for (const std::string& line : more) config += line + "\n";
    WriteFileOrDie(JoinPath(game_, "standin.cfg"), config);
  }

  // The player starts the game; returns once that process has ended by itself.
  void PlayerStartsTheGame() {
    Result<std::unique_ptr<platform::Process>> started =
        platform::RealProcesses().Start(JoinPath(game_, "Glenvarrow.exe"), {});
    ASSERT_TRUE(started.ok()) << started.error().message();
    running_game_ = std::move(started).value();
    Result<uint32_t> exit = running_game_->Wait();
    ASSERT_TRUE(exit.ok() && *exit == 0) << "the game did not exit by itself";
  }

  // The install that the game began, awaited to its end, must have completed.
  void ExpectInstalledAndConfirmed(const TreeSnapshot& data_before) {
    EXPECT_TRUE(Await([&] { return Workspace("host-install.json") != "<missing>"; }, 60s));
    EXPECT_EQ(Workspace("host-install.json"), "{\"ok\":true}");
    EXPECT_EQ(Workspace("transaction.json"), Journal(Staging(), true, "complete"));
    EXPECT_EQ(GameTree(), SnapshotTree(release_files_));
    EXPECT_EQ(DataTree(), data_before);
    EXPECT_EQ(Workspace("error.txt"), "<missing>");
  }

  // check, download and prepare, each of which must succeed.
  void CheckDownloadPrepare() {
    ProgramRun run = Check();
    ASSERT_EQ(run.out, "{\"cached\":false,\"ok\":true,\"release\":" + release_ + "}\n");
    ASSERT_EQ(run.exit_code, 0);
    run = Download();
    ASSERT_EQ(run.out, kOk);
    ASSERT_EQ(run.exit_code, 0);
    run = Prepare();
    ASSERT_EQ(run.out, kOk);
    ASSERT_EQ(run.exit_code, 0);
  }

  // An install that the new game's failed start rolled back: the document, error.txt, the
  // game and the player data as they were, the journal, and the old game started again.
  void ExpectRolledBack(const ProgramRun& run, const std::string& message,
                        const TreeSnapshot& game_before, const TreeSnapshot& data_before,
                        const std::string& staging) {
    EXPECT_EQ(run.out, FailureDocument(message));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(Workspace("error.txt"), message);
    EXPECT_EQ(GameTree(), game_before);
    EXPECT_EQ(DataTree(), data_before);
    EXPECT_EQ(Workspace("transaction.json"), Journal(staging, true, "recovered"));
    // The restored game is started without being awaited; it ends by itself, since the ready
    // marker is still there.
    const std::string log =
        "\n--\t--update-ack\t" + JoinPath(work_, "healthy") + "\n--\t--update-recovered\n";
    EXPECT_TRUE(Await([&] { return GameLog() == log; })) << GameLog();
    EXPECT_TRUE(Await([&] { return testing::ProgramsRunningUnder(root_).empty(); }));
  }

  static ProgramRun Run(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd, std::chrono::seconds limit) {
    ProgramRun run = testing::RunProgram(program, args, {.cwd = cwd, .timeout = limit});
    EXPECT_EQ(run.failure, "");
    EXPECT_FALSE(run.timed_out) << program << " " << args[0];
    return run;
  }

  testing::TempDir tmp_;
  testing::TestHttpServer server_;
  std::string root_, game_, data_, work_, release_files_;
  std::string package_, release_, envelope_;
  std::unique_ptr<platform::Process> running_game_;
};

TEST_F(UpdateCycleTest, UpdateInstallsTheNewGameAndKeepsThePlayerData) {
  ConfigureGames({"ack confirm"});
  const TreeSnapshot old_game = GameTree();
  const TreeSnapshot data_before = DataTree();

  ProgramRun run = Check();
  EXPECT_EQ(run.out, "{\"cached\":false,\"ok\":true,\"release\":" + release_ + "}\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Workspace("release.json"), envelope_);

  run = Download();
  EXPECT_EQ(run.out, kOk);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(Workspace("package.zip") == package_) << "package.zip differs from the package";
  EXPECT_EQ(Workspace("package.zip.part"), "<missing>");

  run = Prepare();
  const std::string staging = Staging();
  EXPECT_EQ(run.out, kOk);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Workspace("transaction.json"), Journal(staging, false, "prepared"));
  EXPECT_TRUE(Workspace("runner.exe") == ReadFileOrMissing(GLV_UPDATER_PATH))
      << "runner.exe is not the installed updater";
  EXPECT_EQ(GameTree(), old_game);

  run = InstallFromRunningGame();
  EXPECT_EQ(run.out, kOk);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);

  EXPECT_EQ(GameTree(), SnapshotTree(release_files_));
  EXPECT_EQ(DataTree(), data_before);
  EXPECT_EQ(Workspace("transaction.json"), Journal(staging, true, "complete"));
  EXPECT_EQ(Workspace("ready"), "ready");
  EXPECT_NE(Workspace("healthy"), "<missing>");
  EXPECT_EQ(Workspace("error.txt"), "<missing>");
  // The old game started without arguments; the new one with the acknowledgment path.
  EXPECT_EQ(GameLog(), "\n--\t--update-ack\t" + JoinPath(work_, "healthy") + "\n");
  // The backups stay behind in the staging directory.
  EXPECT_EQ(SnapshotTree(staging),
            (TreeSnapshot{
                {"new", "dir"},
                {"player-data", "dir"},
                {"player-data/existed.json", "file:" + std::string(kExisted)},
                {"player-data/save.json", data_before.at("save.json")},
                {"player-data/settings.cfg", data_before.at("settings.cfg")},
                {"previous-0", old_game.at("Glenvarrow.pck")},
                {"previous-1", old_game.at("GlenvarrowUpdater.exe")},
                {"previous-2", old_game.at("Glenvarrow.exe")},
            }));
  // The new game keeps running once it has confirmed.
  const std::vector<int64_t> games = testing::ProgramsRunningUnder(root_);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(testing::ProgramsRunningUnder(game_), games) << "the game is the installed one";
  // The install's lock on the workspace ended with it: the new game did not inherit it.
  {
    Result<std::unique_ptr<platform::FileLock>> lock =
        platform::TryLockFile(JoinPath(work_, "updater.lock"));
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    EXPECT_NE(*lock, nullptr) << "the workspace is still locked";
  }

  // The newly installed updater finds the package it came from still cached.
  run = Check();
  EXPECT_EQ(run.out, "{\"cached\":true,\"ok\":true,\"release\":" + release_ + "}\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(Workspace("package.zip") == package_) << "package.zip changed";
}

TEST_F(UpdateCycleTest, NewGameExitingEarlyRestoresGameAndPlayerData) {
  // The new game spoils the save and creates a player data file before it fails.
  ConfigureGames({"ack exit-early 3", "write " + JoinPath(data_, "save.json") + " {}",
                  "write " + JoinPath(data_, "multiplayer.cfg") + " server=new"});
  const TreeSnapshot game_before = GameTree();
  const TreeSnapshot data_before = DataTree();
  ASSERT_NO_FATAL_FAILURE(CheckDownloadPrepare());

  const ProgramRun run = InstallFromRunningGame();

  ExpectRolledBack(run,
                   "new game exited before startup completed: exit status 3; previous game and "
                   "garden restored",
                   game_before, data_before, Staging());
}

// Through the program the startup limit cannot be shortened: this takes its full 60 s.
TEST_F(UpdateCycleTest, NewGameThatNeverConfirmsIsKilledAndRolledBack_Slow) {
  ConfigureGames({"ack never-confirm", "write " + JoinPath(data_, "settings.cfg") + " volume=0"});
  const TreeSnapshot game_before = GameTree();
  const TreeSnapshot data_before = DataTree();
  ASSERT_NO_FATAL_FAILURE(CheckDownloadPrepare());

  const ProgramRun run = InstallFromRunningGame(/*limit=*/120s);

  ExpectRolledBack(run, "new game did not complete startup; previous game and garden restored",
                   game_before, data_before, Staging());
}

TEST_F(UpdateCycleTest, PrepareWithoutDownloadReportsTheMissingPackage) {
  const TreeSnapshot game_before = SnapshotTree(game_);
  ProgramRun run = Check();
  ASSERT_EQ(run.exit_code, 0);

  run = Prepare();

  const std::string package = JoinPath(work_, "package.zip");
  Result<std::unique_ptr<platform::ReadFile>> opened = platform::RealFileSystem().OpenRead(package);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(run.out, FailureDocument(opened.error().message()));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(SnapshotTree(game_), game_before);
  // Nothing but check's release.json and prepare's lock: no staging directory, journal or
  // runner.
  const TreeSnapshot work = SnapshotTree(work_);
  EXPECT_EQ(work.size(), 2u);
  EXPECT_EQ(work.count("release.json"), 1u);
  EXPECT_EQ(work.count("updater.lock"), 1u);
}

// The four commands answer in exactly the forms that a game reads, to standard output and to
// -result, whether or not glenvarrow-host's -release is given: success and failure alike, and a
// refusal of another release than the one expected changes nothing.
TEST_F(UpdateCycleTest, EveryCommandAnswersInTheFormsThatGamesRead) {
  ConfigureGames({"ack confirm"});
  const std::string result = JoinPath(root_, "result.json");
  auto with_result = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"-result", result});
    ProgramRun run = Updater(args);
    EXPECT_EQ(run.out, "");
    return std::to_string(run.exit_code) + " " + ReadFileOrMissing(result);
  };
  const std::string exe = JoinPath(game_, "Glenvarrow.exe");
  const std::string expected = "14:" + testing::Sha256Hex(package_) + ":glenvarrow-1.4.0";
  const std::string older = "13:" + testing::Sha256Hex(package_) + ":glenvarrow-1.4.0";
  const std::string refused =
      R"({"error":"the workspace holds another release than the one offered; check again",)"
      R"("ok":false})";
  server_.Set("/garbled", {.body = "not a release"});
  server_.Set("/gone.zip", {.status = 404, .body = "gone"});

  EXPECT_EQ(Check().out, "{\"cached\":false,\"ok\":true,\"release\":" + release_ + "}\n");
  EXPECT_EQ(with_result({"check", "-work", work_, "-url", server_.URL("/garbled")}),
            R"(1 {"error":"invalid release metadata","ok":false})");
  // The garbled answer left release.json as it was.
  EXPECT_EQ(with_result({"check", "-work", work_, "-url", server_.URL("/release")}),
            "0 {\"cached\":false,\"ok\":true,\"release\":" + release_ + "}");

  const TreeSnapshot game_before = SnapshotTree(game_);
  TreeSnapshot work_before = SnapshotTree(work_, {"updater.lock"});
  EXPECT_EQ(with_result({"download", "-work", work_, "-release", older}), "1 " + refused);
  EXPECT_EQ(with_result({"download", "-work", work_, "-release", "14:nonsense"}),
            R"(1 {"error":"invalid value \"14:nonsense\" for flag -release: want )"
            R"(\u003csequence\u003e:\u003csha256\u003e:\u003cid\u003e","ok":false})");
  EXPECT_EQ(SnapshotTree(work_, {"updater.lock"}), work_before);
  EXPECT_EQ(Download().out, kOk);
  EXPECT_EQ(with_result({"download", "-work", work_, "-release", expected}), R"(0 {"ok":true})");

  EXPECT_EQ(
      with_result({"prepare", "-work", work_, "-executable", JoinPath(game_, "Glenvarrow.pck")}),
      R"(1 {"error":"run the installed Glenvarrow game to update","ok":false})");
  work_before = SnapshotTree(work_, {"updater.lock"});
  EXPECT_EQ(with_result({"prepare", "-work", work_, "-executable", exe, "-release", older}),
            "1 " + refused);
  EXPECT_EQ(SnapshotTree(game_), game_before);
  EXPECT_EQ(SnapshotTree(work_, {"updater.lock"}), work_before);
  EXPECT_EQ(with_result({"prepare", "-work", work_, "-executable", exe, "-release", expected}),
            R"(0 {"ok":true})");
  // Told which release to expect, prepare notes the one it staged where the host finds it.
  const std::string staging = Staging();
  EXPECT_EQ(ReadFileOrMissing(JoinPath(staging, "staged-release.json")),
            R"({"id":"glenvarrow-1.4.0","sequence":14,"sha256":")" + testing::Sha256Hex(package_) +
                R"(","staging":")" + JsonPath(staging) +
                R"(","message":"","cause":"","rollbacks":0})");
  EXPECT_EQ(Prepare().out, kOk);

  EXPECT_EQ(Install(0).out, FailureDocument("missing game process"));
  ProgramRun run = InstallFromRunningGame();
  EXPECT_EQ(run.out, kOk);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(GameTree(), SnapshotTree(release_files_));
}

TEST_F(UpdateCycleTest, SecondInstallAfterSuccessIsRefusedAndWritesNothing) {
  ConfigureGames({"ack confirm"});
  ASSERT_NO_FATAL_FAILURE(CheckDownloadPrepare());
  ProgramRun run = InstallFromRunningGame();
  ASSERT_EQ(run.out, kOk);
  const TreeSnapshot game_before = SnapshotTree(game_);
  const TreeSnapshot data_before = SnapshotTree(data_, {"update"});
  TreeSnapshot work_before = SnapshotTree(work_);

  // Now the new game, still running, runs the install step again.
  const std::vector<int64_t> games = testing::ProgramsRunningUnder(root_);
  ASSERT_EQ(games.size(), 1u);
  run = Install(games[0]);

  EXPECT_EQ(run.out, FailureDocument("update is not prepared"));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(SnapshotTree(game_), game_before);
  EXPECT_EQ(SnapshotTree(data_, {"update"}), data_before);
  // The driver reports every failed install in error.txt; nothing else changes.
  work_before["error.txt"] = "file:update is not prepared";
  EXPECT_EQ(SnapshotTree(work_), work_before);
  EXPECT_EQ(testing::ProgramsRunningUnder(root_), games);
}

TEST_F(UpdateCycleTest, GameUpdatesItselfThroughTheLibrary) {
  ConfigureSelfUpdatingGame(13, {"ack confirm"});
  const TreeSnapshot data_before = DataTree();

  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());

  ExpectInstalledAndConfirmed(data_before);
  // The new game, started by the updater, confirmed through the library.
  EXPECT_EQ(GameLog(), "\n--\t--update-ack\t" + JoinPath(work_, "healthy") + "\n");
  EXPECT_EQ(SdkLog(),
            "startup ran nothing\n"
            "check glenvarrow-1.4.0 sequence 14 newer yes cached no\n"
            "download ok\n"
            "prepare ok\n"
            "install exit now\n");
  const std::string size = std::to_string(package_.size());
  const std::vector<std::string> reports = ProgressReports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), "progress " + size + "/" + size);
  EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end())
      << "a figure reported twice in a row";
}

// A release whose new game fails to start is rolled back once, not at every start: the next
// start does not offer it again, and a release with a higher sequence is offered.
TEST_F(UpdateCycleTest, RolledBackReleaseIsNotOfferedAgainUntilAHigherSequence) {
  ConfigureSelfUpdatingGame(13, {"ack exit-early 3"});
  const TreeSnapshot game_before = GameTree();
  const std::string why =
      "new game exited before startup completed: exit status 3; previous game and garden "
      "restored";

  // The update is rolled back, and the restored game, started by the updater, learns why.
  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());
  const std::string rolled_back =
      "startup ran nothing\n"
      "check glenvarrow-1.4.0 sequence 14 newer yes cached no\n"
      "download ok\n"
      "prepare ok\n"
      "install exit now\n"
      "startup ran clean, recovered: " +
      why + "\n";
  EXPECT_TRUE(Await([&] { return SdkLog() == rolled_back; }, 60s)) << SdkLog();
  EXPECT_TRUE(Await([&] { return testing::ProgramsRunningUnder(root_).empty(); }));
  EXPECT_EQ(GameTree(), game_before);

  // The player's next start: the same release is held, as broken, with the reason.
  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());
  const std::string held =
      rolled_back +
      "startup ran clean\n"
      "check glenvarrow-1.4.0 sequence 14 newer no cached yes, held: broken release: " +
      why + "\n";
  EXPECT_EQ(SdkLog(), held);
  EXPECT_EQ(GameTree(), game_before);

  // A release of a higher sequence (the same package, fixed elsewhere) is offered again.
  std::string next = release_;
  const std::string release_14 = "\"id\":\"glenvarrow-1.4.0\",\"sequence\":14";
  next.replace(next.find(release_14), release_14.size(),
               "\"id\":\"glenvarrow-1.5.0\",\"sequence\":15");
  server_.Set("/release", {.body = testing::SignedEnvelope(next)});
  ConfigureSelfUpdatingGame(13, {"ack confirm"});
  const TreeSnapshot data_before = DataTree();
  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());
  EXPECT_EQ(SdkLog(), held +
                          "startup ran clean\n"
                          "check glenvarrow-1.5.0 sequence 15 newer yes cached yes\n"
                          "prepare ok\n"
                          "install exit now\n");
  ExpectInstalledAndConfirmed(data_before);
}

// Rotating the release key: today's updater installs a release signed with today's key whose
// updater trusts the new key, and from then on the game takes releases signed with the new key
// alone. Both releases are made by the publisher's tool; the updater that trusts the new key
// is a copy of the built one whose trust slot names that key.
TEST_F(UpdateCycleTest, KeyRotationReleaseMovesPlayersToTheNewKey) {
  const std::string keys = JoinPath(root_, "keys");
  fs::create_directories(keys);
  const ProgramRun keygen =
      testing::RunProgram(GLV_GLENVARROW_RELEASE_PATH, {"keygen", JoinPath(keys, "new.key")});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  const std::string new_key = keygen.out.substr(0, keygen.out.find('\n'));
  const std::string standin = ReadFileOrMissing(GLV_GLENVARROW_STANDIN_GAME_PATH);
  const std::string new_updater =
      testing::WithTrustedKey(ReadFileOrMissing(GLV_UPDATER_PATH), new_key);
  ASSERT_NE(new_updater, "");
  WriteFileOrDie(JoinPath(root_, "macos.zip"), "macOS build");

  // Release `sequence`, packed from a build of its own, signed with `key_file`.
  auto publish = [&](int sequence, const std::string& key_file,
                     const std::vector<std::string>& extra) -> std::string {
    const std::string name = "glenvarrow-" + std::to_string(sequence);
    const std::string build = JoinPath(root_, name);
    fs::create_directories(build);
    WriteProgram(JoinPath(build, "Glenvarrow.exe"), standin + "\n" + name + "\n");
    WriteFileOrDie(JoinPath(build, "Glenvarrow.pck"), "pack of " + name);
    WriteProgram(JoinPath(build, "GlenvarrowUpdater.exe"), new_updater + name);
    std::vector<std::string> args = {
        "pack",
        "--dir",
        build,
        "--zip",
        JoinPath(root_, name + ".zip"),
        "--key",
        key_file,
        "--out",
        JoinPath(root_, name + ".json"),
        "--id",
        name,
        "--version",
        std::to_string(sequence),
        "--sequence",
        std::to_string(sequence),
        "--windows-url",
        server_.URL("/" + name + ".zip"),
        "--package",
        "macos=https://downloads.invalid/m.zip," + JoinPath(root_, "macos.zip")};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramRun pack = testing::RunProgram(GLV_GLENVARROW_RELEASE_PATH, args);
    EXPECT_EQ(pack.exit_code, 0) << pack.err;
    server_.Set("/release", {.body = ReadFileOrMissing(JoinPath(root_, name + ".json"))});
    server_.Set("/" + name + ".zip", {.body = ReadFileOrMissing(JoinPath(root_, name + ".zip"))});
    server_.Set("/" + name + ".zip.idx",
                {.body = ReadFileOrMissing(JoinPath(root_, name + ".zip.idx"))});
    return build;
  };
  // The player starts the game, which takes the release on offer; the new game confirms its
  // start and exits.
  auto player_updates_to = [&](const std::string& build) {
    ConfigureSelfUpdatingGame(13, {"ack confirm-exit"});
    fs::remove(JoinPath(work_, "host-install.json"));
    ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());
    EXPECT_TRUE(Await([&] { return Workspace("host-install.json") != "<missing>"; }, 60s));
    EXPECT_EQ(Workspace("host-install.json"), "{\"ok\":true}");
    EXPECT_TRUE(Await([&] { return testing::ProgramsRunningUnder(root_).empty(); }));
    EXPECT_EQ(GameTree(), SnapshotTree(build));
  };

  const std::string test_key = std::string(GLV_TEST_DATA_DIR) + "/test_ed25519.pem";
  const std::string rotation = publish(14, test_key, {"--rotate-to", new_key});
  ASSERT_NO_FATAL_FAILURE(player_updates_to(rotation));
  const ProgramRun version = Updater({"version"});
  EXPECT_EQ(version.out, "{\"key\":\"" + new_key + "\",\"ok\":true,\"version\":\"" +
                             GLV_PROJECT_VERSION + "\"}\n");

  // A release signed with the old key is refused from now on.
  std::string old_signed = release_;
  const std::string release_14 = "\"id\":\"glenvarrow-1.4.0\",\"sequence\":14";
  old_signed.replace(old_signed.find(release_14), release_14.size(),
                     "\"id\":\"glenvarrow-1.5.0\",\"sequence\":15");
  server_.Set("/release", {.body = testing::SignedEnvelope(old_signed)});
  EXPECT_EQ(Check().out, FailureDocument("release signature is not trusted"));

  const std::string next = publish(15, JoinPath(keys, "new.key"), {});
  const size_t before = server_.Requests().size();
  ASSERT_NO_FATAL_FAILURE(player_updates_to(next));
  // Its index was fetched and checked, and the installed game looked through; but the
  // executables, deflated, are nearly all of this package and change with every build, so
  // more than 70 % was left to fetch, and the package came whole, in one GET.
  const std::vector<std::string> paths = server_.Requests(), ranges = server_.Ranges();
  std::vector<std::string> gets;
  for (size_t i = before; i < paths.size(); ++i) {
    if (paths[i].starts_with("/glenvarrow-15.zip")) gets.push_back(paths[i] + " " + ranges[i]);
  }
  EXPECT_EQ(gets, (std::vector<std::string>{"/glenvarrow-15.zip.idx ", "/glenvarrow-15.zip "}));
}

TEST_F(UpdateCycleTest, ReleaseNotAboveTheGamesOwnSequenceIsNeverOffered) {
  for (int64_t own : {14, 15}) {
    SCOPED_TRACE(own);
    ConfigureSelfUpdatingGame(own, {});
    fs::remove(JoinPath(game_, "standin.sdk.log"));
    const TreeSnapshot game_before = GameTree();

    ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());

    EXPECT_EQ(SdkLog(),
              "startup ran nothing\n"
              "check glenvarrow-1.4.0 sequence 14 newer no cached no\n");
    EXPECT_EQ(Workspace("package.zip"), "<missing>");
    EXPECT_EQ(Workspace("transaction.json"), "<missing>");
    EXPECT_EQ(GameTree(), game_before);
  }
}

// Two copies of the game drive one workspace. Between A's check and A's download, B checks
// against a stale server that serves an older release, validly signed, and release.json now
// holds that one. A stages and installs nothing of it and says to check again; checked again,
// A's update goes through.
TEST_F(UpdateCycleTest, AnotherGamesCheckNeverChangesTheUpdateThatIsInstalled) {
  std::string stale = release_;
  const std::string identity = R"("id":"glenvarrow-1.4.0","sequence":14,"version":"1.4.0")";
  ASSERT_NE(stale.find(identity), std::string::npos);
  stale.replace(stale.find(identity), identity.size(),
                R"("id":"glenvarrow-1.0.0","sequence":10,"version":"1.0.0")");
  server_.Set("/stale-release", {.body = testing::SignedEnvelope(stale)});
  const TreeSnapshot game_before = GameTree();
  auto game = [&](int64_t sequence) {
    return host::Host(
        host::Settings{
            .work = work_, .game = JoinPath(game_, "Glenvarrow.exe"), .sequence = sequence},
        platform::RealFileSystem(), platform::RealProcesses());
  };
  host::Host a = game(13);
  host::Host b = game(0);

  Result<host::CheckResult> offered = a.Check(server_.URL("/release"));
  ASSERT_TRUE(offered.ok() && offered->newer);
  Result<host::CheckResult> older = b.Check(server_.URL("/stale-release"));
  ASSERT_TRUE(older.ok() && older->newer);
  for (const char* step : {"download", "prepare", "install"}) {
    SCOPED_TRACE(step);
    Status done = step == std::string("download")  ? a.Download()
                  : step == std::string("prepare") ? a.Prepare()
                                                   : a.BeginInstall();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), host::kReleaseChanged);
  }
  EXPECT_EQ(GameTree(), game_before);

  offered = a.Check(server_.URL("/release"));
  ASSERT_TRUE(offered.ok() && offered->newer);
  Status downloaded = a.Download();
  EXPECT_TRUE(downloaded.ok()) << downloaded.error().message();
  Status prepared = a.Prepare();
  EXPECT_TRUE(prepared.ok()) << prepared.error().message();
}

TEST_F(UpdateCycleTest, CancelledDownloadKeepsNoPackage) {
  ConfigureSelfUpdatingGame(13, {"cancel-download"});

  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());

  EXPECT_EQ(SdkLog(),
            "startup ran nothing\n"
            "check glenvarrow-1.4.0 sequence 14 newer yes cached no\n"
            "download failed: download cancelled\n");
  EXPECT_EQ(Workspace("package.zip"), "<missing>");
  EXPECT_EQ(Workspace("transaction.json"), "<missing>");
}

// The C game's output with Windows' text-mode line ends read as plain ones.
std::string Lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The game as a program written in C over the library's C interface.
TEST_F(UpdateCycleTest, GameWrittenInCUpdatesThroughTheCInterface) {
  ConfigureGames({"ack confirm"});
  const TreeSnapshot data_before = DataTree();
  const std::string size = std::to_string(package_.size());

  const ProgramRun run =
      Run(GLV_GLV_HOST_C_GAME_PATH,
          {work_, JoinPath(game_, "Glenvarrow.exe"), server_.URL("/release"), "13"}, root_, 60s);

  EXPECT_EQ(Lines(run.out),
            "no handle 0 \"no handle\"\n"
            "startup exit_now=0 confirm=0 recovered=0 ran=\"\" problem=\"\"\n"
            "confirm 1 \"\"\n"
            "download before check 0 \"no newer release to install\"\n"
            "check 1 id=glenvarrow-1.4.0 version=1.4.0 sequence=14 size=" +
                size +
                " newer=1 cached=0\n"
                "download 1 \"\" last=" +
                size + "/" + size +
                "\n"
                "begin_install 1 \"\"\n");
  EXPECT_EQ(run.exit_code, 0);
  ExpectInstalledAndConfirmed(data_before);
  EXPECT_EQ(GameLog(), "--\t--update-ack\t" + JoinPath(work_, "healthy") + "\n");
}

TEST_F(UpdateCycleTest, CGameIsNotOfferedAnOldRelease) {
  const ProgramRun run =
      Run(GLV_GLV_HOST_C_GAME_PATH,
          {work_, JoinPath(game_, "Glenvarrow.exe"), server_.URL("/release"), "14"}, root_, 60s);

  EXPECT_EQ(Lines(run.out),
            "no handle 0 \"no handle\"\n"
            "startup exit_now=0 confirm=0 recovered=0 ran=\"\" problem=\"\"\n"
            "confirm 1 \"\"\n"
            "download before check 0 \"no newer release to install\"\n"
            "check 1 id=glenvarrow-1.4.0 version=1.4.0 sequence=14 size=" +
                std::to_string(package_.size()) +
                " newer=0 cached=0\n"
                "prepare 0 \"no newer release to install\"\n");
  EXPECT_EQ(Workspace("transaction.json"), "<missing>");
}

// An install that died before its first move: the game's next start runs recover through
// the library and exits when asked; the restored game learns why and cleans up.
TEST_F(UpdateCycleTest, GameStartAfterAnInterruptedInstallRecoversThroughTheLibrary) {
  const TreeSnapshot game_before = GameTree();
  const TreeSnapshot data_before = DataTree();
  ASSERT_NO_FATAL_FAILURE(CheckDownloadPrepare());
  const std::string staging = Staging();
  // What install leaves when it dies right after its "installing" save.
  fs::create_directory(JoinPath(staging, "player-data"));
  for (const char* name : {"save.json", "settings.cfg"}) {
    fs::copy_file(JoinPath(data_, name), JoinPath(JoinPath(staging, "player-data"), name));
  }
  WriteFileOrDie(JoinPath(JoinPath(staging, "player-data"), "existed.json"), kExisted);
  WriteFileOrDie(JoinPath(work_, "transaction.json"), Journal(staging, false, "installing"));
  WriteFileOrDie(JoinPath(game_, "standin.cfg"), "work " + work_ + "\n");

  ASSERT_NO_FATAL_FAILURE(PlayerStartsTheGame());

  const std::string expected =
      "startup ran recover, exit now\n"
      "startup ran clean, recovered: update was interrupted; previous game and garden "
      "restored\n";
  EXPECT_TRUE(Await([&] { return SdkLog() == expected; }, 60s)) << SdkLog();
  EXPECT_EQ(GameLog(), "\n--\t--update-recovered\n");
  EXPECT_EQ(Workspace("transaction.json"), Journal(staging, false, "recovered"));
  EXPECT_EQ(GameTree(), game_before);
  EXPECT_EQ(DataTree(), data_before);
  // Nothing in the staging directory was the only copy of anything: clean removed it.
  EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace glv
