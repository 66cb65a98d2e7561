// Several runs on one store at once: kestro-cli processes and sessions of this test
// against kestro-mailservice. A gated proxy holds a run between two of its requests, so
// each race happens the same way on every run of the test.
#include <set>

#include "storage/move_errors.h"
#include "tests/consistency/gated_proxy.h"
#include "tests/consistency/run_fixture.h"

namespace kestro {
namespace {

using testing::GatedProxy;

// Two runs move /Team/report.pdf, one into Alice and one into Bob, each from its own
// listing of /Team. The later move must find the old entry gone and send nothing; where
// both pass that check (each looked before the other trashed), the file ends up with two
// entries that share one set of data parts, and deleting one must keep the data.
TEST_F(MultiRun, TwoMovesOfOneFile) {
  struct Case {
    const char* what;
    bool bothPassTheCheck;
  };
  for (const Case& c : {Case{"the second run listed the folder before the first moved", false},
                        Case{"both runs looked before either trashed", true}}) {
    SCOPED_TRACE(c.what);
    start();
    ok({"mkdir", "/Team"});
    ok({"mkdir", "/Team/Alice"});
    ok({"mkdir", "/Team/Bob"});
    const std::string bytes = randomBytes(70000, 12);
    put("report.pdf", bytes, "/Team");

    HookedMailbox* mailboxOfFirst = nullptr;
    auto first = run(std::nullopt, &mailboxOfFirst);
    auto second = run();
    auto atFirst = first->getRootNode()->findChildNodeByPath("Team/report.pdf");
    auto aliceAtFirst = std::dynamic_pointer_cast<DirNode>(first->getRootNode()->findChildNodeByPath("Team/Alice"));
    auto atSecond = second->getRootNode()->findChildNodeByPath("Team/report.pdf");
    auto bobAtSecond = std::dynamic_pointer_cast<DirNode>(second->getRootNode()->findChildNodeByPath("Team/Bob"));
    ASSERT_TRUE(atFirst && aliceAtFirst && atSecond && bobAtSecond);

    if (c.bothPassTheCheck) {
      // The first run has found the entry and is about to trash it when the second moves.
      mailboxOfFirst->beforeTrash = [&] {
        EXPECT_TRUE(second->moveNode(atSecond, atSecond->getParent(), bobAtSecond, "report.pdf"));
      };
      EXPECT_TRUE(first->moveNode(atFirst, atFirst->getParent(), aliceAtFirst, "report.pdf"));
      EXPECT_EQ(storedEntriesOf(*first, atFirst->getNodeId(), 'f'), 2u) << "the race this case stands for";
      ok({"rm", "/Team/Bob/report.pdf"});
      ok({"get", "/Team/Alice/report.pdf", "--to", scratch_.path().string()});
      EXPECT_EQ(readBytes(local("report.pdf")), bytes) << "deleting one entry destroyed the other's data";
    } else {
      EXPECT_TRUE(first->moveNode(atFirst, atFirst->getParent(), aliceAtFirst, "report.pdf"));
      EXPECT_THROW(second->moveNode(atSecond, atSecond->getParent(), bobAtSecond, "report.pdf"), NodeGoneError);
      EXPECT_EQ(storedEntriesOf(*first, atFirst->getNodeId(), 'f'), 1u);
      EXPECT_EQ(ok({"ls", "/Team/Bob"}).out, "");
      ok({"get", "/Team/Alice/report.pdf", "--to", scratch_.path().string()});
      EXPECT_EQ(readBytes(local("report.pdf")), bytes);
    }
    std::filesystem::remove(local("report.pdf"));
    first.reset();
    second.reset();
    service_.reset();
  }
}

// A run deletes a file that another run has moved since it listed the folder: the
// moved entry still needs the data.
TEST_F(MultiRun, AnOlderListingDeletingAMovedFileKeepsItsData) {
  start();
  ok({"mkdir", "/Archive"});
  const std::string bytes = randomBytes(5000, 4);
  put("notes.txt", bytes, "/");
  auto older = run();
  NodePtr seen = older->getRootNode()->findChildNodeByPath("notes.txt");
  ASSERT_TRUE(seen);
  ok({"mv", "/notes.txt", "/Archive"});

  log_.lines.clear();
  EXPECT_TRUE(seen->unlink());
  EXPECT_EQ(log_.lines, std::vector<std::string>{"      Kept the data of <ROOT/notes.txt>: 1 other entry still uses it."});
  ok({"get", "/Archive/notes.txt", "--to", scratch_.path().string()});
  EXPECT_EQ(readBytes(local("notes.txt")), bytes);
}

// Sends whose replies were lost after the service stored them were sent again: the
// mailbox holds spare entries, but ls shows each file once and get-folder fetches all.
TEST_F(MultiRun, LostRepliesThenListAndGetFolder) {
  testing::LocalServiceOptions options;
  options.lostReplyRate = 0.4;
  options.extraArgs = {"--fault-seed", "5"};
  start(options);
  ok({"mkdir", "/Media"});
  std::set<std::string> names;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "clip" + std::to_string(i) + ".bin";
    writeBytes(local("up/" + name), randomBytes(3000 + i, i + 1));
    names.insert(name);
  }
  std::vector<std::string> putArgs{"put", "--to", "/Media"};
  for (const auto& name : names) putArgs.push_back(local("up/" + name).string());
  cli(putArgs);  // some sends may fail every attempt; what arrived is listed below

