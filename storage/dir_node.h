#pragma once
// DirNode: a folder (type "d", extra info "0"). Its child list is either not loaded or
// an ordered list: the order of the listing search, then nodes added since in the order
// they were added. A folder from a listing, and the root, start not loaded; a folder
// made by makeSubDir starts loaded and empty. A loaded folder is never listed again by
// itself; refreshChildren lists it again when asked (an upload does, under its lock).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/node.h"

namespace kestro {

struct ParsedSubject;

class DirNode : public Node {
 public:
  DirNode(NodeManager* manager, BasicLogger* logSink, std::shared_ptr<Mailbox> session, NodePtr parent,
          std::optional<std::string> nodeId, std::string_view name, bool childrenLoaded = false);

  // The copy takes over this folder's child list (listing it first when not loaded):
  // every child's parent becomes the copy, and this folder is left not loaded.
  NodePtr clone() override;
  bool isChildrenLoaded() const override { return childrenLoaded_; }
  std::vector<NodePtr> getChildren() override;
  std::vector<std::shared_ptr<DirNode>> getSubDirs() override;
  std::vector<std::shared_ptr<FileNode>> getSubFiles() override;
  std::vector<NodePtr> findChildrenByName(std::string_view name) override;

  // The new folder; nothing when the path already names a node, when its containing
  // folder does not exist (or is not a folder) or when its last name is empty.
  std::shared_ptr<DirNode> makeSubDir(std::string_view nameOrPath) override;

  // Uploads the local file's data (DataNode), then sends the entry. The new entry, or
  // nothing (name conflict, missing folder, empty name, or the data upload gave false).
  // `remoteName` nothing: the local file's last path component. An upload of the same
  // local file to the same folder and name that broke off earlier is resumed (see
  // DataNode::create); the journal forgets it once the entry is stored.
  std::shared_ptr<FileNode> uploadSubFile(const std::filesystem::path& localPath,
                                          std::optional<std::string> remoteName = std::nullopt) override;

  // Downloads the folder into a new local folder at `localPath` (the flag is not used):
  // false when anything exists there or the folder cannot be made; otherwise every child
  // is downloaded into it (folders recursively, existing local files left alone) and the
  // result is true. A child whose name could leave the folder (empty, ".", "..", or
  // holding "/", "\" or NUL) is skipped with an error line in the log.
  bool download(const std::filesystem::path& localPath, bool overwrite) override;

  // Deletes every child in list order, stopping with false at the first child that does
  // not succeed; then deletes the folder's own messages.
  bool unlink() override;

  // Lists the folder by its children-search prefix, one child per node id (the first
  // thread of the search, the newest; spare copies left by retried sends are passed
  // over; the file system doctor removes them). On any failure (GmailException,
  // StoredFormatError) the folder keeps its previous state.
  void loadChildren();

  // Lists the folder again, to see what other runs stored since it was listed. Nodes
  // this tree already holds stay the same objects (their child lists, the window's
  // references to them) when the listing names them unchanged (same id, type and
  // name); nodes the listing does not name stay too, after the listed ones: a relisting
  // only adds. A folder not loaded yet is simply listed. Failures as loadChildren.
  void refreshChildren();

  // Whether a listing again would show no entry that the runs sharing the resume journal
  // stored, now that they have stored `count` (storage/upload_target_lock.h): every
  // entry stored since this folder's listing began was this tree's own.
  bool isCurrentAtEntryCount(std::uint64_t count) const;

  // Child list upkeep for Node (relations) and NodeManager (moves, logout).
  void _appendChild(const NodePtr& child);
  void _removeChild(const Node* child);
  // Moves `from`'s child list into this folder, re-parenting each child; `from` is left not loaded.
  void _takeOverChildren(DirNode& from);
  // Drops the child lists of this subtree, breaking parent/child reference cycles.
  void _releaseSubtree();

 private:
  NodePtr _nodeFromSubject(const ParsedSubject& parsed);

  // The journal-sharing runs' entry count when the current listing began; nothing
  // without a journal, or for a folder made here.
  std::optional<std::uint64_t> entryCountOfListing() const;

  bool childrenLoaded_;
  std::vector<NodePtr> children_;
  std::optional<std::uint64_t> listedAtEntryCount_;
};

}  // namespace kestro
