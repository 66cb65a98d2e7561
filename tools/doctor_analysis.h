#pragma once
// DoctorAnalysis: the file system doctor's tables and its analysis, free of any mailbox
// traffic (the one question that needs the mailbox, whether a data node's last part
// ends its archive, is asked through a callback). Fed with every stored message's
// SubjectNode in reading order (oldest first), it finds
// - invalid entries: file entries whose data is missing or incomplete, and entries that
//   cannot hang under the root however the mailbox is repaired (their parent chain
//   runs in a circle, or ends at a reserved id);
// - lost folders: folder ids that entries still name as their parent although no entry
//   of that folder is stored. A move is "trash the old entry, send the new one"; when
//   the send broke off, the folder's contents are intact and only its own entry is
//   gone, so the repair is to give the folder its entry back, not to delete its contents.
//   The entries below a lost folder are not invalid;
// - spare copies: further messages with exactly the subject of an entry already read (a
//   send retried after its reply was lost stores the entry twice);
// - restorable data: complete data that no entry names (an upload whose entry was never
//   sent, or a file whose move broke off);
// - incomplete data: data that no entry names and whose parts do not make a whole
//   envelope (an upload or a deletion cut short). It can be trashed, never restored.
// - waiting uploads: data that no entry names but that an upload this machine's resume
//   journal still expects (given by setExpectedUploads), whole or not: the upload broke
//   off and runs on when it is started again. Neither trashed nor restored, and not in
//   the two lists above.
//
// Pending entries are examined repeatedly until an examination validates nothing more,
// not just once: a sub-folder whose message is older than its parent's (the parent was
// renamed or moved after the sub-folder was) hangs under the root.
//
// The analysis is a picture of the moment the messages were read; the doctor checks
// every item against the mailbox again before it repairs it (tools/fs_doctor.h).
// Not thread-safe; one thread uses an analysis at a time.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/upload_journal.h"
#include "tools/data_completeness.h"
#include "tools/subject_node.h"

namespace kestro {

class DoctorAnalysis {
 public:
  enum class Defect {
    Unreachable,     // its parent chain runs in a circle or ends at a reserved id
    DataMissing,     // a file entry none of whose data parts exists
    DataIncomplete,  // a file entry whose data has a gap or lacks its archive's end
  };

  struct InvalidEntry {
    SubjectNode entry;
    Defect defect = Defect::Unreachable;
  };

  // The parts of one data node, in reading order, with their index summary.
  struct DataGroup {
    std::string data_id;
    std::vector<SubjectNode> parts;
    PartIndexSummary indices;
    bool complete = false;
    // The part with the highest index (the one that must end the archive).
    const SubjectNode& lastPart() const;
    // The part read last (the newest message).
    const SubjectNode& newestPart() const { return parts.back(); }
    // Part 1 when stored (its body names the uploaded file), else the first read.
    const SubjectNode& firstPart() const;
  };

  struct LostFolder {
    std::string node_id;
    // Its name and the folder path it was in ("" for the root, without "ROOT"), as the
    // newest entry directly below it recorded them; nothing when no entry did.
    std::optional<std::string> name;
    std::optional<std::string> placePath;
    std::size_t entriesBelow = 0;  // entries that hang under the root again once it is back
  };

  struct SpareCopies {
    SubjectNode kept;                 // the copy read first
    std::vector<SubjectNode> spares;  // the others, in reading order
  };

  // Data that an upload of the resume journal still expects.
  struct WaitingUpload {
    DataGroup data;
    JournalUpload upload;    // the journal's row: local file, target, acknowledged parts
    std::string remotePath;  // where its entry will go ("ROOT/Docs/a.txt"), as the tree knows the folder now
  };

  // Whether a gapless data group's last part ends its archive.
  using ArchiveEndCheck = std::function<bool(const DataGroup& group)>;

  DoctorAnalysis();