  auto look = run();
  auto media = std::dynamic_pointer_cast<DirNode>(look->getRootNode()->findChildNodeByPath("Media"));
  ASSERT_TRUE(media);
  const std::size_t stored =
      look->getSession()->getMessagesByQuery("subject:" + media->getSearchChildrenSubject(), true).size();
  const std::size_t listed = media->getChildren().size();
  ASSERT_GT(stored, listed) << "the seed was chosen so that some entry is stored twice";

  const CliRun listing = ok({"ls", "/Media"});
  for (const auto& child : media->getChildren()) {
    const std::string& name = child->getName();
    std::size_t rows = 0;
    for (std::size_t at = listing.out.find(name); at != std::string::npos; at = listing.out.find(name, at + 1)) ++rows;
    EXPECT_EQ(rows, 1u) << name << " in\n" << listing.out;
  }
  std::filesystem::create_directories(local("back"));
  ok({"get-folder", "/Media", local("back").string()});
  for (const auto& child : media->getChildren()) {
    EXPECT_EQ(readBytes(local("back/Media/" + child->getName())), readBytes(local("up/" + child->getName())))
        << child->getName();
  }
}

// A listing whose pages are read while another run deletes: a run trashes a child that
// the lister has already read, between the lister's first and second page, so every
// later child slides one place back. No child that stays may be missed.
TEST_F(MultiRun, AListingRacingADeletingRunMissesNoChild) {
  testing::LocalServiceOptions options;
  options.pageSize = 2;
  start(options);
  ok({"mkdir", "/Team"});
  for (int i = 0; i < 7; ++i) ok({"mkdir", "/Team/m" + std::to_string(i)});

  struct Case {
    const char* what;
    int trashed;  // index (newest first) of the child trashed between the first two pages
  };
  for (const Case& c : {Case{"the newest child", 0}, Case{"the second child", 1}}) {
    SCOPED_TRACE(c.what);
    auto deleter = run();
    auto deleterTeam = std::dynamic_pointer_cast<DirNode>(deleter->getRootNode()->findChildNodeByPath("Team"));
    ASSERT_TRUE(deleterTeam);
    const std::vector<NodePtr> before = deleterTeam->getChildren();
    ASSERT_GT(before.size(), 4u);
    const NodePtr victim = before[c.trashed];

    GatedProxy proxy;
    auto lister = run(proxy.address());
    auto team = std::dynamic_pointer_cast<DirNode>(lister->getRootNode()->findChildNodeByPath("Team"));
    ASSERT_TRUE(team);
    ASSERT_FALSE(team->isChildrenLoaded());
    const int firstPage = proxy.connections() + 1;
    proxy.setGate([&](int connection) {
      if (connection == firstPage + 1) EXPECT_TRUE(victim->unlink());
      return true;
    });
    std::set<std::string> listed;
    for (const NodePtr& child : team->getChildren()) listed.insert(child->getName());
    std::set<std::string> expected;
    for (const NodePtr& child : before) {
      if (child != victim) expected.insert(child->getName());
    }
    for (const std::string& name : expected) EXPECT_EQ(listed.count(name), 1u) << name << " was missed";
  }
}

// A move whose old entry was trashed but whose new entry never arrived (the network
// went away between the two) tells the user so, and leaves the file's data under its id.
TEST_F(MultiRun, ABrokenOffMoveSaysMovedOutButNotIn) {
  start();
  ok({"mkdir", "/Archive"});
  const std::string bytes = randomBytes(4000, 9);
  put("plan.txt", bytes, "/");
  auto look = run();
  auto entry = std::dynamic_pointer_cast<FileNode>(look->getRootNode()->findChildNodeByPath("plan.txt"));
  ASSERT_TRUE(entry);

  // The proxy lets the move's requests through until the old entry is in the trash (the
  // service stores that before it answers), then refuses every request.
  GatedProxy proxy;
  bool trashed = false;
  const std::size_t liveBefore = storedEntriesOf(*look, entry->getNodeId(), 'f');
  ASSERT_EQ(liveBefore, 1u);
  proxy.setGate([&](int) {
    if (!trashed) trashed = storedEntriesOf(*look, entry->getNodeId(), 'f') == 0;
    return !trashed;
  });
  const CliRun moved = cli({"--proxy", proxy.address(), "mv", "/plan.txt", "/Archive"});
  EXPECT_NE(moved.exitStatus, 0);
  EXPECT_NE(moved.err.find("kestro-cli: failed: /plan.txt: moved out but not in: run the doctor"), std::string::npos)
      << moved.err;
  EXPECT_NE(moved.err.find("Moved out but not in: <ROOT/plan.txt>"), std::string::npos) << moved.err;

  // The data parts are still there under the entry's data id.
  EXPECT_EQ(
      look->getSession()->getMessagesByQuery("subject:" + entry->getDataNode()->getSubjectIDOnly(), true).size(), 1u);
}

}  // namespace
}  // namespace kestro
