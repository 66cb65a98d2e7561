// The doctor against a running kestro-mailservice while other processes change the
// store: an upload paused between its parts, another run moving files, a deletion
// killed half-way, a folder move that broke off.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/startup_settings.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "storage/node_manager.h"
#include "storage/node_subject.h"
#include "tests/cli_e2e/cli_runner.h"
#include "tests/support/byte_files.h"
#include "tests/support/local_service.h"
#include "tests/support/scratch_folder.h"
#include "webmail/gmail_account.h"

// The parent's environment, which startCli copies into each background run.
extern char** environ;

namespace kestro {
namespace {

using testing::CliRun;
using testing::randomBytes;
using testing::readBytes;
using testing::writeBytes;
using Clock = std::chrono::steady_clock;

// The account password for the local service; runCli gets it passed, and startCli puts it into
// KESTRO_PASSWORD.
constexpr const char* PASSWORD = "alice-password";

// Polls `condition` until it holds or `bound` has passed.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds bound = std::chrono::seconds(60)) {
  // The deadline is fixed once. The condition is tested before each 5 ms sleep, so one that
  // already holds returns true without sleeping, and false comes only once the deadline has passed
  // with the condition still false.
  const auto deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Kills and reaps a background run that a failed assertion left behind (stopped, maybe).
struct BackgroundRun {
  // -1 means there is nothing to reap; wait() sets it back to -1 so the destructor never signals a
  // pid that may since have been reused.
  pid_t pid = -1;
  ~BackgroundRun() {
    if (pid <= 0) return;
    // SIGKILL also ends a process stopped by SIGSTOP, so the waitpid after it returns.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Waits for the end and gives the exit status (128 + signal when killed).
  int wait() {
    int status = 0;
    // A wait cut short by a signal is retried; any other error gives -1 and leaves pid set for the
    // destructor.
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    pid = -1;
    // A run killed by SIGKILL (9) thus reports 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

class DoctorEndToEnd : public ::testing::Test {
 protected:
  // Members are built in declaration order: scratch_, then service_ with these options, then
  // account_; they are destroyed in reverse, so our session goes before the service.
  DoctorEndToEnd() : service_(serviceOptions()) {}

  static testing::LocalServiceOptions serviceOptions() {
    testing::LocalServiceOptions options;
    options.pageSize = 3;  // many pages: a listing walked by offset meets every change
    return options;
  }

  void SetUp() override {
    // Written into this test's kestro.ini before each test, so every CLI run stores files in many
    // parts that the tests can pause or kill between; the tests below check a 16 MiB file against
    // 17 part threads and a 24 MiB file against at least 25.
    setting("advance", "splitsize", "1");
    // The second look before a restore is pinned by the in-process tests; here it would
    // only make each restoring run ten seconds longer.
    setting("doctor", "confirmseconds", "0");
  }

  void setting(const char* section, const char* key, const std::string& value) {
    // Each call opens, changes and saves the file again, so later settings in a test apply to the
    // CLI runs after them; a failed save ends only this helper, as a fatal gtest failure.
    Configger store = openProgramConfig(configPath());
    store.setValue(section, key, value);
    ASSERT_TRUE(store.save());
  }

  std::filesystem::path configPath() const { return scratch_.path() / "kestro.ini"; }
  std::filesystem::path local(const std::string& name) const { return scratch_.path() / name; }

  std::vector<std::string> cliArguments(std::vector<std::string> arguments) const {
    return testing::serviceArguments(service_.endpoints(), configPath(), arguments);
  }

  CliRun cli(std::vector<std::string> arguments) {
    // Runs kestro-cli to its end, with the password passed in and the scratch folder as working
    // directory.
    return testing::runCli(cliArguments(std::move(arguments)), std::string(PASSWORD), scratch_.path());
  }

  CliRun ok(std::vector<std::string> arguments) {
    CliRun run = cli(std::move(arguments));
    // EXPECT rather than ASSERT, so the caller still gets the run to check its output.
    EXPECT_EQ(run.exitStatus, 0) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    return run;
  }

  // Starts kestro-cli without waiting for it; its output goes to files in the scratch folder.
  pid_t startCli(std::vector<std::string> arguments) {
    // argv[0] is the binary's path; posix_spawn does not search PATH.
    std::vector<std::string> argv{KESTRO_CLI_BIN};
    for (std::string& argument : cliArguments(std::move(arguments))) argv.push_back(std::move(argument));
    std::vector<char*> argvPointers;
    // The pointers point into `argv`'s strings, which live until the spawn below has returned.
    for (auto& text : argv) argvPointers.push_back(text.data());
    argvPointers.push_back(nullptr);
    // The password comes first and any inherited KESTRO_PASSWORD is dropped, so the child sees
    // exactly one; `rfind(prefix, 0) == 0` is a prefix test.
    std::vector<std::string> environment{std::string("KESTRO_PASSWORD=") + PASSWORD};
    for (char** entry = environ; *entry; ++entry) {
      if (std::string(*entry).rfind("KESTRO_PASSWORD=", 0) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envPointers;
    for (auto& text : environment) envPointers.push_back(text.data());
    envPointers.push_back(nullptr);
    const std::string out = local("background.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With stdin on /dev/null the child can never wait for terminal input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The actions run in order: stdout truncates background.out and stderr then appends to the
    // same file, so both streams land in the one file that failure messages read back.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The exception fails the calling test, as gtest reports an uncaught exception as a failure.
    if (spawned != 0) throw std::runtime_error("cannot start kestro-cli");
    return pid;
  }

  // A session of our own, as a second computer on the account.
  GmailAccount& account() {
    // Created and logged in on first use, then reused for the rest of the test; it is a session
    // apart from every CLI run.
    if (!account_) {
      account_ = std::make_unique<GmailAccount>("alice", PASSWORD, std::nullopt, std::string(), service_.endpoints());
      account_->login();
    }
    return *account_;
  }

  std::size_t countThreads(const std::string& subjectText) {
    // Counts the threads whose subject matches the text, reading every page (`true`).
    return account().getMessagesByQuery("subject:" + subjectText, true).size();
  }

  // The count, or `otherwise` while the list changes too fast to be read whole.
  std::size_t countThreadsWhileChanging(const std::string& subjectText, std::size_t otherwise) {
    // A listing that changes while its pages are read throws GmailError; the callers pick
    // `otherwise` so that their waitUntil keeps polling: 0 while waiting for parts to appear, the
    // stored count while waiting for them to go.
    try {
      return countThreads(subjectText);
    } catch (const GmailError&) {
      return otherwise;
    }
  }

  testing::ScratchFolder scratch_;
  testing::LocalService service_;
  std::unique_ptr<GmailAccount> account_;
};

TEST_F(DoctorEndToEnd, ADoctorRunDuringAPausedUploadRestoresAndTrashesNothing) {
  // 16 MiB of random bytes, seed 1: with the split size set above, the upload takes many parts and
  // many seconds.
  const std::string content = randomBytes(16 * 1048576, 1);
  writeBytes(local("big.bin"), content);
  const std::string dataParts = "kestro1: [p:1 ";
  // Held by BackgroundRun, so a failing assertion below still kills and reaps the stopped upload.
  BackgroundRun upload{startCli({"put", local("big.bin").string()})};
  // At least two part threads mean the upload has begun and is between parts.
  ASSERT_TRUE(waitUntil([&] { return countThreadsWhileChanging(dataParts, 0) >= 2; }));
  // SIGSTOP freezes the upload until SIGCONT, with its parts half sent.
  ASSERT_EQ(kill(upload.pid, SIGSTOP), 0);
  const std::size_t partsSent = countThreads(dataParts);
  // 17 or more part threads would mean all parts were already sent when the stop landed.
  ASSERT_LT(partsSent, 17u) << "the upload ended before it could be paused";

  // Every repair flag at once, confirmed without a prompt; the paused upload's parts must survive
  // all of them.
  const CliRun doctor = ok({"doctor", "--delete-invalid", "--restore-data", "--yes"});
  // The upload's journal lies beside this kestro.ini: its data waits to be resumed.
  EXPECT_NE(doctor.out.find("Uploads waiting to be resumed:\n  " + local("big.bin").string() + " -> ROOT/big.bin ("),
            std::string::npos)
      << doctor.out;
  // The same count as before the doctor: none of the paused upload's parts was trashed.
  EXPECT_EQ(countThreads(dataParts), partsSent) << "no part trashed";
  EXPECT_EQ(countThreads("kestro1: [p:0 "), 0u) << "no entry restored";

  ASSERT_EQ(kill(upload.pid, SIGCONT), 0);
  // The resumed upload must end with status 0; otherwise its output file is shown.
  ASSERT_EQ(upload.wait(), 0) << readBytes(local("background.out"));
  const CliRun listing = ok({"ls"});
  // The first and last hits being equal means big.bin is not listed twice; the get below fails if
  // it is not listed at all.
  EXPECT_EQ(listing.out.find("big.bin"), listing.out.rfind("big.bin")) << "one entry:\n" << listing.out;
  std::filesystem::create_directories(local("out"));
  ok({"get", "/big.bin", "--to", local("out").string()});
  // Compared byte for byte with what was uploaded.
  EXPECT_TRUE(readBytes(local("out/big.bin")) == content);
}

TEST_F(DoctorEndToEnd, ADoctorThatDeletesWhileAnotherRunMovesFilesNeverTrashesAHealthyEntry) {
  std::vector<std::string> names;
  std::vector<std::string> paths;
  // Six small files, 100 to 105 bytes, each with its own seed, all put into /A.
  for (int i = 0; i < 6; ++i) {
    names.push_back("f" + std::to_string(i) + ".txt");
    writeBytes(local(names.back()), randomBytes(100 + i, i));
    paths.push_back(local(names.back()).string());
  }
  ok({"mkdir", "/A"});
  ok({"mkdir", "/B"});
  std::vector<std::string> put{"put"};
  put.insert(put.end(), paths.begin(), paths.end());
  put.insert(put.end(), {"--to", "/A"});
  ok(put);

  std::atomic<bool> stop{false};
  std::atomic<int> moves{0};
  std::string moverError;
  // The mover has its own NodeManager and login, as another computer would; its errors are kept in
  // a string and checked after join, because gtest assertions are not made from this thread.
  std::thread mover([&] {
    try {
      NodeManager manager(gmailAccountFactory(service_.endpoints()));
      if (!manager.login("alice", PASSWORD, std::nullopt)) throw std::runtime_error("mover cannot log in");
      auto a = std::dynamic_pointer_cast<DirNode>(manager.getRootNode()->findChildNodeByPath("A"));
      auto b = std::dynamic_pointer_cast<DirNode>(manager.getRootNode()->findChildNodeByPath("B"));
      // Even rounds move A's files to B and odd rounds move them back, until `stop` is set; only
      // moves that return true are counted.
      for (int round = 0; !stop; ++round) {
        auto from = round % 2 == 0 ? a : b;
        auto to = round % 2 == 0 ? b : a;
        for (const auto& file : from->getSubFiles()) {
          // Checked between moves, so join waits for at most one move in progress.
          if (stop) break;
          if (manager.moveNode(file, from, to, file->getName())) ++moves;
        }
      }
    } catch (const std::exception& error) {
      moverError = error.what();
    }
  });

  // Doctor runs, one after another, for a few seconds (at least three).
  int runs = 0;
  // At least three doctor runs, and more until four seconds have passed.
  const auto budget = Clock::now() + std::chrono::seconds(4);
  while (runs < 3 || Clock::now() < budget) {
    // cli rather than ok, so a failed run is reported with both output streams.
    const CliRun run = cli({"doctor", "--delete-invalid", "--yes"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    ++runs;
  }
  // The mover is stopped before join, so moverError and moves are read only after its last write.
  stop = true;
  mover.join();
  ASSERT_EQ(moverError, "");
  // At least one move must have happened, or the doctor never raced with a move.
  EXPECT_GT(moves.load(), 0);
  // Written into gtest's XML report, to show how much racing a run saw.
  RecordProperty("doctor_runs", runs);
  RecordProperty("moves", moves.load());

  // Every file is still there, once, and whole.
  NodeManager manager(gmailAccountFactory(service_.endpoints()));
  ASSERT_TRUE(manager.login("alice", PASSWORD, std::nullopt));
  // A multiset, so a file listed in both folders shows up twice and fails the comparison.
  std::multiset<std::string> found;
  for (const char* folder : {"A", "B"}) {
    for (const auto& file : manager.getRootNode()->findChildNodeByPath(folder)->getChildren()) {
      found.insert(file->getName());
      // The previous download's file is removed first, so each download writes a fresh file.
      std::filesystem::remove(local("check"));
      EXPECT_TRUE(file->download(local("check"), false)) << file->getName();
    }
  }
  EXPECT_EQ(found, std::multiset<std::string>(names.begin(), names.end())) << runs << " doctor runs";
  // A clean store: both headings and nothing under either.
  EXPECT_EQ(ok({"doctor"}).out, "Invalid Files and Folders:\nRestoreable Data:\n");
}

TEST_F(DoctorEndToEnd, ADeletionKilledHalfWayIsReportedAndCleanedUp) {
  // 24 MiB, seed 2; the checks below expect at least 25 part threads for it.
  writeBytes(local("big.bin"), randomBytes(24 * 1048576, 2));
  const std::string dataParts = "kestro1: [p:1 ";
  // The deletion trashes its parts within milliseconds; on a busy machine it can end
  // before the kill lands, so then the file is stored again and the kill tried again.
  std::size_t left = 0;
  // Up to five tries, until a kill leaves some parts behind.
  for (int attempt = 0; attempt < 5 && left == 0; ++attempt) {
    if (attempt > 0) cli({"rm", "/big.bin"});  // whatever the last try left of the entry
    ok({"put", local("big.bin").string()});
    // Counted after put has ended, so the deletion's progress can be measured against it.
    const std::size_t stored = countThreads(dataParts);
    ASSERT_GE(stored, 25u);
    // In BackgroundRun, so an assertion that fails before the kill still kills and reaps it.
    BackgroundRun remove{startCli({"rm", "/big.bin"})};
    // A count below `stored` means the deletion has begun; while the listing is unreadable,
    // `stored` keeps the wait going.
    ASSERT_TRUE(waitUntil([&] { return countThreadsWhileChanging(dataParts, stored) < stored; }));
    ASSERT_EQ(kill(remove.pid, SIGKILL), 0);
    remove.wait();
    // 0 means the deletion had already finished, and the loop stores the file again.
    left = countThreads(dataParts);
  }
  ASSERT_GT(left, 0u) << "the deletion ended before it could be killed, five times";

  const CliRun report = ok({"doctor"});
  // The entry is still there while some of its parts are gone, so the doctor lists it as invalid.
  EXPECT_NE(report.out.find("Invalid Files and Folders:\n  ROOT/big.bin\n"), std::string::npos) << report.out;

  // No settle time, so the doctor does not hold back the leftover parts as possibly still being
  // uploaded.
  setting("doctor", "settleminutes", "0");
  // Trashes the entry; its leftover parts are then reported as incomplete data, with `left` parts.
  ok({"doctor", "--delete-invalid", "--yes"});
  const CliRun second = ok({"doctor"});
  EXPECT_NE(second.out.find("Incomplete data:\n  " + local("big.bin").string() + " (" + std::to_string(left) +
                            " part(s))"),
            std::string::npos)
      << second.out;
  // The second delete run trashes the incomplete data, after which no thread matching "kestro1" is
  // left.
  ok({"doctor", "--delete-invalid", "--yes"});
  EXPECT_EQ(ok({"doctor"}).out, "Invalid Files and Folders:\nRestoreable Data:\n");
  EXPECT_EQ(countThreads("kestro1"), 0u);
}

TEST_F(DoctorEndToEnd, AFolderMoveThatBrokeOffIsPutBackWithItsContents) {
  for (const char* folder : {"/A", "/A/B", "/A/B/Inner"}) ok({"mkdir", folder});
  writeBytes(local("deep.txt"), "deep content");
  ok({"put", local("deep.txt").string(), "--to", "/A/B/Inner"});
  // The move trashed B's entry; its new entry never arrived.
  GmailSearchResult entry = account().getMessagesByQuery("subject:t:d nm:Qg==", true);
  ASSERT_EQ(entry.size(), 1u);
  ASSERT_TRUE(account().trashThread(entry[0]));
  // With its entry gone, B is no longer listed under /A.
  EXPECT_EQ(ok({"ls", "/A"}).out, "");

  const CliRun report = ok({"doctor"});
  EXPECT_NE(report.out.find("Lost folders:\n"), std::string::npos) << report.out;
  // B is reported with a count of 2; below it are Inner and deep.txt.
  EXPECT_NE(report.out.find(" ROOT/A/B (2)\n"), std::string::npos) << report.out;
  // The lost folders heading follows the invalid heading directly: nothing is offered for
  // deletion.
  EXPECT_NE(report.out.find("Invalid Files and Folders:\nLost"), std::string::npos) << "nothing to delete";
  ok({"doctor", "--restore-data", "--yes"});
  std::filesystem::create_directories(local("out"));
  ok({"get", "/A/B/Inner/deep.txt", "--to", local("out").string()});
  // The file below the lost folder is reachable again and intact.
  EXPECT_EQ(readBytes(local("out/deep.txt")), "deep content");
  EXPECT_EQ(ok({"doctor"}).out, "Invalid Files and Folders:\nRestoreable Data:\n");
}

}  // namespace
}  // namespace kestro
