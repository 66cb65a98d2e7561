/*
 * Folder nodes: a listing runs a subject search and turns each parsed subject into a DirNode, or
 * into a FileNode paired with its DataNode, keeping one node per id. The child list is loaded
 * lazily by the first getChildren-based call and afterwards changed only by a refresh or the
 * _appendChild and _removeChild upkeep. An upload stores the data first and the entry after it,
 * then clears the journal row. When a resume journal is set, each listing records the shared entry
 * count read before its search, so isCurrentAtEntryCount can tell whether entries were stored
 * since by other runs.
 */
#include "storage/dir_node.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <set>
#include <system_error>

#include "ostrel/file_helpers.h"
#include "storage/data_node.h"
#include "storage/file_node.h"
#include "storage/mailbox_operations.h"
#include "storage/node_date.h"
#include "storage/node_id.h"
#include "storage/node_manager.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "storage/remote_path.h"
#include "storage/stored_format_error.h"
#include "storage/upload_target_lock.h"
#include "webmail/escape_decoding.h"

namespace kestro {

namespace {

// An escape decoding failure becomes a StoredFormatError naming the raw subject; loadChildren does
// not catch it, so the whole listing fails.
std::string unquoteSubject(const std::string& subject) {
  try {
    return unquote(subject);
  } catch (const EscapeDecodingError& error) {
    throw StoredFormatError("subject <" + subject + ">: " + error.what());
  }
}

// The whole text must be a decimal number that fits in uint64_t: "4096" gives 4096, while "4096 "
// (stops early), "-1", "" or an overflowing number throws.
std::uint64_t parseSize(const std::string& text) {
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end != text.data() + text.size()) throw StoredFormatError("bad size field " + text);
  return size;
}

// The containing folder of a new node, or nothing when the lookup found none or a file.
std::shared_ptr<DirNode> asFolder(const NodePtr& node) { return std::dynamic_pointer_cast<DirNode>(node); }

}  // namespace

DirNode::DirNode(NodeManager* manager, BasicLogger* logSink, std::shared_ptr<Mailbox> session, NodePtr parent,
                 std::optional<std::string> nodeId, std::string_view name, bool childrenLoaded)
    : Node(manager, logSink, std::move(session), std::move(parent), std::move(nodeId), NODE_TYPE_DIR, name, 0),
      childrenLoaded_(childrenLoaded) {
  // Every folder starts with "0" as its extra field; a listed folder has the stored field set
  // afterwards by _nodeFromSubject.
  setExtraInfo("0");
}

NodePtr DirNode::clone() {
  // The folder is listed first so that the copy takes over a real list; _takeOverChildren then
  // copies the loaded flag (true by now) and leaves this folder not loaded.
  if (!childrenLoaded_) loadChildren();
  auto copy = std::make_shared<DirNode>(manager_, logSink_, session_, getParent(), getNodeId(), getName(), true);
  copy->_takeOverChildren(*this);
  return copy;
}

std::vector<NodePtr> DirNode::getChildren() {
  if (!childrenLoaded_) loadChildren();
  // Returned by value, so callers can walk the result while children are added or removed.
  return children_;
}

std::vector<std::shared_ptr<DirNode>> DirNode::getSubDirs() {
  std::vector<std::shared_ptr<DirNode>> folders;
  for (const NodePtr& child : getChildren()) {
    if (auto folder = std::dynamic_pointer_cast<DirNode>(child)) folders.push_back(folder);
  }
  return folders;
}

std::vector<std::shared_ptr<FileNode>> DirNode::getSubFiles() {
  std::vector<std::shared_ptr<FileNode>> files;
  for (const NodePtr& child : getChildren()) {
    if (auto file = std::dynamic_pointer_cast<FileNode>(child)) files.push_back(file);
  }
  return files;
}

std::vector<NodePtr> DirNode::findChildrenByName(std::string_view name) {
  std::vector<NodePtr> found;
  for (const NodePtr& child : getChildren()) {
    if (child->getName() == name) found.push_back(child);
  }
  return found;
}

std::shared_ptr<DirNode> DirNode::makeSubDir(std::string_view nameOrPath) {
  // The whole path is looked up first, so an existing node of either type blocks the creation;
  // _get_direct_base then gives the containing node and the last name.
  if (findChildNodeByPath(nameOrPath)) return nullptr;
  auto [container, name] = _get_direct_base(*this, nameOrPath);
  std::shared_ptr<DirNode> folder = asFolder(container);
  if (!folder || name.empty()) return nullptr;
  auto made = std::make_shared<DirNode>(manager_, logSink_, session_, folder, std::nullopt, name, true);
  made->create();
  // Nothing can be stored in a folder before it exists: its empty listing is current.
  made->listedAtEntryCount_ = made->entryCountOfListing();
  return made;
}

