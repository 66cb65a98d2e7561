// A kestro-cli upload that breaks off at a chosen part (the service refuses every send
// after the k-th), run again against the same mailbox: only the missing parts travel,
// the file comes back whole, and the mailbox holds one copy of each part. A local file
// that changed in between, a run with --no-resume and stored parts that no longer match
// their new encoding all start afresh, leaving no old part behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "foundation/startup_settings.h"
#include "storage/node_subject.h"
#include "storage/upload_journal.h"
#include "tests/cli_e2e/cli_runner.h"
#include "tests/support/byte_files.h"
#include "tests/support/local_service.h"
#include "tests/support/scratch_folder.h"
#include "webmail/gmail_account.h"

namespace kestro {
namespace {

using testing::CliRun;
using testing::randomBytes;
using testing::readBytes;
using testing::writeBytes;

constexpr const char* PASSWORD = "alice-password";
// A file of 5.5 MiB makes six parts of 1 MiB; the first run stores three of them.
constexpr std::size_t FILE_SIZE = 5 * 1048576 + 524288;
constexpr std::size_t PARTS = 6;
constexpr std::size_t PARTS_BEFORE_BREAK = 3;

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::size_t countOccurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class ResumeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setting("advance", "splitsize", "1");
    writeBytes(local("big.bin"), content_);
  }

  void setting(const char* section, const char* key, const std::string& value) {
    Configger store = openProgramConfig(configPath());
    store.setValue(section, key, value);
    ASSERT_TRUE(store.save());
  }

  // A service run on the one data folder, logging to a file of its own; with
  // `failSendsAfter`, every send after that many is refused.
  void startService(std::optional<int> failSendsAfter) {
    account_.reset();
    service_.reset();
    ++serviceRuns_;
    testing::LocalServiceOptions options;
    options.dataDir = scratch_.path() / "service";
    options.extraArgs = {"--log-file", serviceLog().string()};
    if (failSendsAfter) options.extraArgs.insert(options.extraArgs.end(), {"--fail-sends-after", std::to_string(*failSendsAfter)});
    service_.emplace(options);
  }

  std::filesystem::path serviceLog() const { return scratch_.path() / ("service" + std::to_string(serviceRuns_) + ".log"); }
  // Messages the current service run stored.
  std::size_t sendsStored() const { return countOccurrences(readBytes(serviceLog()), "message delivered to"); }
  std::size_t sendsRefused() const { return countOccurrences(readBytes(serviceLog()), "injected failure"); }

  std::filesystem::path configPath() const { return scratch_.path() / "kestro.ini"; }
  std::filesystem::path local(const std::string& name) const { return scratch_.path() / name; }

  std::vector<std::string> cliArguments(std::vector<std::string> arguments) const {
    return testing::serviceArguments(service_->endpoints(), configPath(), arguments);
  }

  CliRun cli(std::vector<std::string> arguments) {
    return testing::runCli(cliArguments(std::move(arguments)), std::string(PASSWORD), scratch_.path());
  }

  CliRun ok(std::vector<std::string> arguments) {
    CliRun run = cli(std::move(arguments));
    EXPECT_EQ(run.exitStatus, 0) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    return run;
  }

  // The first run: the service takes three parts, then the line "drops". The run is
  // ended as soon as the service refused the fourth part (its retries would only wait).
  void breakUploadAfterThreeParts() {
    startService(PARTS_BEFORE_BREAK);
    const testing::CliProcess put =
        testing::startCli(cliArguments({"put", local("big.bin").string()}), std::string(PASSWORD), scratch_.path());
    ASSERT_TRUE(waitUntil([&] { return sendsRefused() > 0; }));
    kill(put.pid, SIGKILL);
    testing::waitCli(put);
    ASSERT_EQ(storedParts().size(), 1u);
    ASSERT_EQ(storedParts().begin()->second.size(), PARTS_BEFORE_BREAK);
    startService(std::nullopt);
  }

  GmailAccount& account() {
    if (!account_) {
      account_ = std::make_unique<GmailAccount>("alice", PASSWORD, std::nullopt, std::string(), service_->endpoints());
      account_->login();
    }
    return *account_;
  }

  // The stored data parts: for each data id, how many copies of each index.
  std::map<std::string, std::map<std::string, int>> storedParts() {
    std::map<std::string, std::map<std::string, int>> parts;
    for (const GmailThread& thread : account().getMessagesByQuery("subject:kestro1: [p:1 ", true)) {
      const std::optional<ParsedSubject> parsed = parseSubject(thread.subject);
      if (parsed) ++parts[parsed->nodeid][parsed->extrainfo];
    }
    return parts;
  }

  void expectOneCopyOfEveryPart() {
    const auto parts = storedParts();
    ASSERT_EQ(parts.size(), 1u) << "parts of one data id only";
    std::map<std::string, int> once;
    for (std::size_t index = 1; index <= PARTS; ++index) once[std::to_string(index)] = 1;
    EXPECT_EQ(parts.begin()->second, once);
  }

  void expectDownloadsAs(const std::string& expected) {
    std::filesystem::create_directories(local("out"));
    ok({"get", "/big.bin", "--to", local("out").string()});
    EXPECT_TRUE(readBytes(local("out/big.bin")) == expected) << "the file does not come back as it was";
  }

  std::size_t journaledUploads() { return UploadJournal(resumeJournalFor(configPath())).uploads().size(); }

  const std::string content_ = randomBytes(FILE_SIZE, 17);
  testing::ScratchFolder scratch_;
  int serviceRuns_ = 0;
  std::optional<testing::LocalService> service_;
  std::unique_ptr<GmailAccount> account_;
};

