/*
 * Holds the behaviour shared by every node kind. The base versions of the child and transfer
 * methods give nothing; the rest build paths, subjects and parent links from the fields set at
 * construction. create and unlink go through NodeManager for the mailbox side and only then touch
 * the parent's child list, so a failed send or trash leaves the in-memory tree unchanged. Path
 * lookup walks the children one component at a time from this node.
 */
#include "storage/node.h"

#include "storage/dir_node.h"
#include "storage/node_date.h"
#include "storage/node_id.h"
#include "storage/node_manager.h"
#include "storage/node_names.h"
#include "storage/node_subject.h"
#include "storage/remote_path.h"

namespace kestro {

Node::Node(NodeManager* manager, BasicLogger* logSink, std::shared_ptr<Mailbox> session, NodePtr parent,
           std::optional<std::string> nodeId, char type, std::string_view name, std::uint64_t size)
    : manager_(manager),
      logSink_(logSink),
      session_(std::move(session)),
      parent_(std::move(parent)),
      nodeId_(nodeId ? std::move(*nodeId) : generateNodeID()),
      type_(type),
      size_(size),
      date_(newNodeDate()) {
  // Called after parent_ is set, so a node built without a parent is named ROOT whatever `name`
  // says.
  setName(name);
}

NodePtr Node::clone() { return nullptr; }
bool Node::isChildrenLoaded() const { return false; }
std::vector<NodePtr> Node::getChildren() { return {}; }
std::vector<std::shared_ptr<DirNode>> Node::getSubDirs() { return {}; }
std::vector<std::shared_ptr<FileNode>> Node::getSubFiles() { return {}; }
std::vector<NodePtr> Node::findChildrenByName(std::string_view) { return {}; }
std::shared_ptr<DirNode> Node::makeSubDir(std::string_view) { return nullptr; }
bool Node::download(const std::filesystem::path&, bool) { return false; }
std::shared_ptr<FileNode> Node::uploadSubFile(const std::filesystem::path&, std::optional<std::string>) {
  return nullptr;
}

bool Node::create() {
  manager_->createNodeInGmail(*this, "create node <" + getFullPathStr() + "> failed.");
  BuildRelationWithParent();
  return true;
}

bool Node::unlink() {
  manager_->deleteNodeInGmail(*this, "unlink node <" + getFullPathStr() + "> failed.");
  DropRelationWithParent();
  return true;
}

void Node::setName(std::string_view name) {
  if (!parent_) {
    name_ = ROOT_NAME;
    nameB64_ = ROOT_NAME;
  } else {
    name_ = name;
    nameB64_ = encode_name(name);
  }
}

bool Node::IsDir() const { return type_ == NODE_TYPE_DIR; }
bool Node::IsFile() const { return type_ == NODE_TYPE_FILE; }

std::string Node::getFullPathStr() const {
  // Built by recursion up the parents: a file a.txt in folder docs below the root gives
  // "ROOT/docs/a.txt".
  return parent_ ? parent_->getFullPathStr() + PATH_SEP + name_ : name_;
}

std::string Node::getParentId() const { return parent_ ? parent_->getNodeId() : std::string(NO_PARENT_ID); }

std::string Node::getSubjectB64(std::optional<std::string> extraInfo) const {
  // An explicit extra info wins even when it is empty. With neither, the subject gets an empty
  // extra field.
  const std::string extra = extraInfo ? *extraInfo : extraInfo_.value_or("");
  return buildSubject(getParentId(), nodeId_, type_, nameB64_, size_, extra);
}

std::string Node::getSubjectIDOnly() const { return buildSubjectIdOnly(getParentId(), nodeId_, type_); }

std::string Node::getSearchChildrenSubject() const { return buildSearchChildrenSubject(nodeId_); }

void Node::log(const std::string& text, std::optional<LogFlag> flag) const {
  if (logSink_) logSink_->writeTextLog(text, flag);
}

void Node::BuildRelationWithParent() {
  // Only a DirNode parent keeps a child list; for any other parent nothing happens.
  // shared_from_this needs this node to be owned by a shared_ptr.
  if (auto folder = std::dynamic_pointer_cast<DirNode>(parent_)) folder->_appendChild(shared_from_this());
}

void Node::DropRelationWithParent() {
  if (auto folder = std::dynamic_pointer_cast<DirNode>(parent_)) folder->_removeChild(this);
}

NodePtr Node::findChildNodeByPath(std::string_view path) {
  if (path.empty()) return nullptr;
  const std::string text = normalizePathSeparators(path);
  NodePtr current = shared_from_this();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(PATH_SEP, start);
    const bool last = end == std::string::npos;
    const std::string component = text.substr(start, last ? std::string::npos : end - start);
    std::vector<NodePtr> found = current->findChildrenByName(component);
    if (found.empty()) return nullptr;
    // With duplicate names, the first in list order is taken. For "docs/a.txt", docs is found,
    // then a.txt below it, and the loop returns at the last component.
    current = found.front();
    if (last) return current;
    if (current->IsFile()) return nullptr;
    start = end + 1;
  }
}

std::pair<NodePtr, std::string> _get_direct_base(Node& base, std::string_view path) {
  const std::string text = normalizePathSeparators(path);
  const std::size_t last = text.rfind(PATH_SEP);
  if (last == std::string::npos) return {base.shared_from_this(), text};
  // "docs/new.txt" gives the lookup of "docs" and "new.txt". "/new.txt" gives an empty folder
  // part, which findChildNodeByPath answers with nothing.
  return {base.findChildNodeByPath(text.substr(0, last)), text.substr(last + 1)};
}

}  // namespace kestro
