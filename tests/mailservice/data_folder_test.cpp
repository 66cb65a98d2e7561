// The service's data folder: it starts only on a folder that is new, empty or its own
// (also one made by an earlier version, known by its mailbox), removes only files it made
// itself, and changes the mode of no folder it did not create.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/mailservice/service_fixture.h"
#include "tests/support/scratch_folder.h"

namespace kestro::testing {
namespace {

unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

LocalServiceOptions on(const std::filesystem::path& dir) {
  auto options = twoAccounts();
  options.dataDir = dir;
  return options;
}

TEST(DataFolder, AFolderOfOtherFilesIsRefusedAndLeftAsItWas) {
  ScratchFolder scratch;
  const auto dir = scratch / "photos";
  scratch.write("photos/holiday.jpg", "jpeg");
  scratch.write("photos/attachments/notes.txt", "notes");
  ::chmod(dir.c_str(), 0755);
  EXPECT_THROW(LocalService{on(dir)}, std::runtime_error);
  EXPECT_TRUE(std::filesystem::exists(dir / "holiday.jpg"));
  EXPECT_TRUE(std::filesystem::exists(dir / "attachments" / "notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "mailbox.sqlite3"));
  EXPECT_EQ(modeOf(dir), 0755u);
}

TEST(DataFolder, NewAndEmptyFoldersBecomeDataFoldersAndOnlyANewOneIsMadePrivate) {
  ScratchFolder scratch;
  {
    LocalService service(on(scratch / "new" / "data"));
    EXPECT_EQ(modeOf(scratch / "new" / "data"), 0700u);
    EXPECT_TRUE(std::filesystem::exists(scratch / "new" / "data" / "kestro-mailservice.folder"));
  }
  std::filesystem::create_directories(scratch / "empty");
  ::chmod((scratch / "empty").c_str(), 0751);
  {
    LocalService service(on(scratch / "empty"));
    EXPECT_TRUE(signedIn(service, "alice", "alice-password").mail({{"start", "0"}, {"search", "inbox"}, {"view", "tl"}}).status == 200);
  }
  EXPECT_EQ(modeOf(scratch / "empty"), 0751u);
  EXPECT_EQ(modeOf(scratch / "empty" / "mailbox.sqlite3") & 077, 0u) << "the mailbox is its owner's only";
  // Once marked, the folder is the service's own on every later start.
  LocalService again(on(scratch / "empty"));
}

TEST(DataFolder, AnEarlierVersionsFolderKeepsItsMailAndOnlyTheServicesOwnLeftoversGo) {
  ScratchFolder scratch;
  const auto dir = scratch / "data";
  std::string thread;
  {
    LocalService service(on(dir));
    WireClient alice = signedIn(service, "alice", "alice-password");
    thread = sendOk(alice, "alice@localhost", "kestro1: [p:5 kept", "b", {{"k.ks", "kept bytes"}});
  }
  // As an earlier version left it: no marker, a mode of the user's choice, a leftover of
  // an interrupted send, and files the service never made.
  std::filesystem::remove(dir / "kestro-mailservice.folder");
  ::chmod(dir.c_str(), 0750);
  const std::string leftover = std::string(32, 'a') + ".part.tmp";
  const std::string unnamed = std::string(32, 'b') + ".part";
  scratch.write("data/attachments/" + leftover, "half");
  scratch.write("data/attachments/" + unnamed, "named by nothing");
  scratch.write("data/attachments/readme.txt", "mine");
  scratch.write("data/attachments/" + std::string(31, 'c') + ".part", "not a name the service gives");
  scratch.write("data/backup.sqlite3", "mine too");

  LocalService service(on(dir));
  EXPECT_FALSE(std::filesystem::exists(dir / "attachments" / leftover));
  EXPECT_FALSE(std::filesystem::exists(dir / "attachments" / unnamed));
  EXPECT_TRUE(std::filesystem::exists(dir / "attachments" / "readme.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "attachments" / (std::string(31, 'c') + ".part")));
  EXPECT_TRUE(std::filesystem::exists(dir / "backup.sqlite3"));
  EXPECT_TRUE(std::filesystem::exists(dir / "kestro-mailservice.folder"));
  EXPECT_EQ(modeOf(dir), 0750u);
  WireClient alice = signedIn(service, "alice", "alice-password");
  auto conversation = readPage(alice.mail({{"th", thread}, {"view", "cv"}}));
  std::string attid = conversation.at("mi").at(0).at(17).list().at(0).list().at(0).text();
  EXPECT_EQ(alice.mail({{"attid", attid}, {"th", thread}, {"view", "att"}, {"disp", "attd"}}).body, "kept bytes");
}

}  // namespace
}  // namespace kestro::testing
