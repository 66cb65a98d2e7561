#pragma once
// DoctorAnalysis: the file system doctor's tables and its analysis, free of any mailbox
// traffic. Fed with every stored message's SubjectNode in reading order (oldest first),
// it finds
// - invalid entries: folder and file entries that do not hang, through their parent
//   ids, under the root folder, and file entries none of whose data parts exist;
// - orphaned data: data parts that no valid file entry points to, grouped by data id.
//
// Pending entries are examined repeatedly until an examination validates nothing more,
// not just once. A sub-folder whose message is older than its parent's (the parent was
// renamed or moved after the sub-folder was) would otherwise be listed as invalid
// although its chain reaches the root, and "delete all invalid" would then trash a
// reachable folder with everything below it.
//
// Not thread-safe; one thread uses an analysis at a time.

#include <map>
#include <string>
#include <vector>

#include "tools/subject_node.h"

namespace kestro {

class DoctorAnalysis {
 public:
  // The data a valid file entry points to, and the entries pointing to it.
  struct FileData {
    std::vector<SubjectNode> entries;  // usually one; more when entries share a data id
    bool found = false;                // whether any part of the data was read
  };

  DoctorAnalysis();

  // Valid entries back to the two fixed ones ("0" ROOT and "1" DATAROOT), no pending
  // and no invalid entries.
  void ResetFileLists();
  // No data parts, no file data, no orphaned data.
  void ResetDataLists();
  void ResetAll();

  // One message as loading reads it: a data part joins the data parts; an entry whose
  // parent is already valid becomes valid; any other entry is pending.
  void addNode(SubjectNode node);

  // Validates pending entries until nothing changes; the rest become the invalid
  // entries (in reading order). Then matches every data part with the file data, and
  // appends file entries whose data was not found to the invalid entries.
  void analyseAllMsgs();

  const std::map<std::string, SubjectNode>& validEntries() const { return valid_fftable_; }
  const std::vector<SubjectNode>& pendingEntries() const { return fflist_; }
  const std::vector<SubjectNode>& invalidEntries() const { return invalid_fflist_; }
  const std::vector<SubjectNode>& dataParts() const { return datalist_; }
  // Orphaned data groups in the order their first part was read; each group's parts in
  // reading order.
  std::vector<std::vector<SubjectNode>> orphanedData() const;

  // Drops entries from the invalid list / groups from the orphaned data (after a repair).
  void forgetInvalidEntries(std::size_t count);
  void forgetOrphanedData(const std::string& dataId);

 private:
  bool _isValidParent(const std::string& parentId) const;
  void _makeValid(SubjectNode node);

  std::map<std::string, SubjectNode> valid_fftable_;
  std::vector<SubjectNode> fflist_;
  std::vector<SubjectNode> invalid_fflist_;
  std::vector<SubjectNode> datalist_;
  std::map<std::string, FileData> invalid_dftable_;
  std::vector<std::string> fileDataOrder_;  // data ids of invalid_dftable_ in insertion order
  std::map<std::string, std::vector<SubjectNode>> invalid_datatable_;
  std::vector<std::string> orphanOrder_;    // data ids of invalid_datatable_ in reading order
};

}  // namespace kestro
