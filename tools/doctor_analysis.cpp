/*
 * Rebuilds the state of a stored tree from its messages. addNode must be fed every node first,
 * then setExpectedUploads, then analyseAllMsgs. addNode drops repeated threads, holds data parts
 * aside, turns repeated entry subjects into spare copies, and validates entries whose parent is
 * already valid. analyseAllMsgs validates the rest, sorts those still hanging under a missing
 * folder, then groups data parts and judges them against the entries that name them. The path
 * helpers and the forget calls read and trim the resulting lists.
 */
#include "tools/doctor_analysis.h"

#include <algorithm>
#include <utility>

#include "storage/node_subject.h"

namespace kestro {

namespace {

// Splits on every "/", so empty components survive. "ROOT/A/B/name" gives four parts, and "" gives
// one empty part.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', from)) {
    parts.push_back(path.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(path.substr(from));
  return parts;
}

// Joins [first, last) with "/" and no leading slash; an empty range gives "".
std::string joinPath(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
  std::string path;
  for (auto it = first; it != last; ++it) path += (path.empty() ? "" : "/") + *it;
  return path;
}

// Names the ids that cannot be a lost folder: an empty id or one of the fixed root markers.
bool isReservedId(const std::string& id) {
  return id.empty() || id == NO_PARENT_ID || id == ROOT_NODE_ID || id == DATA_ROOT_NODE_ID;
}

// Applies the erase-remove idiom with `key` as the predicate.
template <typename Item, typename Key>
void eraseWhere(std::vector<Item>& items, const Key& key) {
  items.erase(std::remove_if(items.begin(), items.end(), key), items.end());
}

}  // namespace

// Returns the part with the highest index, counting a part without an index as 0; on ties the
// earliest part wins. parts must not be empty.
const SubjectNode& DoctorAnalysis::DataGroup::lastPart() const {
  const SubjectNode* last = &parts.front();
  for (const SubjectNode& part : parts) {
    if (part.part_index.value_or(0) > last->part_index.value_or(0)) last = &part;
  }
  return *last;
}

// Returns the part indexed 1 if one exists, otherwise the group's first part.
const SubjectNode& DoctorAnalysis::DataGroup::firstPart() const {
  for (const SubjectNode& part : parts) {
    if (part.part_index == 1u) return part;
  }
  return parts.front();
}

DoctorAnalysis::DoctorAnalysis() { ResetAll(); }

// Seeds ROOT and DATAROOT as valid, so entries under them validate directly. Without these two, no
// chain could ever reach a valid parent.
void DoctorAnalysis::ResetFileLists() {
  valid_fftable_.clear();
  fflist_.clear();
  invalid_fflist_.clear();
  spareIndex_.clear();
  entriesBySubject_.clear();
  spareCopies_.clear();
  pendingById_.clear();
  lostFolders_.clear();
  SubjectNode root;
  root.subject = "ROOT";
  root.parent_id = std::string(NO_PARENT_ID);
  root.node_id = std::string(ROOT_NODE_ID);
  valid_fftable_[root.node_id] = root;
  SubjectNode dataRoot;
  dataRoot.subject = "DATAROOT";
  dataRoot.parent_id = std::string(NO_PARENT_ID);
  dataRoot.node_id = std::string(DATA_ROOT_NODE_ID);
  valid_fftable_[dataRoot.node_id] = dataRoot;
}

void DoctorAnalysis::ResetDataLists() {
  datalist_.clear();
  invalid_dftable_.clear();
  fileDataOrder_.clear();
  dataGroups_.clear();
  dataOrder_.clear();
  restorable_.clear();
  incomplete_.clear();
  waiting_.clear();
}

void DoctorAnalysis::ResetAll() {
  threadsRead_.clear();
  ResetFileLists();
  ResetDataLists();
}

bool DoctorAnalysis::_isValidParent(const std::string& parentId) const {
  return valid_fftable_.count(parentId) != 0;
}

// Each validated entry that names data is grouped by data id. fileDataOrder_ keeps first-seen
// order so the data checks run in that order.
void DoctorAnalysis::_makeValid(SubjectNode node) {
  if (node.data_id) {
    auto [entry, inserted] = invalid_dftable_.try_emplace(*node.data_id);
    if (inserted) fileDataOrder_.push_back(*node.data_id);
    entry->second.push_back(node);
  }
  // The id is copied first, so the key does not depend on the node being moved.
  std::string id = node.node_id;
  valid_fftable_[id] = std::move(node);
}

void DoctorAnalysis::addNode(SubjectNode node) {
  // A thread read twice is skipped; an empty thread id is never treated as a repeat.
  if (!node.thread_id.empty() && !threadsRead_.insert(node.thread_id).second) return;
  if (node.isdata) {
    datalist_.push_back(std::move(node));
    return;
  }
  // Only entries: two data parts with one subject may hold different bytes (two uploads
  // that drew one id), so they are never spare copies of each other.
  auto known = entriesBySubject_.find(node.subject);
  if (known != entriesBySubject_.end()) {
    // The first entry seen with a subject stays the kept one. Later ones become its spares, and
    // spareIndex_ maps the subject to its slot in spareCopies_.
    auto [slot, inserted] = spareIndex_.try_emplace(node.subject, spareCopies_.size());
    if (inserted) spareCopies_.push_back({known->second, {}});
    spareCopies_[slot->second].spares.push_back(std::move(node));
    return;
  }
  // The entry is copied into the subject index before it is moved below.
  entriesBySubject_.emplace(node.subject, node);
  // An entry whose parent is not yet valid waits in fflist_ for analyseAllMsgs.
  if (_isValidParent(node.parent_id)) {
    _makeValid(std::move(node));
  } else {
    fflist_.push_back(std::move(node));
  }
}

// Validation repeats until a pass validates nothing. A child listed before its parent validates on
// the next pass, or later in the same pass because _makeValid updates the table at once.
// _sortPending must run before _judgeData, which reads pendingById_.
void DoctorAnalysis::analyseAllMsgs(const ArchiveEndCheck& archiveEnd) {
  bool validatedAny = true;
  while (validatedAny && !fflist_.empty()) {
    validatedAny = false;
    std::vector<SubjectNode> stillPending;
    for (SubjectNode& node : fflist_) {
      if (_isValidParent(node.parent_id)) {
        _makeValid(std::move(node));
        validatedAny = true;
      } else {
        stillPending.push_back(std::move(node));
      }
    }
    fflist_ = std::move(stillPending);
  }
  _sortPending();
  _judgeData(archiveEnd);
}

// Every entry left pending is either reported unreachable or filed under the missing folder its
// chain leads to.
void DoctorAnalysis::_sortPending() {
  std::map<std::string, const SubjectNode*> pending;
  for (const SubjectNode& node : fflist_) pending[node.node_id] = &node;

  std::map<std::string, std::size_t> lostIndex;
  for (const SubjectNode& node : fflist_) {
    // Walk up through pending entries to the first id that has no entry at all.
    std::set<std::string> seen{node.node_id};
    std::string id = node.parent_id;
    bool circle = false;
    // For example, if A's parent is B and B's parent is A and neither is valid, the walk meets A
    // again and the entry counts as part of a circle.
    for (auto up = pending.find(id); up != pending.end(); up = pending.find(id)) {
      if (!seen.insert(id).second) {
        circle = true;
        break;
      }
      id = up->second->parent_id;
    }
    // A chain that loops, or that ends at an empty or reserved id, has no lost folder to hang
    // under.
    if (circle || isReservedId(id)) {
      invalid_fflist_.push_back({node, Defect::Unreachable});
      continue;
    }
    auto [slot, inserted] = lostIndex.try_emplace(id, lostFolders_.size());
    if (inserted) lostFolders_.push_back(LostFolder{id, std::nullopt, std::nullopt, 0});
    LostFolder& lost = lostFolders_[slot->second];
    // Counts every pending entry below the folder, direct or deep.
    ++lost.entriesBelow;
    pendingById_[node.node_id] = node;
    // An entry's body is its path when it was made, "ROOT/A/B/name": when it ends with the
    // entry's own name, the component before it is the lost folder's name and the rest
    // its place. Later entries know later names, so the newest one wins.
    if (node.parent_id == id && node.body && node.name) {
      const std::vector<std::string> parts = splitPath(*node.body);
      if (parts.size() >= 3 && parts.front() == ROOT_NAME && parts.back() == *node.name &&
          !parts[parts.size() - 2].empty()) {
        lost.name = parts[parts.size() - 2];
        lost.placePath = joinPath(parts.begin() + 1, parts.end() - 2);
      }
    }
  }
  // Each pending entry now sits in invalid_fflist_ or pendingById_.
  fflist_.clear();
}

void DoctorAnalysis::_judgeData(const ArchiveEndCheck& archiveEnd) {
  for (const SubjectNode& part : datalist_) {
    // Parts are grouped by their node id, which serves as the data id; dataOrder_ keeps first-seen
    // order.
    auto [group, inserted] = dataGroups_.try_emplace(part.node_id);
    if (inserted) {
      group->second.data_id = part.node_id;
      dataOrder_.push_back(part.node_id);
    }
    group->second.parts.push_back(part);
  }
  for (const std::string& dataId : dataOrder_) {
    DataGroup& group = dataGroups_.at(dataId);
    group.indices = summarisePartIndices(group.parts);
    // A group is complete only if its indices are gapless and a callback is present and accepts
    // it. Without a callback, no group is complete.
    group.complete = group.indices.gapless && archiveEnd && archiveEnd(group);
  }

  // Every valid entry naming data that is absent is reported DataMissing, and every one naming
  // data that is present but not complete is reported DataIncomplete.
  for (const std::string& dataId : fileDataOrder_) {
    auto group = dataGroups_.find(dataId);
    if (group != dataGroups_.end() && group->second.complete) continue;
    const Defect defect = group == dataGroups_.end() ? Defect::DataMissing : Defect::DataIncomplete;
    for (const SubjectNode& entry : invalid_dftable_.at(dataId)) invalid_fflist_.push_back({entry, defect});
  }

  // Data named by any valid or pending entry is not orphaned. What remains is either waiting for a
  // journalled upload, with its target path, or restorable or incomplete.
  std::set<std::string> named;
  for (const auto& [dataId, entries] : invalid_dftable_) named.insert(dataId);
  for (const auto& [id, entry] : pendingById_) {
    if (entry.data_id) named.insert(*entry.data_id);
  }
  for (const std::string& dataId : dataOrder_) {
    if (named.count(dataId)) continue;
    const DataGroup& group = dataGroups_.at(dataId);
    if (auto expected = expectedUploads_.find(dataId); expected != expectedUploads_.end()) {
      waiting_.push_back({group, expected->second, _folderPath(expected->second.target.folderId) + "/" +
                                                       expected->second.target.remoteName});
      continue;
    }
    (group.complete ? restorable_ : incomplete_).push_back(group);
  }
}

// Keyed by data id, so a later upload with the same id replaces an earlier one. The id is copied
// before the upload is moved.
void DoctorAnalysis::setExpectedUploads(std::vector<JournalUpload> uploads) {
  expectedUploads_.clear();
  for (JournalUpload& upload : uploads) {
    std::string dataId = upload.dataId;
    expectedUploads_[dataId] = std::move(upload);
  }
}

// The folder's path as the tree knows it now; its id when it is not a known folder.
std::string DoctorAnalysis::_folderPath(const std::string& folderId) const {
  if (folderId == ROOT_NODE_ID) return std::string(ROOT_NAME);
  if (auto folder = valid_fftable_.find(folderId); folder != valid_fftable_.end()) return currentPath(folder->second);
  if (auto below = pendingById_.find(folderId); below != pendingById_.end()) return currentPath(below->second);
  if (std::optional<std::string> lost = _lostFolderPath(folderId)) return *lost;
  // The fallback text keeps the id visible when no path can be built.
  return "<folder " + folderId + ">";
}

// Gives a path only for a lost folder whose name was recovered: "ROOT/place/name", or "ROOT/name"
// when the place is empty.
std::optional<std::string> DoctorAnalysis::_lostFolderPath(const std::string& nodeId) const {
  for (const LostFolder& lost : lostFolders_) {
    if (lost.node_id != nodeId || !lost.name) continue;
    std::string path(ROOT_NAME);
    if (lost.placePath && !lost.placePath->empty()) path += "/" + *lost.placePath;
    return path + "/" + *lost.name;
  }
  return std::nullopt;
}

// Climbs the parents through valid entries, then pending ones, collecting names. For example, "c"
// under "b" under ROOT gives "ROOT/b/c". It prefixes a named lost folder's path where the chain
// breaks, and falls back to the recorded body on a loop, a missing name or an unknown parent.
std::string DoctorAnalysis::currentPath(const SubjectNode& entry) const {
  const std::string fallback = entry.body.value_or("");
  if (!entry.name) return fallback;
  std::vector<std::string> names{*entry.name};
  std::string id = entry.parent_id;
  std::set<std::string> seen{entry.node_id};
  while (id != ROOT_NODE_ID) {
    if (!seen.insert(id).second) return fallback;
    const SubjectNode* parent = nullptr;
    if (auto valid = valid_fftable_.find(id); valid != valid_fftable_.end()) parent = &valid->second;
    if (auto below = pendingById_.find(id); !parent && below != pendingById_.end()) parent = &below->second;
    if (!parent) {
      const std::optional<std::string> lost = _lostFolderPath(id);
      if (!lost) return fallback;
      std::string path = *lost;
      for (auto name = names.rbegin(); name != names.rend(); ++name) path += "/" + *name;
      return path;
    }
    if (!parent->name) return fallback;
    names.push_back(*parent->name);
    id = parent->parent_id;
  }
  std::string path(ROOT_NAME);
  for (auto name = names.rbegin(); name != names.rend(); ++name) path += "/" + *name;
  return path;
}

void DoctorAnalysis::forgetInvalidEntry(const std::string& subject) {
  eraseWhere(invalid_fflist_, [&](const InvalidEntry& item) { return item.entry.subject == subject; });
}

// Erasing shifts later slots, so spareIndex_ is rebuilt from the remaining entries.
void DoctorAnalysis::forgetSpareCopies(const std::string& subject) {
  eraseWhere(spareCopies_, [&](const SpareCopies& item) { return item.kept.subject == subject; });
  spareIndex_.clear();
  for (std::size_t i = 0; i < spareCopies_.size(); ++i) spareIndex_[spareCopies_[i].kept.subject] = i;
}

void DoctorAnalysis::forgetLostFolder(const std::string& nodeId) {
  eraseWhere(lostFolders_, [&](const LostFolder& item) { return item.node_id == nodeId; });
}

// The forget calls drop a handled item from its report list by subject, node id or data id.
void DoctorAnalysis::forgetRestorableData(const std::string& dataId) {
  eraseWhere(restorable_, [&](const DataGroup& item) { return item.data_id == dataId; });
}

void DoctorAnalysis::forgetIncompleteData(const std::string& dataId) {
  eraseWhere(incomplete_, [&](const DataGroup& item) { return item.data_id == dataId; });
}

}  // namespace kestro