std::shared_ptr<FileNode> DirNode::uploadSubFile(const std::filesystem::path& localPath,
                                                 std::optional<std::string> remoteName) {
  const std::uint64_t size = get_file_size(localPath);
  // Without remoteName, _path_to_name derives the name from the local path.
  const std::string remote = remoteName ? *remoteName : _path_to_name(localPath.string());
  if (findChildNodeByPath(remote)) return nullptr;
  auto [container, name] = _get_direct_base(*this, remote);
  std::shared_ptr<DirNode> folder = asFolder(container);
  if (!folder || name.empty()) return nullptr;

  // No id: the data node gets its id in create(), either a new one or a journaled one when it
  // resumes.
  auto data = std::make_shared<DataNode>(manager_, logSink_, session_, std::nullopt, size);
  data->setLocalPath(localPath);
  data->setUploadTarget(folder->getNodeId(), name);
  // On false no entry is sent; DataNode::create has already trashed the parts it sent.
  if (!data->create()) return nullptr;

  auto entry = std::make_shared<FileNode>(manager_, logSink_, session_, folder, std::nullopt, name, size, data);
  entry->create();
  // This runs only after entry->create() returns, so when the entry is never stored the journal
  // keeps its row for a resume.
  data->uploadStored();
  if (manager_ && !manager_->getSettings().resumeJournal.empty()) {
    // Other runs sharing the journal learn that a name was taken.
    if (const auto count = countStoredEntry(manager_->getSettings().resumeJournal)) manager_->noteOwnEntryStored(*count);
  }
  return entry;
}

bool DirNode::download(const std::filesystem::path& localPath, bool /*overwrite*/) {
  // Anything at the path, file or folder, stops the download, so it never merges into an existing
  // local folder.
  if (is_file_exists(localPath)) return false;
  std::error_code error;
  std::filesystem::create_directories(localPath, error);
  if (error) return false;
  for (const NodePtr& child : getChildren()) {
    if (!isSafeLocalName(child->getName())) {
      log("      Skipped <" + child->getName() + ">: not a usable local file name.", LOG_FLAG_ERROR);
      continue;
    }
    // Each child's result is ignored: a child that fails neither stops the others nor makes the
    // folder's result false.
    child->download(localPath / child->getName(), false);
  }
  return true;
}

bool DirNode::unlink() {
  // Each deleted child leaves the list, so walk a copy of it.
  for (const NodePtr& child : getChildren()) {
    if (!child->unlink()) return false;
  }
  return Node::unlink();
}

bool DirNode::isCurrentAtEntryCount(std::uint64_t count) const {
  // Example: listed when the count was 7. At count 7 the folder is current; at 9 it is current
  // only when the manager reports onlyOwnEntriesBetween(7, 9). It is never current when not loaded
  // or when no count was recorded, and never after a count change without a manager.
  return childrenLoaded_ && listedAtEntryCount_ &&
         (*listedAtEntryCount_ == count || (manager_ && manager_->onlyOwnEntriesBetween(*listedAtEntryCount_, count)));
}

std::optional<std::uint64_t> DirNode::entryCountOfListing() const {
  // Nothing without a manager or a journal path, which keeps isCurrentAtEntryCount false for
  // folders listed in that case.
  if (!manager_ || manager_->getSettings().resumeJournal.empty()) return std::nullopt;
  return storedEntryCount(manager_->getSettings().resumeJournal);
}

void DirNode::loadChildren() {
  // Read before the search: an entry stored while the search runs makes the count differ.
  const std::optional<std::uint64_t> entryCount = entryCountOfListing();
  GmailSearchResult found =
      getMessagesByQuerySubject(*session_, getSearchChildrenSubject(), "Load children failed!");
  std::vector<NodePtr> listed;
  std::set<std::string> listedIds;
  for (GmailThread& thread : found) {
    // The node date is parsed from this text, so a thread without one aborts the whole listing.
    if (thread.sent_date.empty()) throw StoredFormatError("thread without a date text: " + thread.subject);
    std::string subject = unquoteSubject(thread.subject);
    std::optional<ParsedSubject> parsed = parseSubject(subject);
    // When the thread subject does not parse, the first message's subject is tried instead.
    if (!parsed) {
      if (GmailMessage* first = thread.message(0)) {
        subject = unquoteSubject(first->subject);
        parsed = parseSubject(subject);
      }
    }
    if (!parsed) {
      // Unparsable threads are skipped and reported on stderr, not through the log sink.
      std::cerr << "cannot parse this subject 2 " << subject << '\n';
      continue;
    }
    // _nodeFromSubject throws for a child of another folder, a bad size or an unknown type, so one
    // such thread fails the listing.
    NodePtr node = _nodeFromSubject(*parsed);
    // A send whose reply was lost and was retried stores the entry twice: one node, one row.
    if (!listedIds.insert(node->getNodeId()).second) {
      std::cerr << "spare entry of node " << node->getNodeId() << " passed over: " << subject << '\n';
      continue;
    }
    node->setDate(_parseNodeSentDate(thread.sent_date));
    listed.push_back(std::move(node));
  }
  // The list, flag and count change only here, after every thread has been handled; this is what
  // leaves the previous state intact when anything above throws.
  children_ = std::move(listed);
  childrenLoaded_ = true;
  listedAtEntryCount_ = entryCount;
}

