#pragma once
// Moving or renaming a folder or a file entry. The command first checks whether the new
// parent already holds a child of the new name (listing it if needed); if so it fails
// with its error text and sends nothing. Otherwise it calls moveNode of the manager and
// succeeds when that gave the replacing node. When the storage layer fails the error
// text is empty and the new node is nothing.

#include <memory>
#include <string>

#include "commands/command_references.h"
#include "commands/params_cmd.h"

namespace kestro {

class Node;
class DirNode;
class FileNode;
class NodeManager;

inline constexpr const char* FOLDER_EXISTS_TEXT = "A folder with the same name exists.";
inline constexpr const char* FILE_EXISTS_TEXT = "A file with the same name exists.";

// `Ref` is the window's reference to the moved node: a tree item for a folder, a list
// row for a file entry.
template <class NodeT, class Ref>
struct MoveParams {
  NodeManager* manager = nullptr;  // not owned
  std::shared_ptr<NodeT> node;
  std::string newName;
  std::shared_ptr<Node> oldParent;
  std::shared_ptr<DirNode> newParent;
  Ref reference{};
  TreeItemRef currentParentItem;
  TreeItemRef newParentItem;
};

template <class NodeT, class Ref>
struct MoveResult {
  std::shared_ptr<NodeT> node;
  std::string newName;
  Ref reference{};
  TreeItemRef currentParentItem;
  TreeItemRef newParentItem;
  std::string errorText;             // empty unless the name was taken
  std::shared_ptr<NodeT> newNode;    // the node that replaces `node`, or nothing
};

template <class NodeT, class Ref>
class MoveNodeCmd : public TypedCmd<MoveParams<NodeT, Ref>, MoveResult<NodeT, Ref>> {
  using Base = TypedCmd<MoveParams<NodeT, Ref>, MoveResult<NodeT, Ref>>;

 public:
  MoveNodeCmd(MoveParams<NodeT, Ref> params, typename Base::Callbacks callbacks, const char* nameTakenText,
              const char* commandName);
  std::string name() const override { return commandName_; }

 protected:
  bool _ExecuteImp() override;

 private:
  const char* nameTakenText_;
  const char* commandName_;
};

using MoveFolderParams = MoveParams<DirNode, TreeItemRef>;
using MoveFolderResult = MoveResult<DirNode, TreeItemRef>;
using MoveFileParams = MoveParams<FileNode, ListIndex>;
using MoveFileResult = MoveResult<FileNode, ListIndex>;

class MoveFolderCmd : public MoveNodeCmd<DirNode, TreeItemRef> {
 public:
  MoveFolderCmd(MoveFolderParams params, Callbacks callbacks)
      : MoveNodeCmd(std::move(params), std::move(callbacks), FOLDER_EXISTS_TEXT, "MoveFolderCmd") {}
};

class MoveFileCmd : public MoveNodeCmd<FileNode, ListIndex> {
 public:
  MoveFileCmd(MoveFileParams params, Callbacks callbacks)
      : MoveNodeCmd(std::move(params), std::move(callbacks), FILE_EXISTS_TEXT, "MoveFileCmd") {}
};

extern template class MoveNodeCmd<DirNode, TreeItemRef>;
extern template class MoveNodeCmd<FileNode, ListIndex>;

}  // namespace kestro
