#pragma once
// The fixture of the tests where runs die, race and meet a restarted service: the
// several-runs fixture with a service that logs to a file (so the test can wait on what
// it stored), a part size of 1 MiB (a file of a few MiB makes several parts) and a
// look at the resume journal beside the runs' kestro.ini.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/startup_settings.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "storage/upload_journal.h"
#include "tests/consistency/gated_proxy.h"
#include "tests/consistency/run_fixture.h"

namespace kestro {

// Polls `condition` until it holds or a generous bound passes.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// What the mailbox holds, as `session` sees it now: for each data id, how many copies of
// each part index are stored.
inline std::map<std::string, std::map<std::string, int>> storedPartsSeenBy(NodeManager& session) {
  std::map<std::string, std::map<std::string, int>> parts;
  for (const GmailThread& thread : session.getSession()->getMessagesByQuery("subject:kestro1: [p:1 ", true)) {
    const std::optional<ParsedSubject> parsed = parseSubject(thread.subject);
    if (parsed) ++parts[parsed->nodeid][parsed->extrainfo];
  }
  return parts;
}

// The file entries stored in the root folder (copies included), by name.
inline std::map<std::string, int> rootEntriesSeenBy(NodeManager& session) {
  std::map<std::string, int> entries;
  for (const GmailThread& thread : session.getSession()->getMessagesByQuery("subject:kestro1: [p:0 ", true)) {
    const std::optional<ParsedSubject> parsed = parseSubject(thread.subject);
    if (parsed && parsed->nodetype == "f") ++entries[decode_name(parsed->nodename)];
  }
  return entries;
}

// A gate for GatedProxy that holds the first request for which `when` holds until the
// test lets it go (it is then refused, as a line that went down would, or passed on, as
// a slow line would). The test waits for held() and may kill the run meanwhile.
class HoldingGate {
 public:
  enum class OnRelease { Refuse, PassOn };

  explicit HoldingGate(std::function<bool()> when, OnRelease onRelease = OnRelease::Refuse)
      : when_(std::move(when)), onRelease_(onRelease) {}
  ~HoldingGate() { release(); }

  bool operator()(int) {
    std::unique_lock lock(mutex_);
    if (used_ || !when_()) return true;
    used_ = held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return onRelease_ == OnRelease::PassOn;
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::function<bool()> when_;
  OnRelease onRelease_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false;
  bool held_ = false;
  bool released_ = false;
};

// Whether a process waits for a lock on `file` (a blocked lock is listed in /proc/locks
// with "->" before it, by device and inode: "1: -> OFDLCK ADVISORY WRITE -1 fe:00:1234 5 5").
inline bool someoneWaitsForALockOn(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return false;
  const std::string inode = ":" + std::to_string(status.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" -> ") == std::string::npos) continue;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
      if (field.size() > inode.size() && field.compare(field.size() - inode.size(), inode.size(), inode) == 0) return true;
    }
  }
  return false;
}

class Lifecycle : public MultiRun {
 protected:
  void SetUp() override {
    Configger store = openProgramConfig(configPath());
    store.setValue("advance", "splitsize", "1");
    ASSERT_TRUE(store.save());
  }

  void startLogged(testing::LocalServiceOptions options = {}) {
    options.extraArgs.insert(options.extraArgs.end(), {"--log-file", serviceLog().string()});
    start(std::move(options));
  }

  std::filesystem::path configPath() const { return scratch_.path() / "kestro.ini"; }
  std::filesystem::path serviceLog() const { return scratch_.path() / "service.log"; }
  // Messages the service stored so far (every run of it: the log is appended to).
  std::size_t sendsStored() const { return occurrences(readBytes(serviceLog()), "message delivered to"); }

  // The full argument list of a kestro-cli run, for runs started in the background.
  std::vector<std::string> cliArguments(std::vector<std::string> arguments) const {
    return testing::serviceArguments(service_->endpoints(), configPath(), arguments);
  }
  // A run in the background whose output goes to files of its own (`label`).
  testing::CliProcess startInBackground(const std::string& label, std::vector<std::string> arguments) {
    const std::filesystem::path outputs = scratch_.path() / ("run-" + label);
    std::filesystem::create_directories(outputs);
    return testing::startCli(cliArguments(std::move(arguments)), std::string(PASSWORD), outputs);
  }

  // A session set up from kestro.ini as the window sets up its own (part size, resume
  // journal), logged in through `proxy` when given; its log lines go to log_.
  std::unique_ptr<NodeManager> windowSession(std::optional<std::string> proxy = std::nullopt) {
    StorageSettings settings;
    settings.splitSize = getSplitSize(configPath());
    settings.resumeJournal = resumeJournalFor(configPath());
    auto manager = std::make_unique<NodeManager>(gmailAccountFactory(service_->endpoints()), settings, &log_);
    EXPECT_TRUE(manager->login("alice", PASSWORD, proxy));
    return manager;
  }

  std::vector<JournalUpload> journaled() {
    try {
      return UploadJournal(resumeJournalFor(configPath())).uploads();
    } catch (const UploadJournalError&) {
      return {};  // not made yet, or held by a run this moment
    }
  }

  // A session of the test itself, for looking at what is stored.
  NodeManager& observer() {
    if (!observer_) observer_ = run();
    return *observer_;
  }

  // The stored data parts: for each data id, how many copies of each part index.
  std::map<std::string, std::map<std::string, int>> storedParts() { return storedPartsSeenBy(observer()); }
  // The stored file entries of the root folder (copies included), by name.
  std::map<std::string, int> rootEntries() { return rootEntriesSeenBy(observer()); }

  void expectOneCopyOfEachPart(std::size_t dataIds, std::size_t partsEach) {
    const auto parts = storedParts();
    EXPECT_EQ(parts.size(), dataIds) << "data ids in the mailbox";
    for (const auto& [id, copies] : parts) {
      EXPECT_EQ(copies.size(), partsEach) << "parts of data " << id;
      for (const auto& [index, count] : copies) EXPECT_EQ(count, 1) << "copies of part " << index << " of data " << id;
    }
  }

  // The doctor of kestro-cli, which finds orphaned data, entries without data, waiting uploads.
  void expectTheDoctorFindsNothing() {
    EXPECT_EQ(ok({"doctor"}).out, "Invalid Files and Folders:\nRestoreable Data:\n");
  }

  void expectDownloadsAs(const std::string& remote, const std::string& bytes) {
    const std::filesystem::path folder = local("back");
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / std::filesystem::path(remote).filename());
    ok({"get", remote, "--to", folder.string()});
    EXPECT_TRUE(readBytes(folder / std::filesystem::path(remote).filename()) == bytes)
        << remote << " does not come back as it was";
  }

  std::unique_ptr<NodeManager> observer_;
};

}  // namespace kestro
