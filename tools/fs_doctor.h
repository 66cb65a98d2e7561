#pragma once
// FsDoctor: checks and repairs the whole stored file system of one logged-in mailbox
// session, without any window. It reads every stored message by subject, analyses them
// (tools/doctor_analysis.h), and repairs on request: trashes invalid entries, spare
// copies and incomplete data; gives lost folders their entries back and restorable data
// a new entry.
//
// Other runs may change the mailbox at any time (the window and kestro-cli side by
// side, a second computer), and a listing walked page by page may miss threads while
// they do. The analysis is therefore only a picture: every item is checked again
// against the mailbox as it is now right before it is repaired, and left alone (and
// reported so) when the fresh look does not confirm it. Data whose newest part is
// younger than the settle time is never restored or trashed: an upload may still be
// sending it.
//
// The node manager is not owned, must be logged in and outlive the doctor. Every call
// talks to the mailbox on the calling thread; the doctor itself holds no lock. Mailbox
// failures surface as GmailException (after the storage layer's attempts) or as a
// MailboxFailure of the web client; the lists then say how far the operation got: the
// items repaired (or found repaired) have left them, the rest stay.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/doctor_analysis.h"
#include "tools/part_age.h"
#include "webmail/mailbox.h"

namespace kestro {

class NodeManager;
class FileNode;
class DirNode;

// The file system tag searched for: every entry and data part carries it in its subject.
inline constexpr const char* DOCTOR_SEARCH_SUBJECT = "kestro1";

// A move trashes the old entry, then sends the new one, with pauses of 0.75, 1.5 and 3 s
// between failed attempts: for that long a moving file's data, or a moving folder's
// contents, look orphaned. The doctor restores only what is still missing at a second
// look at least this long after the analysis.
inline constexpr std::chrono::seconds DEFAULT_CONFIRM_DELAY = std::chrono::seconds(10);

// A 5 MiB part takes about ten minutes over a slow 64 kbit/s line, and date texts are
// exact to the minute only: data whose newest part is younger may still be uploading.
inline constexpr std::chrono::seconds DEFAULT_SETTLE_TIME = std::chrono::minutes(15);

struct FsDoctorOptions {
  std::chrono::seconds settleTime = DEFAULT_SETTLE_TIME;
  std::chrono::milliseconds confirmDelay = DEFAULT_CONFIRM_DELAY;
  std::function<SystemTime()> clock = [] { return std::chrono::system_clock::now(); };
  // Waits on the calling thread (restoreAllData, until the confirm delay has passed).
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
  };
};

// What a repair did with one item.
struct RepairOutcome {
  std::string item;       // the entry's current path, or the data's upload path
  bool repaired = false;  // false: left alone (see note)
  std::string note;       // what was done, or why the item was left alone
};

class FsDoctor {
 public:
  explicit FsDoctor(NodeManager& manager, FsDoctorOptions options = {});

  // Resets the tables, reads every message (loadAllMsgs) and analyses them, fetching the
  // last part of every data node whose indices have no gap. When reading fails the
  // tables are left empty and the failure passes on.
  void startAnalyze();

  // Searches every message with the tag (all pages) and feeds them to the analysis
  // oldest first. A thread whose subject does not parse is read by its first message's
  // subject; one that still does not parse is passed over. The body is the thread's
  // snippet as UTF-8.
  void loadAllMsgs();

  const DoctorAnalysis& analysis() const { return analysis_; }

  // Trashes every invalid entry and every spare copy (keeping the oldest copy), each
  // after a fresh look: an entry whose data is whole again, or whose parent chain now
  // reaches the root, is left alone.
  std::vector<RepairOutcome> deleteAllInvalid();

  // Trashes the parts of every incomplete data that, at a fresh look, is still
  // incomplete, named by no entry and settled.
  std::vector<RepairOutcome> deleteIncompleteData();

  // Gives every lost folder its entry back (its own id, so everything below it hangs
  // under the root again; its recorded name, in its recorded place when that folder
  // exists, else in the root) and every restorable data a new file entry in the root
  // named after its upload path (with "_" and a new id only when the name is taken).
  // Each after a fresh look, taken no sooner than the confirm delay after the analysis
  // (the call waits for the rest of it): a folder whose entry is back, or data that is
  // named by an entry, not whole or not settled, is left alone.
  std::vector<RepairOutcome> restoreAllData();

  // The new entry, named `name`, in the root for one data node (its first part), sent.
  std::shared_ptr<FileNode> CreateFileNode4Data(const SubjectNode& firstPart, const std::string& name);

 private:
  std::vector<SubjectNode> _readThreads(const std::string& searchText, std::map<std::string, GmailThread>& threads);
  DoctorAnalysis::DataGroup _freshData(const std::string& dataId);
  bool _archiveEnds(const DoctorAnalysis::DataGroup& group, std::map<std::string, GmailThread>& threads);
  bool _reachesRootNow(std::string parentId);
  std::vector<SubjectNode> _freshChildren(const std::string& folderId);
  bool _nameTaken(const std::string& folderId, const std::string& name);
  // A stand-in for the folder at `path` below the root ("A/B"), found by fresh
  // listings; nothing when a component is missing.
  std::shared_ptr<DirNode> _freshFolder(const std::string& path);
  bool _settled(const DoctorAnalysis::DataGroup& group) const;
  std::string _settleNote() const;

  NodeManager& manager_;
  FsDoctorOptions options_;
  DoctorAnalysis analysis_;
  std::map<std::string, GmailThread> threads_;  // of the last analysis, by thread id
  std::chrono::steady_clock::time_point analysedAt_{};
};

// The last component of an upload path, split at the last "\" or "/".
std::string restoredFileBaseName(const std::string& uploadPath);

}  // namespace kestro
