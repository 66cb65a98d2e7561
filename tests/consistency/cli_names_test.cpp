// What kestro-cli says and does about names: local names it cannot store, clashes
// inside one put, a folder given to mv, and the paths it names for failed items.
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "tests/consistency/run_fixture.h"

namespace kestro {
namespace {

class CliNames : public MultiRun {
 protected:
  void SetUp() override { start(); }
};

// Two local names contain a backslash: one is given directly and one sits inside a folder next to
// a plain file.
TEST_F(CliNames, ALocalNameWithABackslashIsRefusedNotStoredAsAPath) {
  ok({"mkdir", "/a"});
  writeBytes(local("up/a\\b.txt"), "x");
  writeBytes(local("up/dir/c\\d.txt"), "y");
  writeBytes(local("up/dir/fine.txt"), "z");
  const CliRun run = cli({"put", local("up/a\\b.txt").string(), local("up/dir").string()});
  // The refusals make the exit status nonzero, but the plain file still uploads, as the /dir
  // listing below shows.
  EXPECT_NE(run.exitStatus, 0);
  for (const char* refused : {"up/a\\b.txt", "up/dir/c\\d.txt"}) {
    EXPECT_NE(run.err.find("kestro-cli: failed: " + local(refused).string() + ": a remote name cannot hold"),
              std::string::npos)
        << run.err;
  }
  // Had the backslash been read as a separator, a\b.txt would have been stored as b.txt inside the
  // empty folder /a.
  EXPECT_EQ(ok({"ls", "/a"}).out, "") << "nothing was stored inside /a";
  const CliRun dir = ok({"ls", "/dir"});
  EXPECT_NE(dir.out.find("fine.txt"), std::string::npos) << dir.out;
  // The text "d.txt" would match either the whole refused name or its tail stored as a separate
  // path.
  EXPECT_EQ(dir.out.find("d.txt"), std::string::npos) << dir.out;
}

TEST_F(CliNames, TwoFilesOfOneNameInOnePutAreNumberedAsAClash) {
  writeBytes(local("one/report.txt"), "first");
  writeBytes(local("two/report.txt"), "second");
  const CliRun run = ok({"put", local("one/report.txt").string(), local("two/report.txt").string()});
  // The later file is renamed by inserting " (1)" before the extension, and the notice goes to
  // stderr.
  EXPECT_NE(run.err.find("Remote file <report.txt> exists, rename to <report (1).txt>."), std::string::npos) << run.err;
  std::filesystem::create_directories(local("back"));
  ok({"get", "/report.txt", "/report (1).txt", "--to", local("back").string()});
  // The file given first keeps the plain name.
  EXPECT_EQ(readBytes(local("back/report.txt")), "first");
  EXPECT_EQ(readBytes(local("back/report (1).txt")), "second");
}

TEST_F(CliNames, MvOfAFolderNamesItAsAFolder) {
  ok({"mkdir", "/Docs"});
  ok({"mkdir", "/Archive"});
  const CliRun run = cli({"mv", "/Docs", "/Archive"});
  EXPECT_NE(run.exitStatus, 0);
  EXPECT_NE(run.err.find("kestro-cli: failed: /Docs: a folder: mv moves files (rename renames a folder)"),
            std::string::npos)
      << run.err;
  // A folder must be reported as a folder, not as a missing file.
  EXPECT_EQ(run.err.find("no such remote file"), std::string::npos) << run.err;
}

TEST_F(CliNames, GetFolderOfTheRootNamesFailedItemsWithOneSlash) {
  ok({"mkdir", "/Media"});
  auto look = run();
  // look is a separate session whose own tree is used to find the folder id that the raw entry
  // needs.
  NodePtr media = look->getRootNode()->findChildNodeByPath("Media");
  ASSERT_TRUE(media);
  // An entry whose name cannot become a local file name, as another program might store.
  GmailComposedMessage message;
  message.to = look->getSession()->ownAddress();
  // The entry is sent directly through the session, so it skips the cli's name checks on upload,
  // and its name ".." cannot become a local file.
  message.subject = buildSubject(media->getNodeId(), "770000000000", NODE_TYPE_FILE, encode_name(".."), 5, "780000000000");
  message.body = "ROOT/Media/..";
  look->getSession()->sendMessage(message);

  std::filesystem::create_directories(local("back"));
  const CliRun run = cli({"get-folder", "/", local("back").string()});
  EXPECT_NE(run.err.find("kestro-cli: failed: /Media/..: not a usable local file name"), std::string::npos) << run.err;
  // Failed paths under the root are joined with a single slash, so "/Media/.." appears and
  // "//Media/.." must not.
  EXPECT_EQ(run.err.find("failed: //"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kestro
