// Shared set-up of the prepare() tests: a data directory holding the workspace, a stand-in
// installation, and a package signed with the test key, as `download` leaves them; and a file
// system that can fail chosen calls and answers the two questions a test must choose.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/options.h"
#include "install/prepare.h"
#include "platform/env.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "records/transaction.h"
#include "release/digest.h"
#include "release/verify.h"
#include "support/faulty_file_system.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace glv::install {

// The fault-injecting file system, plus the two answers prepare asks of the platform that a
// test must choose: the running executable, and whether a staging directory can be made.
class TestFileSystem final : public platform::FileSystem {
 public:
  explicit TestFileSystem(testing::FaultyFileSystem& inner) : inner_(inner) {}

  Result<std::unique_ptr<platform::ReadFile>> OpenRead(const std::string& path) override {
    looked_at.push_back(path);
    return inner_.OpenRead(path);
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWrite(const std::string& path,
                                                         platform::CreateMode mode,
                                                         uint32_t permission) override {
    return inner_.OpenWrite(path, mode, permission);
  }
  Result<std::unique_ptr<platform::WriteFile>> OpenWriteFrom(const std::string& path,
                                                             int64_t length) override {
    return inner_.OpenWriteFrom(path, length);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return inner_.Rename(from, to);
  }
  Status RenameDurably(const std::string& from, const std::string& to) override {
    return inner_.RenameDurably(from, to);
  }
  Status SyncFile(const std::string& path) override {
    looked_at.push_back(path);
    return inner_.SyncFile(path);
  }
  Status SyncDirectory(const std::string& path) override { return inner_.SyncDirectory(path); }
  Result<bool> Link(const std::string& existing, const std::string& name) override {
    return inner_.Link(existing, name);
  }
  Status Copy(const std::string& from, const std::string& to) override {
    return inner_.Copy(from, to);
  }
  Result<bool> SameFile(const std::string& a, const std::string& b) override {
    return inner_.SameFile(a, b);
  }
  Status Remove(const std::string& path) override { return inner_.Remove(path); }
  Status RemoveAll(const std::string& path) override { return inner_.RemoveAll(path); }
  Status MakeDir(const std::string& path, uint32_t permission) override {
    return inner_.MakeDir(path, permission);
  }
  Status MakeDirAll(const std::string& path, uint32_t permission) override {
    return inner_.MakeDirAll(path, permission);
  }
  Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix,
                                  uint32_t permission) override {
    if (temp_dir_error) return Error(*temp_dir_error);
    if (before_staging) before_staging();
    Result<std::string> made = inner_.MakeTempDir(parent, prefix, permission);
    if (made.ok()) staging = *made;
    if (made.ok() && after_staging) after_staging(*made);
    return made;
  }
  Result<bool> Exists(const std::string& path, platform::Follow follow) override {
    looked_at.push_back(path);
    return inner_.Exists(path, follow);
  }
  Result<std::string> Absolute(const std::string& path) override { return inner_.Absolute(path); }
  Result<std::string> Resolve(const std::string& path) override {
    looked_at.push_back(path);
    return inner_.Resolve(path);
  }
  Result<std::string> ExecutablePath() override {
    if (executable_error) return Error(*executable_error);
    return executable;
  }

  std::string executable;
  std::optional<std::string> executable_error;
  std::optional<std::string> temp_dir_error;
  std::function<void()> before_staging;                   // runs once the package was verified
  std::function<void(const std::string&)> after_staging;  // runs with the staging directory
  std::string staging;                                    // the last staging directory made
  std::vector<std::string> looked_at;  // every path opened for reading, flushed or looked up

 private:
  testing::FaultyFileSystem& inner_;
};

inline std::string Sha256(const std::string& path) {
  auto file = platform::RealFileSystem().OpenRead(path);
  EXPECT_TRUE(file.ok());
  auto digest = release::Digest(**file);
  EXPECT_TRUE(digest.ok());
  return *digest;
}

inline testing::ZipBuilder GoodPackage() {
  testing::ZipBuilder zip;
  zip.File("Glenvarrow.pck", "new pack")
      .Add(
          testing::ZipFile{.name = "GlenvarrowUpdater.exe", .data = "new updater", .deflate = true})
      .Add(testing::ZipFile{.name = "Glenvarrow.exe", .data = "new game", .deflate = true})
      .File("docs/readme.txt", "not installed");
  return zip;
}

// One data directory with its workspace, a stand-in installation and a signed package that
// matches the release, as `download` leaves them.
class World {
 public:
  World() {
    for (const std::string& dir : {data, work, game}) {
      EXPECT_TRUE(std::filesystem::create_directory(testing::Utf8Path(dir))) << dir;
    }
    testing::WriteFileOrDie(Game("Glenvarrow.exe"), "old game");
    testing::WriteFileOrDie(Game("Glenvarrow.pck"), "old pack");
    testing::WriteFileOrDie(Game("GlenvarrowUpdater.exe"), "old updater");
    testing::WriteFileOrDie(Sub("updater-binary"), "the running updater");
    testing::WriteFileOrDie(Work("healthy"), "");
    testing::WriteFileOrDie(Work("error.txt"), "earlier failure");
    testing::WriteFileOrDie(Work("transaction.json"), "earlier journal");
    fs.executable = Sub("updater-binary");
    Publish(GoodPackage());
  }

  // Puts `zip` in the workspace as package.zip, with a signed release.json that matches it.
  void Publish(const testing::ZipBuilder& zip) {
    testing::WriteFileOrDie(Work("package.zip"), zip.Build());
    records::Package windows{
        "https://packages.invalid/game.zip", Sha256(Work("package.zip")),
        static_cast<int64_t>(std::filesystem::file_size(testing::Utf8Path(Work("package.zip"))))};
    testing::WriteFileOrDie(
        Work("release.json"),
        testing::SignedEnvelope(testing::ReleaseJson(testing::TestRelease(windows))));
  }

  Status Run() {
    platform::Env env{.fs = &fs};
    return prepare(opts, env).status();
  }
  std::string Prepare() {
    Status s = Run();
    return s.ok() ? "" : s.error().message();
  }

  std::vector<std::string> StagingDirs() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(testing::Utf8Path(game))) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(records::kStagingPrefix))
        found.push_back(platform::JoinPath(game, name));
    }
    return found;
  }

  // The platform's wording for a file missing from a directory that exists.
  std::string MissingFileText() const {
    const std::string path = Sub("missing");
    const std::string message = platform::RealFileSystem().Resolve(path).error().message();
    return message.substr(("resolve " + path + ": ").size());
  }

  std::string Sub(const std::string& name) const { return platform::JoinPath(root, name); }
  std::string Work(const std::string& name) const { return platform::JoinPath(work, name); }
  std::string Game(const std::string& name) const { return platform::JoinPath(game, name); }

  testing::TempDir tmp;
  // Resolved, so that paths compare equal with what prepare resolves.
  const std::string root = platform::RealFileSystem().Resolve(tmp.path()).value();
  // The "&" shows that paths reach the journal with the updater's JSON escaping.
  const std::string data = Sub("saves&data");
  const std::string work = platform::JoinPath(data, "work");
  const std::string game = Sub("game");
  options opts{.work = work, .executable = Game("Glenvarrow.exe")};
  testing::FaultyFileSystem faulty{platform::RealFileSystem()};
  TestFileSystem fs{faulty};
};

class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(release::officialPublicKey(), testing::TestPublicKey())
        << "configure the build with -DOFFICIAL_PUBLIC_KEY=\"$(cat tests/data/test_ed25519.pub)\"";
  }
};

}  // namespace glv::install