  // Valid entries back to the two fixed ones ("0" ROOT and "1" DATAROOT), no pending,
  // no invalid entries, no lost folders and no spare copies.
  void ResetFileLists();
  // No data parts, no data groups, no restorable or incomplete data.
  void ResetDataLists();
  void ResetAll();

  // The uploads this machine's resume journal expects (NodeManager::pendingUploads),
  // matched to data groups by data id. Kept across resets; the next analysis uses them.
  void setExpectedUploads(std::vector<JournalUpload> uploads);

  // One message as loading reads it. A thread read twice (pages that overlapped while
  // the mailbox changed) counts once; an entry whose subject was already read from
  // another thread is a spare copy. A data part joins the data parts; an entry whose
  // parent is already valid becomes valid; any other entry is pending.
  void addNode(SubjectNode node);

  // Validates pending entries until nothing changes, then sorts the rest into lost
  // folders and invalid entries, judges every data group once (indices, then
  // `archiveEnd` for gapless ones) and sorts the data groups no entry names.
  void analyseAllMsgs(const ArchiveEndCheck& archiveEnd);

  const std::map<std::string, SubjectNode>& validEntries() const { return valid_fftable_; }
  const std::vector<SubjectNode>& dataParts() const { return datalist_; }
  const std::vector<InvalidEntry>& invalidEntries() const { return invalid_fflist_; }
  const std::vector<LostFolder>& lostFolders() const { return lostFolders_; }
  const std::vector<SpareCopies>& spareCopies() const { return spareCopies_; }
  // Data groups no entry names, in the order their first part was read.
  const std::vector<DataGroup>& restorableData() const { return restorable_; }
  const std::vector<DataGroup>& incompleteData() const { return incomplete_; }
  // Data groups no entry names that an expected upload owns, in the order their first
  // part was read. An expected upload without any stored part is not listed.
  const std::vector<WaitingUpload>& waitingUploads() const { return waiting_; }
  // Every data group, by data id.
  const std::map<std::string, DataGroup>& dataGroups() const { return dataGroups_; }

  // The entry's path as the tree knows it now ("ROOT/Docs/a.txt"), following the
  // current names of its folders, through a lost folder's recorded place when the chain
  // meets one; the stored body (its path when the entry was made) when the chain breaks.
  std::string currentPath(const SubjectNode& entry) const;

  // Drop items from the lists after they were repaired (or found repaired).
  void forgetInvalidEntry(const std::string& subject);
  void forgetSpareCopies(const std::string& subject);
  void forgetLostFolder(const std::string& nodeId);
  void forgetRestorableData(const std::string& dataId);
  void forgetIncompleteData(const std::string& dataId);

 private:
  bool _isValidParent(const std::string& parentId) const;
  void _makeValid(SubjectNode node);
  void _sortPending();
  void _judgeData(const ArchiveEndCheck& archiveEnd);
  std::optional<std::string> _lostFolderPath(const std::string& nodeId) const;
  std::string _folderPath(const std::string& folderId) const;

  std::map<std::string, SubjectNode> valid_fftable_;
  std::vector<SubjectNode> fflist_;
  std::vector<InvalidEntry> invalid_fflist_;
  std::vector<SubjectNode> datalist_;
  std::set<std::string> threadsRead_;
  std::map<std::string, std::size_t> spareIndex_;  // subject -> index in spareCopies_
  std::map<std::string, SubjectNode> entriesBySubject_;
  std::vector<SpareCopies> spareCopies_;
  // Valid file entries by the data id they name, in the order first named.
  std::map<std::string, std::vector<SubjectNode>> invalid_dftable_;
  std::vector<std::string> fileDataOrder_;
  std::map<std::string, SubjectNode> pendingById_;  // entries below lost folders
  std::vector<LostFolder> lostFolders_;
  std::map<std::string, DataGroup> dataGroups_;
  std::vector<std::string> dataOrder_;
  std::vector<DataGroup> restorable_;
  std::vector<DataGroup> incomplete_;
  std::map<std::string, JournalUpload> expectedUploads_;  // by data id
  std::vector<WaitingUpload> waiting_;
};

}  // namespace kestro
