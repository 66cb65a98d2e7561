/*
 * Finds and repairs damage in the mailbox-backed file system. startAnalyze reads every node
 * message, oldest first, into a DoctorAnalysis and must run before any repair. Each repair method
 * walks a copy of one analysis list and takes a fresh look at the mailbox for every item before
 * acting. It then records an outcome and drops the item from the analysis, except data still too
 * young to touch. Entries the doctor sends hang under root folder nodes built here, not under the
 * manager's own tree.
 */
#include "tools/fs_doctor.h"

#include <algorithm>

#include "ostrel/zip_records.h"
#include "storage/data_node.h"
#include "storage/data_references.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_exception.h"
#include "storage/mailbox_operations.h"
#include "storage/node_id.h"
#include "storage/node_manager.h"
#include "storage/node_subject.h"

namespace kestro {

namespace {

Mailbox& sessionOf(NodeManager& manager) {
  Mailbox* session = manager.getGmailAccount();
  // Every mailbox access in the doctor goes through this, so a manager without a logged-in account
  // fails with logic_error before anything is read or sent.
  if (!session) throw std::logic_error("the file system doctor needs a logged-in node manager");
  return *session;
}

// A folder node standing for the root: the parent of entries the doctor sends. The
// manager's own tree is left alone; it may hold a picture older than the doctor's.
std::shared_ptr<DirNode> standInRoot(NodeManager& manager) {
  // Called only for its check: it throws before the folder node is built when no mailbox is there.
  sessionOf(manager);
  return std::make_shared<DirNode>(&manager, manager.getLogSink(), manager.getSession(), nullptr,
                                   std::string(ROOT_NODE_ID), ROOT_NAME, true);
}

// Stand-ins are not a tree anybody keeps: drop the child lists that sending entries
// built, so parent and child do not keep each other alive.
struct ReleaseStandIn {
  std::shared_ptr<DirNode> folder;
  // Runs when the holder leaves scope, also when create() throws, so parent and child lists do not
  // keep each other alive.
  ~ReleaseStandIn() { folder->_releaseSubtree(); }
};

std::vector<std::string> splitFolderPath(const std::string& path) {
  std::vector<std::string> names;
  std::size_t from = 0;
  // The loop runs one step past the last slash so the final name is taken, and empty names are
  // skipped. For example, "Docs//a/" gives ["Docs", "a"] and "" gives [], which resolves to the
  // root.
  while (from <= path.size()) {
    const std::size_t at = std::min(path.find('/', from), path.size());
    if (at > from) names.push_back(path.substr(from, at - from));
    from = at + 1;
  }
  return names;
}

// The search text that finds every folder entry with this id, under any parent.
std::string folderEntrySearch(const std::string& nodeId) { return " n:" + nodeId + " t:d"; }

// Trashes one thread, with the storage layer's attempts and pauses.
void trashOneThread(Mailbox& session, const GmailThread& thread, const std::string& errorText) {
  for (int tried = 1;; ++tried) {
    // The pause before attempt n is RETRY_PAUSES[n-2], so the first attempt runs at once. Only
    // MailboxFailure is retried, and after NUMBER_RETRIES failures it becomes a GmailException.
    if (tried > 1) session.pauseBeforeRetry(RETRY_PAUSES[static_cast<std::size_t>(tried - 2)]);
    try {
      session.trashThread(thread);
      return;
    } catch (const MailboxFailure&) {
      if (tried == NUMBER_RETRIES) throw GmailException(errorText + " trashThread failed!");
    }
  }
}

std::string dataLabel(const DoctorAnalysis::DataGroup& group) {
  // Part 1's body names the uploaded file, so the label shows that name when available, else "data
  // <id>".
  return group.parts.empty() ? "data " + group.data_id : group.firstPart().body.value_or("data " + group.data_id);
}

}  // namespace

FsDoctor::FsDoctor(NodeManager& manager, FsDoctorOptions options) : manager_(manager), options_(std::move(options)) {}

void FsDoctor::startAnalyze() {
  // Both are cleared first so a second analysis does not mix with the last. threads_ keeps every
  // thread read so the archive check can fetch attachments without searching again.
  analysis_.ResetAll();
  threads_.clear();
  try {
    loadAllMsgs();
    // Data that a broken-off upload of this machine will resume is not damage.
    analysis_.setExpectedUploads(manager_.pendingUploads());
    analysis_.analyseAllMsgs([this](const DoctorAnalysis::DataGroup& group) { return _archiveEnds(group, threads_); });
    analysedAt_ = std::chrono::steady_clock::now();
  } catch (...) {
    analysis_.ResetAll();
    threads_.clear();
    throw;
  }
}

std::vector<SubjectNode> FsDoctor::_readThreads(const std::string& searchText,
                                                std::map<std::string, GmailThread>& threads) {
  // The analysis reads everything; every other search is a fresh look before a repair.
  const char* errorText = searchText == DOCTOR_SEARCH_SUBJECT ? "loadAllMsgs failed!" : "Fresh look failed!";
  GmailSearchResult found = getMessagesByQuerySubject(sessionOf(manager_), searchText, errorText);
  std::vector<SubjectNode> nodes;
  // The service lists newest first; parents are mostly older than their children.
  std::vector<GmailThread>& listed = found.threads();
  // The service lists newest first. Walking backwards feeds the analysis oldest first, so a parent
  // is usually validated before its children.
  for (auto thread = listed.rbegin(); thread != listed.rend(); ++thread) {
    std::optional<SubjectNode> node = _parseNodeFromSubject(thread->subject);
    if (!node) {
      // When the thread's own subject does not parse, the first message's subject is tried.
      // Threads that still do not parse are skipped.
      if (GmailMessage* first = thread->message(0)) node = _parseNodeFromSubject(first->subject);
    }
    if (!node) continue;
    node->body = snippetAsUtf8(thread->snippet);
    node->thread_id = thread->id;
    node->date_text = thread->sent_date;
    // A thread listed twice keeps its later copy here, while its node is returned twice and left
    // to addNode to count once.
    threads.insert_or_assign(thread->id, *thread);
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

void FsDoctor::loadAllMsgs() {
  for (SubjectNode& node : _readThreads(DOCTOR_SEARCH_SUBJECT, threads_)) analysis_.addNode(std::move(node));
}

bool FsDoctor::_archiveEnds(const DoctorAnalysis::DataGroup& group, std::map<std::string, GmailThread>& threads) {
  Mailbox& session = sessionOf(manager_);
  auto attachmentOf = [&](const SubjectNode& part) -> std::optional<std::string> {
    auto thread = threads.find(part.thread_id);
    if (thread == threads.end()) return std::nullopt;
    std::vector<GmailMessage>& messages = getThreadMessages(session, thread->second, "check data failed!");
    // Only a first message with exactly one attachment counts. Anything else gives nullopt, which
    // makes the archive check false.
    if (messages.empty() || messages.front().attachments.size() != 1) return std::nullopt;
    return getAttachmentContent(session, messages.front().attachments.front(), "check data failed!");
  };
  const SubjectNode& last = group.lastPart();
  std::optional<std::string> tail = attachmentOf(last);
  if (!tail) return false;
  // A last part shorter than the end record holds only the record's tail.
  if (tail->size() < zip_records::END_LENGTH && last.part_index.value_or(0) > 1) {
    for (const SubjectNode& part : group.parts) {
      if (part.part_index != *last.part_index - 1) continue;
      std::optional<std::string> before = attachmentOf(part);
      if (!before) return false;
      tail = *before + *tail;
      break;
    }
  }
  return endsWithEndOfCentralDirectory(*tail);
}

DoctorAnalysis::DataGroup FsDoctor::_freshData(const std::string& dataId) {
  std::map<std::string, GmailThread> threads;
  DoctorAnalysis::DataGroup group;
  group.data_id = dataId;
  for (SubjectNode& part : _readThreads(buildSubjectIdOnly(DATA_ROOT_NODE_ID, dataId, NODE_TYPE_DATA), threads)) {
    // Only data parts whose id matches exactly are kept, whatever else the search returned.
    if (part.isdata && part.node_id == dataId) group.parts.push_back(std::move(part));
  }
  group.indices = summarisePartIndices(group.parts);
  // As in the analysis, the attachment check runs only for gapless parts.
  group.complete = group.indices.gapless && _archiveEnds(group, threads);
  return group;
}

bool FsDoctor::_reachesRootNow(std::string parentId) {
  std::set<std::string> seen;
  std::map<std::string, GmailThread> threads;
  // Walks up the chain by re-reading each folder's entry. The seen set stops a circle, and a
  // folder with no entry ends the walk with false.
  while (parentId != ROOT_NODE_ID) {
    if (!seen.insert(parentId).second) return false;
    std::optional<std::string> next;
    for (const SubjectNode& entry : _readThreads(folderEntrySearch(parentId), threads)) {
      // Results are oldest first, so with several entries for one folder the newest parent wins.
      if (entry.isFolder() && entry.node_id == parentId) next = entry.parent_id;
    }
    if (!next) return false;
    parentId = *next;
  }
  return true;
}

std::vector<SubjectNode> FsDoctor::_freshChildren(const std::string& folderId) {
  std::map<std::string, GmailThread> threads;
  std::vector<SubjectNode> children = _readThreads(buildSearchChildrenSubject(folderId), threads);
  // Keeps only entries whose parent is exactly this folder, dropping data parts.
  children.erase(std::remove_if(children.begin(), children.end(),
                                [&](const SubjectNode& child) { return child.isdata || child.parent_id != folderId; }),
                 children.end());
  return children;
}

bool FsDoctor::_nameTaken(const std::string& folderId, const std::string& name) {
  for (const SubjectNode& child : _freshChildren(folderId)) {
    if (child.name == name) return true;
  }
  return false;
}

std::shared_ptr<DirNode> FsDoctor::_freshFolder(const std::string& path) {
  std::shared_ptr<DirNode> folder = standInRoot(manager_);
  // Resolves the path name by name from the root, with a fresh look at each level. The newest
  // folder with a matching name is taken, and nullptr is returned when a name is not found.
  for (const std::string& name : splitFolderPath(path)) {
    std::optional<std::string> id;
    for (const SubjectNode& child : _freshChildren(folder->getNodeId())) {
      if (child.isFolder() && child.name == name) id = child.node_id;
    }
    if (!id) return nullptr;
    folder = std::make_shared<DirNode>(&manager_, manager_.getLogSink(), manager_.getSession(), folder, *id, name, true);
  }
  return folder;
}

bool FsDoctor::_settled(const DoctorAnalysis::DataGroup& group) const {
  // A group without parts is never settled. Otherwise both the data id's clock and the newest
  // part's date must be at least settleTime old.
  if (group.parts.empty()) return false;
  const SystemTime now = options_.clock();
  // The date text is read in the local zone; a service showing another zone's time
  // could make a part look older than it is. The data id's clock (the upload's start,
  // so never later than its newest part) catches a young upload whatever the zone.
  const std::optional<SystemTime> uploadStart = nodeIdClockTime(group.data_id, now);
  if (uploadStart && now - *uploadStart < options_.settleTime) return false;
  return isAtLeastThisOld(group.newestPart().date_text, options_.settleTime, now);
}

std::string FsDoctor::_settleNote() const {
  // Integer minutes: a settleTime of 3600 s reads "60 minutes", and 90 s reads "1 minutes".
  return "its newest part is younger than " + std::to_string(options_.settleTime.count() / 60) +
         " minutes: an upload may still be sending it";
}

std::vector<RepairOutcome> FsDoctor::deleteAllInvalid() {
  Mailbox& session = sessionOf(manager_);
  std::vector<RepairOutcome> outcomes;
  // The list is copied because forgetInvalidEntry changes it during the loop.
  for (const DoctorAnalysis::InvalidEntry& invalid : std::vector(analysis_.invalidEntries())) {
    const SubjectNode& entry = invalid.entry;
    RepairOutcome outcome{analysis_.currentPath(entry), false, ""};
    std::map<std::string, GmailThread> threads;
    std::vector<SubjectNode> copies = _readThreads(entry.subject, threads);
    // Keeps only copies whose subject equals the entry's exactly.
    copies.erase(std::remove_if(copies.begin(), copies.end(),
                                [&](const SubjectNode& copy) { return copy.subject != entry.subject; }),
                 copies.end());
    if (copies.empty()) {
      outcome.note = "gone already";
    } else if (invalid.defect == DoctorAnalysis::Defect::Unreachable ? _reachesRootNow(entry.parent_id)
                                                                      : _freshData(*entry.data_id).complete) {
      outcome.note = invalid.defect == DoctorAnalysis::Defect::Unreachable ? "it hangs under the root now"
                                                                            : "its data is whole now";
    } else {
      trashMessageByQuerySubject(session, entry.subject, "delete invalid entry failed!");
      outcome.repaired = true;
      outcome.note = "trashed";
    }
    // Dropped whatever the outcome, so a later call does not try it again.
    analysis_.forgetInvalidEntry(entry.subject);
    outcomes.push_back(std::move(outcome));
  }

  for (const DoctorAnalysis::SpareCopies& spare : std::vector(analysis_.spareCopies())) {
    RepairOutcome outcome{analysis_.currentPath(spare.kept), false, ""};
    std::map<std::string, GmailThread> threads;
    std::vector<SubjectNode> copies = _readThreads(spare.kept.subject, threads);  // oldest first
    copies.erase(std::remove_if(copies.begin(), copies.end(),
                                [&](const SubjectNode& copy) { return copy.subject != spare.kept.subject; }),
                 copies.end());
    if (copies.size() < 2) {
      outcome.note = "no spare copy left";
    } else {
      // The oldest copy stays and each other thread is trashed. With 3 copies, 2 are trashed and
      // the note reads "trashed 2 spare copies".
      for (auto copy = copies.begin() + 1; copy != copies.end(); ++copy) {
        trashOneThread(session, threads.at(copy->thread_id), "delete spare copy failed!");
      }
      outcome.repaired = true;
      outcome.note = "trashed " + std::to_string(copies.size() - 1) + " spare cop" + (copies.size() == 2 ? "y" : "ies");
    }
    analysis_.forgetSpareCopies(spare.kept.subject);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::vector<RepairOutcome> FsDoctor::deleteIncompleteData() {
  Mailbox& session = sessionOf(manager_);
  std::vector<RepairOutcome> outcomes;
  // The checks run in order: gone, whole now, named by an entry, too young. Only then are all
  // parts trashed by their data-id subject.
  for (const DoctorAnalysis::DataGroup& group : std::vector(analysis_.incompleteData())) {
    RepairOutcome outcome{dataLabel(group), false, ""};
    const DoctorAnalysis::DataGroup fresh = _freshData(group.data_id);
    bool settledLater = false;
    if (fresh.parts.empty()) {
      outcome.note = "gone already";
    } else if (fresh.complete) {
      outcome.note = "it is whole now";
    } else if (!entriesNamingData(session, group.data_id).empty()) {
      outcome.note = "an entry names it";
    } else if (!_settled(fresh)) {
      outcome.note = _settleNote();
      settledLater = true;
    } else {
      trashMessageByQuerySubject(session, buildSubjectIdOnly(DATA_ROOT_NODE_ID, group.data_id, NODE_TYPE_DATA),
                                 "delete incomplete data failed!");
      outcome.repaired = true;
      outcome.note = "trashed " + std::to_string(fresh.parts.size()) + " part(s)";
    }
    // Data too young to trash stays listed, so a later call can try it again.
    if (!settledLater) analysis_.forgetIncompleteData(group.data_id);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::string restoredFileBaseName(const std::string& uploadPath) {
  // Both separators count, so "C:\Docs\a.txt" gives "a.txt", and a path without one is returned
  // whole.
  const std::size_t cut = uploadPath.find_last_of("\\/");
  return cut == std::string::npos ? uploadPath : uploadPath.substr(cut + 1);
}

std::shared_ptr<FileNode> FsDoctor::CreateFileNode4Data(const SubjectNode& firstPart, const std::string& name) {
  std::shared_ptr<DirNode> root = standInRoot(manager_);
  // The data node gets the first part's id and size, and the new file entry gets a fresh node id
  // under the root. The holder releases the root's child list after create(), also when it throws.
  auto data = std::make_shared<DataNode>(&manager_, manager_.getLogSink(), manager_.getSession(),
                                         firstPart.node_id, firstPart.size);
  auto entry = std::make_shared<FileNode>(&manager_, manager_.getLogSink(), manager_.getSession(), root,
                                          generateNodeID(), name, firstPart.size, data);
  ReleaseStandIn release{root};
  entry->create();
  return entry;
}

std::vector<RepairOutcome> FsDoctor::restoreAllData() {
  Mailbox& session = sessionOf(manager_);
  std::vector<RepairOutcome> outcomes;
  // Nothing to restore, so the method returns without waiting.
  if (analysis_.lostFolders().empty() && analysis_.restorableData().empty()) return outcomes;
  // Waits until the analysis is at least confirmDelay old. For example, with a 60 s delay and 20 s
  // already passed, it sleeps 40 s.
  const auto waited = std::chrono::steady_clock::now() - analysedAt_;
  if (waited < options_.confirmDelay) {
    options_.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(options_.confirmDelay - waited));
  }

  for (const DoctorAnalysis::LostFolder& lost : std::vector(analysis_.lostFolders())) {
    RepairOutcome outcome{"folder " + lost.node_id, false, ""};
    std::map<std::string, GmailThread> threads;
    bool back = false;
    for (const SubjectNode& entry : _readThreads(folderEntrySearch(lost.node_id), threads)) {
      // The folder's entry counts as back under any parent.
      back = back || (entry.isFolder() && entry.node_id == lost.node_id);
    }
    if (back) {
      outcome.note = "its entry is back";
    } else if (getMessagesByQuerySubject(session, buildSearchChildrenSubject(lost.node_id), "restore folder failed!")
                   .empty()) {
      outcome.note = "nothing is below it any more";
    } else {
      // Where it was, when that folder still exists; else the root.
      std::shared_ptr<DirNode> place = lost.placePath ? _freshFolder(*lost.placePath) : nullptr;
      if (!place) place = standInRoot(manager_);
      std::string name = lost.name.value_or("lost");
      // The folder keeps its old node id so the entries below it hang under the root again. A name
      // clash adds that id, so "Docs" becomes "Docs_<id>".
      if (_nameTaken(place->getNodeId(), name)) name += "_" + lost.node_id;
      auto folder = std::make_shared<DirNode>(&manager_, manager_.getLogSink(), manager_.getSession(), place,
                                              lost.node_id, name, true);
      ReleaseStandIn release{place};
      folder->create();
      outcome.item = folder->getFullPathStr();
      outcome.repaired = true;
      outcome.note = "folder entry restored with " + std::to_string(lost.entriesBelow) + " entr" +
                     (lost.entriesBelow == 1 ? "y" : "ies") + " below it";
    }
    analysis_.forgetLostFolder(lost.node_id);
    outcomes.push_back(std::move(outcome));
  }

  for (const DoctorAnalysis::DataGroup& group : std::vector(analysis_.restorableData())) {
    RepairOutcome outcome{dataLabel(group), false, ""};
    const DoctorAnalysis::DataGroup fresh = _freshData(group.data_id);
    bool settledLater = false;
    if (fresh.parts.empty()) {
      outcome.note = "gone already";
    } else if (!fresh.complete) {
      outcome.note = "it is not whole any more";
    } else if (!entriesNamingData(session, group.data_id).empty()) {
      outcome.note = "an entry names it";
    } else if (!_settled(fresh)) {
      outcome.note = _settleNote();
      settledLater = true;
    } else {
      const SubjectNode& first = fresh.firstPart();
      std::string name = restoredFileBaseName(first.body.value_or(""));
      // An empty name or a name already in the root gets "_" plus a new id, so an empty name
      // becomes "_<id>".
      if (name.empty() || _nameTaken(std::string(ROOT_NODE_ID), name)) name += "_" + generateNodeID();
      std::shared_ptr<FileNode> entry = CreateFileNode4Data(first, name);
      outcome.item = entry->getFullPathStr();
      outcome.repaired = true;
      outcome.note = "restored from " + dataLabel(fresh);
    }
    if (!settledLater) analysis_.forgetRestorableData(group.data_id);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace kestro
