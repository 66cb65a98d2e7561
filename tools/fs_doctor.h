#pragma once
// FsDoctor: checks and repairs the whole stored file system of one logged-in mailbox
// session, without any window. It reads every stored message by subject, analyses them
// (tools/doctor_analysis.h), and can trash all invalid entries or give every orphaned
// data a new file entry in the root folder.
//
// The node manager is not owned, must be logged in and outlive the doctor. Every call
// talks to the mailbox on the calling thread; the doctor itself holds no lock. Mailbox
// failures surface as GmailException (after the storage layer's four attempts) or as a
// MailboxFailure of the web client (a conversation fetch); the tables then say how far
// the operation got, as described per call.

#include <memory>
#include <vector>

#include "tools/doctor_analysis.h"

namespace kestro {

class NodeManager;
class FileNode;

// The file system tag searched for: every entry and data part carries it in its subject.
inline constexpr const char* DOCTOR_SEARCH_SUBJECT = "kestro1";

class FsDoctor {
 public:
  explicit FsDoctor(NodeManager& manager);

  // Resets the tables, reads every message (loadAllMsgs) and analyses them. When the
  // reading fails the tables are left empty and the failure passes on.
  void startAnalyze();

  // Searches every message with the tag (all pages) and feeds them to the analysis
  // oldest first. A thread whose subject does not parse is read by its first message's
  // subject; one that still does not parse is passed over. The body is the thread's
  // snippet as UTF-8.
  void loadAllMsgs();

  const DoctorAnalysis& analysis() const { return analysis_; }

  // Trashes, in order, every thread found by each invalid entry's subject. Gives the
  // number of entries handled (all of them). On a failure the entries handled so far
  // leave the invalid list, the rest stay, and the failure passes on.
  std::size_t deleteAllInvalid();

  // Gives each orphaned data group a new file entry in the root folder, named after the
  // last component of its first part's upload path, "_" and a new node id, with the
  // part's size and the data id as extra information (CreateFileNode4Data). Gives the
  // new entries, each linked to its data so it can be downloaded at once. Afterwards the
  // data tables are reset. On a failure the groups restored so far leave the orphaned
  // data, the rest stay, and the failure passes on.
  std::vector<std::shared_ptr<FileNode>> restoreAllData();

  // The new entry for one orphaned data group (its first part), sent to the mailbox.
  std::shared_ptr<FileNode> CreateFileNode4Data(const SubjectNode& firstPart);

 private:
  NodeManager& manager_;
  DoctorAnalysis analysis_;
};

// The last component of an upload path, split at the last "\" or "/".
std::string restoredFileBaseName(const std::string& uploadPath);

}  // namespace kestro
