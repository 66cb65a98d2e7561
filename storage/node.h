#pragma once
// Node: one entry of the stored tree (folder, file entry or data node), mirrored in
// memory. Each node is one or more self-addressed messages whose subject is built here
// (node_subject.h); the kinds are DirNode, FileNode and DataNode.
//
// Ownership: nodes are held by std::shared_ptr and shared by a folder's child list, a
// file entry's data link and whoever else refers to them (window rows, queued
// commands). A node holds its parent strongly; NodeManager breaks the parent/child
// cycles of its tree when it logs out. A node keeps its mailbox session alive, so nodes
// of an old tree keep working against the old session.
//
// Failures: mailbox failures surface as GmailException (after NUMBER_RETRIES attempts) and are
// not caught here; a stored text that breaks the format surfaces as StoredFormatError.
// Operations that find a name conflict or a missing folder give nothing (nullptr,
// false, an empty list) and send nothing.
//
// No locks: the tree is changed by one thread at a time (the command worker); a read of
// a folder that is not loaded lists it on the reading thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/basic_logger.h"
#include "webmail/mailbox.h"

namespace kestro {

class NodeManager;
class Node;
class DirNode;
class FileNode;
using NodePtr = std::shared_ptr<Node>;

class Node : public std::enable_shared_from_this<Node> {
 public:
  // `nodeId` nothing: a new id (generateNodeID). The name is set through setName, so a
  // node without parent is named "ROOT". The date is "Today %H:%M:%S".
  Node(NodeManager* manager, BasicLogger* logSink, std::shared_ptr<Mailbox> session, NodePtr parent,
       std::optional<std::string> nodeId, char type, std::string_view name, std::uint64_t size = 0);
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // A copy with the same manager, log sink, session, parent, id and name (folders and
  // file entries; nullptr for other kinds). See DirNode::clone for a folder's children.
  virtual NodePtr clone();
  virtual bool isChildrenLoaded() const;
  // Children in list order (empty for kinds without children).
  virtual std::vector<NodePtr> getChildren();
  virtual std::vector<std::shared_ptr<DirNode>> getSubDirs();
  virtual std::vector<std::shared_ptr<FileNode>> getSubFiles();
  // Every child named exactly `name`, in list order; empty when there is none.
  virtual std::vector<NodePtr> findChildrenByName(std::string_view name);
  virtual std::shared_ptr<DirNode> makeSubDir(std::string_view nameOrPath);
  virtual bool download(const std::filesystem::path& localPath, bool overwrite);
  virtual std::shared_ptr<FileNode> uploadSubFile(const std::filesystem::path& localPath,
                                                  std::optional<std::string> remoteName = std::nullopt);
  // Sends the node's message (full subject, body = full path) and joins the parent's
  // child list. True, or throws GmailException.
  virtual bool create();
  // Trashes the node's messages (id-only prefix) and leaves the parent's child list.
  // True, or throws GmailException; a folder gives false when a child was not deleted.
  virtual bool unlink();

  const std::string& getNodeId() const { return nodeId_; }
  void setNodeId(std::string nodeId) { nodeId_ = std::move(nodeId); }
  NodePtr getParent() const { return parent_; }
  void setParent(NodePtr parent) { parent_ = std::move(parent); }
  const std::string& getName() const { return name_; }
  // Without a parent (at this moment) name and encoded name become "ROOT".
  void setName(std::string_view name);
  const std::string& getNameB64() const { return nameB64_; }
  std::uint64_t getSize() const { return size_; }
  void setSize(std::uint64_t size) { size_ = size; }
  const std::string& getDate() const { return date_; }
  void setDate(std::string date) { date_ = std::move(date); }
  char getType() const { return type_; }
  const std::optional<std::string>& getExtraInfo() const { return extraInfo_; }
  void setExtraInfo(std::optional<std::string> extraInfo) { extraInfo_ = std::move(extraInfo); }
  bool IsDir() const;
  bool IsFile() const;

  // "ROOT" for a node without parent, else parent's full path + "/" + name.
  std::string getFullPathStr() const;
  // The full subject; `extraInfo` replaces the node's own extra info (data parts pass their index).
  std::string getSubjectB64(std::optional<std::string> extraInfo = std::nullopt) const;
  std::string getSubjectIDOnly() const;
  std::string getSearchChildrenSubject() const;
  // The parent's id, or "-1" without a parent.
  std::string getParentId() const;

  // Hands the line to the log sink, when there is one.
  void log(const std::string& text, std::optional<LogFlag> flag = std::nullopt) const;

  // Appends this node to its parent's child list, unless it is already there or the
  // parent's list is not loaded (its next listing finds the node).
  void BuildRelationWithParent();
  // Removes this node from its parent's child list, if it is there.
  void DropRelationWithParent();

  // Path lookup from this node: "\" read as "/", split at every "/" (empty components
  // count), the first child of each name in turn; nothing when a step finds nothing or
  // meets a file entry before the last component, and for the empty path.
  NodePtr findChildNodeByPath(std::string_view path);

  NodeManager* getNodeManager() const { return manager_; }
  BasicLogger* getLogSink() const { return logSink_; }
  const std::shared_ptr<Mailbox>& getSession() const { return session_; }

 protected:
  NodeManager* manager_;
  BasicLogger* logSink_;
  std::shared_ptr<Mailbox> session_;

 private:
  NodePtr parent_;
  std::string nodeId_;
  char type_;
  std::string name_;
  std::string nameB64_;
  std::uint64_t size_;
  std::string date_;
  std::optional<std::string> extraInfo_;
};

// Splits `path` into the folder in which its last component is to live (looked up
// below `base`) and that component. The folder is nothing when the lookup finds
// nothing. Without a "/" the folder is `base` itself.
std::pair<NodePtr, std::string> _get_direct_base(Node& base, std::string_view path);

}  // namespace kestro
