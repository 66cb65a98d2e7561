/*
 * Drives the built command-line program end to end against a local mail service through the
 * CliEndToEnd fixture. Each test stages files in a scratch folder, runs commands with cli or ok,
 * and then checks the exit status, the captured standard output and error, and the files that come
 * back. cli adds the service and configuration arguments, so every run through it uses the same
 * kestro.ini in the scratch folder. sendRaw logs in directly and mails itself messages, which
 * plants entries the program did not write. The tests cover round trips, interruption by signals,
 * name clashes, renames and moves, deletion, the doctor's repairs, and exit status 2 for login and
 * usage problems.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "foundation/startup_settings.h"
#include "ostrel/envelope.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "tests/cli_e2e/cli_runner.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/byte_files.h"
#include "tests/support/local_service.h"
#include "webmail/gmail_account.h"

namespace kestro {

using testing::ScratchFolder;
namespace {

using testing::CliRun;
using testing::randomBytes;
using testing::readBytes;
using testing::writeBytes;

// The fixture's default password for alice, also used by sendRaw to log in directly.
constexpr const char* PASSWORD = "alice-password";

// Every regular file below `folder`, by path relative to it, with its content.
std::map<std::string, std::string> treeOf(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  // Directories are entered too. They are keyed with a trailing slash and empty content, so an
  // empty folder that fails to come back makes two trees differ.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string relative = std::filesystem::relative(entry.path(), folder).string();
    tree[relative + (entry.is_directory() ? "/" : "")] = entry.is_directory() ? "" : readBytes(entry.path());
  }
  return tree;
}

class CliEndToEnd : public ::testing::Test {
 protected:
  // Passing std::nullopt as password runs with KESTRO_PASSWORD removed from the environment rather
  // than set to an empty value.
  CliRun cli(std::vector<std::string> arguments, std::optional<std::string> password = std::string(PASSWORD)) {
    const ServiceEndpoints endpoints = service_.endpoints();
    // Service endpoints are fetched for each run, and the same kestro.ini path is passed every
    // time, so settings saved by one run or by the test are seen by the next.
    const std::vector<std::string> full = testing::serviceArguments(endpoints, scratch_.path() / "kestro.ini", arguments);
    return testing::runCli(full, password, scratch_.path());
  }

  // Runs and expects exit status 0, showing the output otherwise.
  CliRun ok(std::vector<std::string> arguments) {
    CliRun run = cli(std::move(arguments));
    // EXPECT rather than ASSERT, so a failing step is reported with its output and the test goes
    // on with the returned run.
    EXPECT_EQ(run.exitStatus, 0) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    return run;
  }

  std::filesystem::path local(const std::string& relative) const { return scratch_.path() / relative; }

  // A message sent straight to the service, as another client (or a broken one) would.
  void sendRaw(const std::string& subject, const std::string& body,
               const std::vector<std::filesystem::path>& attachments = {}) {
    // Logs in with the fixture's own endpoints and password, bypassing the command-line program
    // entirely.
    GmailAccount account("alice", PASSWORD, std::nullopt, std::string(), service_.endpoints());
    account.login();
    GmailComposedMessage message;
    // Sent to the account's own address, so the message lands in the mailbox the program reads.
    message.to = account.ownAddress();
    message.subject = subject;
    message.body = body;
    message.filenames = attachments;
    account.sendMessage(message);
  }

  ScratchFolder scratch_;
  testing::LocalService service_;
};

// Round trip of a tree holding a file several mebibytes long, a nested folder and an empty folder.
TEST_F(CliEndToEnd, ALocalTreeWithATwelveMebibyteFileComesBackByteIdentical) {
  writeBytes(local("top/a.txt"), "hello\n");
  // 12 × 1048576 = 12582912 bytes, which the listing is expected to show as "12.0 MB".
  writeBytes(local("top/sub/big.bin"), randomBytes(12 * 1048576, 1));
  writeBytes(local("top/sub/deeper/c.txt"), randomBytes(3000, 2));
  // Created without files so the comparison through treeOf also covers empty folders.
  std::filesystem::create_directories(local("top/empty"));

  ok({"put", local("top").string()});
  const CliRun listing = ok({"ls", "/top/sub"});
  EXPECT_NE(listing.out.find("deeper/"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("12.0 MB"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("big.bin"), std::string::npos) << listing.out;

  std::filesystem::create_directories(local("back"));
  // get-folder recreates the remote folder by name inside the target, so the copy ends up under
  // back/top.
  const CliRun fetched = ok({"get-folder", "/top", local("back").string()});
  EXPECT_NE(fetched.err.find("Folder <top> downloaded successfully."), std::string::npos) << fetched.err;
  EXPECT_EQ(treeOf(local("back/top")), treeOf(local("top")));
}

// Ctrl-C or SIGTERM during a get removes the half-written file (decrypted content),
// and the download never has more than one temporary file.
TEST_F(CliEndToEnd, AnInterruptedGetLeavesNoFileBehind) {
  // 24 MiB of random data, large enough that the download is still running when the signal
  // arrives.
  writeBytes(local("up/big.bin"), randomBytes(24 * 1048576, 3));
  ok({"put", local("up/big.bin").string()});
  // Each signal gets its own target folder, so leftovers from the first round cannot mask the
  // second.
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    const std::filesystem::path into = local("into" + std::to_string(signalNumber));
    std::filesystem::create_directories(into);
    const ServiceEndpoints endpoints = service_.endpoints();
    // Started in the background so the test can watch the target folder and send the signal while
    // the process is still running.
    const testing::CliProcess process = testing::startCli(
        testing::serviceArguments(endpoints, scratch_.path() / "kestro.ini", {"get", "/big.bin", "--to", into.string()}),
        std::string(PASSWORD), scratch_.path());
    // Wait (bounded) until the download has begun writing, then interrupt it.
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 2 ms for up to 120 s until anything appears in the target folder.
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
      seen = ScratchFolder::entriesOf(into);
      if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Sends the signal only once a file exists. If none showed up in time, the process runs to its
    // end and the size check below fails.
    if (!seen.empty()) ::kill(process.pid, signalNumber);
    const CliRun run = testing::waitCli(process);
    // seen is the snapshot taken before the signal, so it shows what was on disk during the
    // download.
    ASSERT_EQ(seen.size(), 1u) << "one temporary file while downloading; stderr:\n" << run.err;
    EXPECT_EQ(seen.front().rfind(".kestro-", 0), 0u) << seen.front();
    // waitCli reports a death by signal as 128 plus its number, so this holds whether the program
    // is killed outright or exits with that code itself.
    EXPECT_EQ(run.exitStatus, 128 + signalNumber) << run.err;
    // After the signal the target folder must be empty: the temporary file was removed and no
    // final file was made.
    EXPECT_EQ(ScratchFolder::entriesOf(into), std::vector<std::string>{}) << "signal " << signalNumber;
  }
}

TEST_F(CliEndToEnd, ClashingNamesAreNumberedRemotelyAndSuffixedLocally) {
  writeBytes(local("in/report.txt"), "first");
  writeBytes(local("in/README"), "readme");
  ok({"put", local("in/report.txt").string(), local("in/README").string()});
  writeBytes(local("in/report.txt"), "second");
  // The second upload of both names finds them taken. The remote number goes before the extension,
  // or at the end when there is none.
  const CliRun second = ok({"put", local("in/report.txt").string(), local("in/README").string()});
  EXPECT_NE(second.err.find("Remote file <report.txt> exists, rename to <report (1).txt>."), std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("Remote file <README> exists, rename to <README (1)>."), std::string::npos);

  std::filesystem::create_directories(local("out"));
  writeBytes(local("out/report.txt"), "local");
  // Fetches the original and the numbered remote copy into a folder that already holds a local
  // report.txt.
  const CliRun fetched = ok({"get", "/report.txt", "/report (1).txt", "--to", local("out").string()});
  EXPECT_EQ(readBytes(local("out/report.txt")), "local") << "an existing local file is never overwritten";
  // The first fetched report.txt finds the local name taken and gets ".1" appended, not a number
  // in parentheses.
  EXPECT_EQ(readBytes(local("out/report.txt.1")), "first");
  EXPECT_EQ(readBytes(local("out/report (1).txt")), "second");
  EXPECT_NE(fetched.err.find("rename to <" + local("out/report.txt.1").string() + ">"), std::string::npos)
      << fetched.err;

  // Two remote files of one name into one folder in one batch: neither overwrites the other.
  ok({"mkdir", "/other"});
  writeBytes(local("in2/report.txt"), "third");
  ok({"put", local("in2/report.txt").string(), "--to", "/other"});
  std::filesystem::create_directories(local("out2"));
  // Both remote files are named report.txt. The first takes the free local name and the second
  // gets ".1".
  ok({"get", "/report.txt", "/other/report.txt", "--to", local("out2").string()});
  EXPECT_EQ(readBytes(local("out2/report.txt")), "first");
  EXPECT_EQ(readBytes(local("out2/report.txt.1")), "third");
}

TEST_F(CliEndToEnd, FilesAndFoldersAreRenamedAndMoved) {
  writeBytes(local("x.txt"), "content of x");
  ok({"mkdir", "/A"});
  ok({"mkdir", "/B"});
  ok({"put", local("x.txt").string(), "--to", "/A"});
  // rename takes only a new name. mv takes a target folder.
  ok({"rename", "/A/x.txt", "y.txt"});
  ok({"mv", "/A/y.txt", "/B"});
  // Renaming a folder keeps its contents, which is why y.txt is then fetched from /C.
  ok({"rename", "/B", "C"});

  EXPECT_EQ(ok({"ls", "/A"}).out, "");
  const CliRun root = ok({"ls"});
  EXPECT_NE(root.out.find("C/"), std::string::npos) << root.out;
  EXPECT_EQ(root.out.find("B/"), std::string::npos) << root.out;
  std::filesystem::create_directories(local("out"));
  ok({"get", "/C/y.txt", "--to", local("out").string()});
  EXPECT_EQ(readBytes(local("out/y.txt")), "content of x");

  writeBytes(local("y.txt"), "another y");
  ok({"put", local("y.txt").string(), "--to", "/A"});
  // /C already holds a y.txt, so the move is refused instead of being numbered.
  const CliRun clash = cli({"mv", "/A/y.txt", "/C"});
  // An operation failing on the remote side exits with 1. A name rejected before any work (below)
  // exits with 2.
  EXPECT_EQ(clash.exitStatus, 1);
  EXPECT_NE(clash.err.find("Remote file <y.txt> exists, operation cancelled."), std::string::npos) << clash.err;
  EXPECT_NE(clash.err.find("failed: /A/y.txt"), std::string::npos) << clash.err;

  const CliRun badName = cli({"rename", "/A/y.txt", "a/b"});
  EXPECT_EQ(badName.exitStatus, 2);
  EXPECT_NE(badName.err.find("Invalid name."), std::string::npos) << badName.err;
}

TEST_F(CliEndToEnd, FilesAndFoldersAreDeleted) {
  writeBytes(local("f.txt"), "f");
  ok({"mkdir", "/D"});
  ok({"mkdir", "/D/E"});
  ok({"put", local("f.txt").string(), "--to", "/D/E"});
  ok({"put", local("f.txt").string()});

  ok({"rm", "/f.txt"});
  // Standard input is /dev/null, so there is no terminal for the confirmation question. The
  // command exits with 2 and the folder stays.
  const CliRun unasked = cli({"rmdir", "/D"});
  EXPECT_EQ(unasked.exitStatus, 2) << "no terminal to ask and no --yes";
  EXPECT_NE(ok({"ls"}).out.find("D/"), std::string::npos);

  // --yes skips the question. The folder goes with its subfolder and file, leaving the root empty
  // because f.txt was removed earlier.
  ok({"rmdir", "/D", "--yes"});
  EXPECT_EQ(ok({"ls"}).out, "");

  // Removing a path that does not exist counts as a failed operation (1), not a usage error.
  const CliRun missing = cli({"rm", "/nothing.txt"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find("failed: /nothing.txt"), std::string::npos) << missing.err;
}

// Plants a folder entry whose parent is missing, and orphaned file data. The doctor must report
// both and then restore them.
TEST_F(CliEndToEnd, TheDoctorRepairsAPlantedLostFolderAndOrphanedData) {
  ok({"mkdir", "/Kept"});
  {
    // No waiting for the doctor's second look before a restore (pinned by its own tests).
    Configger store = openProgramConfig(scratch_.path() / "kestro.ini");
    // The value is written into the same kestro.ini that cli passes to each run.
    store.setValue("doctor", "confirmseconds", "0");
    ASSERT_TRUE(store.save());
  }
  // A folder entry sent straight to the mailbox with a body naming a path under a Gone folder that
  // does not exist. The report below lists it as a lost folder.
  sendRaw(buildSubject("777", "778", NODE_TYPE_DIR, encode_name("Lost"), 0, "0"), "ROOT/Gone/Lost");
  const std::string content = randomBytes(100000, 3);
  writeBytes(local("report.doc"), content);
  // Encodes the attachment with the program's own routine so the planted data can really be
  // restored.
  ASSERT_TRUE(EncodeAttachement(local("report.doc"), local("part1_planted.ks")));
  // Data sent with no file entry pointing at it. The body carries the original local path, which
  // the report shows as restorable.
  sendRaw(buildSubject("1", "4242", NODE_TYPE_DATA, encode_name("data"), content.size(), "1"),
          "C:\\work\\report.doc", {local("part1_planted.ks")});

  const CliRun report = ok({"doctor"});
  EXPECT_NE(report.out.find("Lost folders:\n  777 ROOT/Gone (1)\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("Restoreable Data:\n  C:\\work\\report.doc\n"), std::string::npos) << report.out;
  // Data stored a moment ago may belong to an upload still running: left alone until it settles.
  const CliRun early = ok({"doctor", "--restore-data", "--yes"});
  EXPECT_NE(early.err.find("younger than 15 minutes"), std::string::npos) << early.err;

  {
    Configger store = openProgramConfig(scratch_.path() / "kestro.ini");
    // A settle time of zero makes the just-planted data old enough to restore.
    store.setValue("doctor", "settleminutes", "0");
    ASSERT_TRUE(store.save());
  }
  ok({"doctor", "--delete-invalid", "--restore-data", "--yes"});
  const CliRun clean = ok({"doctor"});
  // After the repair the report shows both headings with nothing under them.
  EXPECT_EQ(clean.out, "Invalid Files and Folders:\nRestoreable Data:\n");

  const std::string listing = ok({"ls"}).out;
  EXPECT_NE(listing.find("Kept/"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Gone/"), std::string::npos) << listing;
  // The lost folder is restored under a recreated Gone folder at the root.
  EXPECT_NE(ok({"ls", "/Gone"}).out.find("Lost/"), std::string::npos);
  std::filesystem::create_directories(local("out"));
  // Restored data gets the base name of its recorded path, so it comes back as /report.doc with
  // the planted content.
  ok({"get", "/report.doc", "--to", local("out").string()});
  EXPECT_EQ(readBytes(local("out/report.doc")), content);
}

TEST_F(CliEndToEnd, LoginAndUsageProblemsExitWithTwo) {
  const CliRun wrong = cli({"ls"}, std::string("not-the-password"));
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_NE(wrong.err.find("Login failed!"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("refused the user name or password"), std::string::npos) << wrong.err;
  // The wrong password must not be echoed in any error text.
  EXPECT_EQ(wrong.err.find("not-the-password"), std::string::npos) << "the password is never shown";

  const CliRun noPassword = cli({"ls"}, std::nullopt);
  EXPECT_EQ(noPassword.exitStatus, 2);
  EXPECT_NE(noPassword.err.find("KESTRO_PASSWORD"), std::string::npos) << noPassword.err;

  writeBytes(local("n.txt"), "n");
  // A missing target folder is rejected as usage (2) before anything is uploaded.
  const CliRun noFolder = cli({"put", local("n.txt").string(), "--to", "/missing"});
  EXPECT_EQ(noFolder.exitStatus, 2);
  EXPECT_NE(noFolder.err.find("no such remote folder: /missing"), std::string::npos) << noFolder.err;
}

}  // namespace
}  // namespace kestro