TEST_F(ResumeEndToEnd, ABrokenOffUploadSendsOnlyTheMissingPartsAndTheDoctorWaitsForIt) {
  // The first run fails on its own: every attempt at the fourth part is refused.
  startService(PARTS_BEFORE_BREAK);
  const CliRun broken = cli({"put", local("big.bin").string()});
  EXPECT_NE(broken.exitStatus, 0) << broken.err;
  EXPECT_EQ(sendsStored(), PARTS_BEFORE_BREAK);
  startService(std::nullopt);

  const CliRun waiting = ok({"doctor", "--delete-invalid", "--yes"});
  EXPECT_EQ(waiting.out, "Invalid Files and Folders:\nRestoreable Data:\nUploads waiting to be resumed:\n  " +
                             local("big.bin").string() + " -> ROOT/big.bin (3 part(s) stored)\n");
  EXPECT_EQ(storedParts().begin()->second.size(), PARTS_BEFORE_BREAK) << "the doctor trashed a waiting part";

  const CliRun resumed = ok({"put", local("big.bin").string()});
  const std::string said = resumed.out + resumed.err;
  EXPECT_NE(said.find("Resuming the broken-off upload: 3 part(s) are stored already."), std::string::npos) << said;
  EXPECT_NE(said.find("3 part(s) were stored already, 3 sent now."), std::string::npos) << said;
  EXPECT_EQ(sendsStored(), PARTS - PARTS_BEFORE_BREAK + 1) << "the missing parts and the entry";
  expectOneCopyOfEveryPart();
  expectDownloadsAs(content_);
  EXPECT_EQ(journaledUploads(), 0u) << "the journal keeps an upload whose entry is stored";
  EXPECT_EQ(ok({"doctor"}).out, "Invalid Files and Folders:\nRestoreable Data:\n");
}

// A part the service stored but whose acknowledgement never reached the journal (the
// reply was lost, or the run ended right after the send): the resume cannot vouch for
// its bytes, so it trashes that copy and sends the part again. One copy remains.
TEST_F(ResumeEndToEnd, AStoredPartTheJournalDoesNotKnowIsReplacedNotDuplicated) {
  breakUploadAfterThreeParts();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(resumeJournalFor(configPath()).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM parts WHERE part_index = 3", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  const CliRun resumed = ok({"put", local("big.bin").string()});
  const std::string said = resumed.out + resumed.err;
  EXPECT_NE(said.find("Resuming the broken-off upload: 2 part(s) are stored already."), std::string::npos) << said;
  EXPECT_NE(said.find("2 part(s) were stored already, 4 sent now."), std::string::npos) << said;
  EXPECT_EQ(sendsStored(), PARTS - 2 + 1);
  expectOneCopyOfEveryPart();
  expectDownloadsAs(content_);
}

// What changes between the broken run and the next one, and what the next one says.
struct AfreshCase {
  const char* name;
  std::function<void(ResumeEndToEnd&)> change;
  std::vector<std::string> putOptions;
  const char* line;
};

class ResumeAfresh : public ResumeEndToEnd, public ::testing::WithParamInterface<AfreshCase> {
 public:
  using ResumeEndToEnd::local;
  using ResumeEndToEnd::setting;
  std::string changed_;
};

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeAfresh,
    ::testing::Values(
        AfreshCase{"ChangedContent",
                   [](ResumeEndToEnd& test) {
                     auto& self = static_cast<ResumeAfresh&>(test);
                     self.changed_ = randomBytes(FILE_SIZE, 18);
                     writeBytes(self.local("big.bin"), self.changed_);
                   },
                   {},
                   "The file changed since its upload broke off; the part(s) stored then are discarded."},
        AfreshCase{"ChangedTimeOnly",
                   [](ResumeEndToEnd& test) {
                     const auto path = static_cast<ResumeAfresh&>(test).local("big.bin");
                     std::filesystem::last_write_time(path,
                                                      std::filesystem::last_write_time(path) + std::chrono::seconds(5));
                   },
                   {},
                   "The file changed since its upload broke off; the part(s) stored then are discarded."},
        AfreshCase{"NoResumeOption", [](ResumeEndToEnd&) {}, {"--no-resume"},
                   "Resuming is off; the part(s) stored by the broken-off upload are discarded."},
        // Same file, but the parts it encodes to now differ from the ones stored.
        AfreshCase{"StoredPartsNoLongerMatch",
                   [](ResumeEndToEnd& test) {
                     static_cast<ResumeAfresh&>(test).setting("security", "cryptfile_password", "another phrase");
                   },
                   {},
                   "The stored parts do not match the file; they are discarded and the upload starts afresh."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ResumeAfresh, StartsAfreshAndLeavesNoOldPartBehind) {
  breakUploadAfterThreeParts();
  const std::string oldDataId = storedParts().begin()->first;
  GetParam().change(*this);

  std::vector<std::string> put{"put", local("big.bin").string()};
  put.insert(put.end(), GetParam().putOptions.begin(), GetParam().putOptions.end());
  const CliRun run = ok(put);
  const std::string said = run.out + run.err;
  EXPECT_NE(said.find(GetParam().line), std::string::npos) << said;
  EXPECT_EQ(said.find("were stored already"), std::string::npos) << said;
  EXPECT_EQ(sendsStored(), PARTS + 1) << "the whole file and the entry";
  expectOneCopyOfEveryPart();
  EXPECT_NE(storedParts().begin()->first, oldDataId);
  expectDownloadsAs(changed_.empty() ? content_ : changed_);
  EXPECT_EQ(journaledUploads(), 0u);
}

}  // namespace
}  // namespace kestro