void DirNode::refreshChildren() {
  if (!childrenLoaded_) {
    loadChildren();
    return;
  }
  // The old list is set aside because loadChildren replaces children_.
  const std::vector<NodePtr> previous = children_;
  loadChildren();
  std::vector<NodePtr> merged;
  std::set<const Node*> kept;
  for (const NodePtr& listed : children_) {
    const auto same = std::find_if(previous.begin(), previous.end(), [&listed](const NodePtr& node) {
      return node->getNodeId() == listed->getNodeId() && node->getType() == listed->getType() &&
             node->getName() == listed->getName();
    });
    // Each old node is reused at most once. Example: old [A id1, B id2] and a listing of id2 and
    // id3 give [B, new id3 node, A]: listed order first, then the unlisted old nodes.
    if (same != previous.end() && kept.insert(same->get()).second) {
      merged.push_back(*same);
    } else {
      merged.push_back(listed);
    }
  }
  for (const NodePtr& node : previous) {
    if (!kept.count(node.get())) merged.push_back(node);
  }
  children_ = std::move(merged);
}

NodePtr DirNode::_nodeFromSubject(const ParsedSubject& parsed) {
  // A subject listed under this folder must name this folder as its parent.
  if (parsed.parentid != getNodeId()) {
    throw StoredFormatError("child of <" + parsed.parentid + "> listed in folder <" + getNodeId() + ">");
  }
  const std::uint64_t size = parseSize(parsed.nodesize);
  const std::string name = decode_name(parsed.nodename);
  NodePtr self = shared_from_this();
  if (parsed.nodetype == std::string(1, NODE_TYPE_DIR)) {
    auto folder = std::make_shared<DirNode>(manager_, logSink_, session_, self, parsed.nodeid, name, false);
    folder->setExtraInfo(parsed.extrainfo);
    return folder;
  }
  if (parsed.nodetype == std::string(1, NODE_TYPE_FILE)) {
    // The entry's extra field is its data id, and the data node gets the entry's size.
    auto data = std::make_shared<DataNode>(manager_, logSink_, session_, parsed.extrainfo, size);
    auto file = std::make_shared<FileNode>(manager_, logSink_, session_, self, parsed.nodeid, name, size, data);
    file->setExtraInfo(parsed.extrainfo);
    return file;
  }
  throw StoredFormatError("node <" + parsed.nodeid + "> of unknown type " + parsed.nodetype);
}

void DirNode::_appendChild(const NodePtr& child) {
  // A folder not yet listed takes nothing here, because its first listing builds the whole list; a
  // pointer already present is not added again.
  if (!childrenLoaded_) return;
  if (std::find(children_.begin(), children_.end(), child) == children_.end()) children_.push_back(child);
}

void DirNode::_removeChild(const Node* child) {
  // Only the first match is erased; _appendChild keeps the pointers unique, so there is at most
  // one.
  auto it = std::find_if(children_.begin(), children_.end(), [&](const NodePtr& node) { return node.get() == child; });
  if (it != children_.end()) children_.erase(it);
}

void DirNode::_takeOverChildren(DirNode& from) {
  // A moved-from vector is in an unspecified state, hence the clear that follows.
  children_ = std::move(from.children_);
  childrenLoaded_ = from.childrenLoaded_;
  from.children_.clear();
  from.childrenLoaded_ = false;
  NodePtr self = shared_from_this();
  for (const NodePtr& child : children_) child->setParent(self);
}

void DirNode::_releaseSubtree() {
  // Each list is moved out and emptied before recursing, so the parent/child cycles break from the
  // top down; file children are simply dropped with the list.
  std::vector<NodePtr> children = std::move(children_);
  children_.clear();
  childrenLoaded_ = false;
  for (const NodePtr& child : children) {
    if (auto folder = std::dynamic_pointer_cast<DirNode>(child)) folder->_releaseSubtree();
  }
}

}  // namespace kestro
