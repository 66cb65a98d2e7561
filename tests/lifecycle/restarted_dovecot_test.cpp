// A store in an IMAP mailbox whose Dovecot restarts: between two operations of one
// session, and under a kestro-cli upload. A put killed midway resumes on IMAP as it
// does on the web service (the journal does not care which back end holds the parts).
#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "foundation/startup_settings.h"
#include "storage/dir_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/node_manager.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "storage/upload_journal.h"
#include "tests/cli_e2e/cli_runner.h"
#include "tests/lifecycle/lifecycle_fixture.h"
#include "tests/support/dovecot_server.h"

namespace kestro {
namespace {

using testing::CliRun;
using testing::randomBytes;
using testing::readBytes;
using testing::writeBytes;

constexpr std::size_t FILE_SIZE = 3 * 1048576 + 524288;  // four parts of 1 MiB
constexpr std::size_t PARTS = 4;

class RestartedDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRO_START_DOVECOT(dovecot_, testing::DovecotOptions{});
    Configger store = openProgramConfig(configPath());
    store.setValue("advance", "splitsize", "1");
    ASSERT_TRUE(store.save());
  }

  std::filesystem::path configPath() const { return scratch_.path() / "kestro.ini"; }
  std::filesystem::path local(const std::string& name) const { return scratch_.path() / name; }

  std::vector<std::string> cliArguments(std::vector<std::string> arguments) const {
    std::vector<std::string> full{"--config",  configPath().string(), "--imap-url", dovecot_->imapUrl(),
                                  "--ca-file", dovecot_->caFile().string(), "--user", "alice"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return full;
  }
  CliRun ok(std::vector<std::string> arguments) {
    CliRun run = testing::runCli(cliArguments(std::move(arguments)), std::string(PASSWORD), scratch_.path());
    EXPECT_EQ(run.exitStatus, 0) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    return run;
  }

  std::unique_ptr<NodeManager> session() {
    auto manager = std::make_unique<NodeManager>(gmailAccountFactory(dovecot_->endpoints()), StorageSettings{}, &log_);
    EXPECT_TRUE(manager->login("alice", PASSWORD, std::nullopt));
    return manager;
  }

  // What the mailbox holds, seen through a session of the test's own (made on first use,
  // and made again after a restart dropped its connection only if its own reconnect fails).
  std::map<std::string, std::map<std::string, int>> storedParts() { return storedPartsSeenBy(observer()); }
  std::size_t partsStored() {
    std::size_t count = 0;
    for (const auto& [id, copies] : storedParts())
      for (const auto& [index, n] : copies) count += static_cast<std::size_t>(n);
    return count;
  }
  std::map<std::string, int> rootEntries() { return rootEntriesSeenBy(observer()); }
  NodeManager& observer() {
    if (!observer_) observer_ = session();
    return *observer_;
  }

  void expectStoredWholeOnce(const std::string& bytes) {
    observer_.reset();  // a session of its own sees everything stored so far
    EXPECT_EQ(rootEntries(), (std::map<std::string, int>{{"big.bin", 1}}));
    const auto parts = storedParts();
    ASSERT_EQ(parts.size(), 1u);
    std::map<std::string, int> once;
    for (std::size_t index = 1; index <= PARTS; ++index) once[std::to_string(index)] = 1;
    EXPECT_EQ(parts.begin()->second, once);
    std::filesystem::create_directories(local("back"));
    ok({"get", "/big.bin", "--to", local("back").string()});
    EXPECT_TRUE(readBytes(local("back/big.bin")) == bytes) << "the file does not come back as it was";
    EXPECT_EQ(ok({"doctor"}).out, "Invalid Files and Folders:\nRestoreable Data:\n");
  }

  struct RecordedLines : BasicLogger {
    void _writeLogImp(const std::string&, std::optional<LogFlag>) override {}
  } log_;
  testing::ScratchFolder scratch_;
  std::unique_ptr<testing::DovecotServer> dovecot_;
  std::unique_ptr<NodeManager> observer_;
};

// Dovecot restarts between two operations of one session: the session's connection is
// gone, the next operation connects and logs in again, and does its work once.
TEST_F(RestartedDovecot, TheNextOperationLogsInAgain) {
  auto alice = session();
  writeBytes(local("up/first.txt"), "before the restart");
  ASSERT_TRUE(alice->getRootNode()->uploadSubFile(local("up/first.txt"), std::nullopt));

  dovecot_->restart();
  writeBytes(local("up/second.txt"), "after the restart");
  EXPECT_TRUE(alice->getRootNode()->uploadSubFile(local("up/second.txt"), std::nullopt));
  EXPECT_EQ(rootEntries(), (std::map<std::string, int>{{"first.txt", 1}, {"second.txt", 1}}));
  auto second = alice->getRootNode()->findChildNodeByPath("second.txt");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->download(local("second-back.txt"), false));
  EXPECT_EQ(readBytes(local("second-back.txt")), "after the restart");
}

// Dovecot restarts while kestro-cli uploads: the run, or the same put run again after
// it gave up, stores the file whole with one copy of each part.
TEST_F(RestartedDovecot, AnUploadOutlivesARestart) {
  const std::string bytes = randomBytes(FILE_SIZE, 71);
  writeBytes(local("up/big.bin"), bytes);
  const testing::CliProcess put =
      testing::startCli(cliArguments({"put", local("up/big.bin").string()}), std::string(PASSWORD), scratch_.path());
  ASSERT_TRUE(waitUntil([&] { return partsStored() >= 2; }));
  dovecot_->restart();
  const CliRun ran = testing::waitCli(put);
  if (ran.exitStatus != 0) ok({"put", local("up/big.bin").string()});
  expectStoredWholeOnce(bytes);
}

// A put killed after some parts are in the mailbox resumes on IMAP: the same put again
// says so, sends what is missing, and the file comes back whole.
TEST_F(RestartedDovecot, AKilledPutResumes) {
  const std::string bytes = randomBytes(FILE_SIZE, 72);
  writeBytes(local("up/big.bin"), bytes);
  const testing::CliProcess put =
      testing::startCli(cliArguments({"put", local("up/big.bin").string()}), std::string(PASSWORD), scratch_.path());
  ASSERT_TRUE(waitUntil([&] { return partsStored() >= 2; }));
  kill(put.pid, SIGKILL);
  testing::waitCli(put);
  ASSERT_LT(partsStored(), PARTS);

  const CliRun again = ok({"put", local("up/big.bin").string()});
  const std::string said = again.out + again.err;
  EXPECT_NE(said.find("Resuming the broken-off upload:"), std::string::npos) << said;
  expectStoredWholeOnce(bytes);
  EXPECT_TRUE(UploadJournal(resumeJournalFor(configPath())).uploads().empty());
}

}  // namespace
}  // namespace kestro
