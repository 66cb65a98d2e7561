/*
 * Holds the shared body of the folder and file move commands. Both kinds are instantiated
 * explicitly at the end, matching the header's extern declarations. The constructor copies the
 * parameters into the result with an empty error text and no new node, so callbacks see one layout
 * whether or not the move happened.
 */
#include "commands/move_commands.h"

#include "commands/required_argument.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/node_manager.h"

namespace kestro {

template <class NodeT, class Ref>
MoveNodeCmd<NodeT, Ref>::MoveNodeCmd(MoveParams<NodeT, Ref> params, typename Base::Callbacks callbacks,
                                     const char* nameTakenText, const char* commandName)
    : Base(params,
           MoveResult<NodeT, Ref>{params.node, params.newName, params.reference, params.currentParentItem,
                                  params.newParentItem, "", nullptr},
           std::move(callbacks)),
      nameTakenText_(nameTakenText),
      commandName_(commandName) {}

template <class NodeT, class Ref>
bool MoveNodeCmd<NodeT, Ref>::_ExecuteImp() {
  const auto& params = this->params_;
  auto& result = this->result_;
  NodeManager& manager = requireArgument(params.manager, "node manager");
  DirNode& newParent = requireArgument(params.newParent, "new parent");
  requireArgument(params.node, "node");
  // Checked before moveNode so that a taken name fails with the command's own text rather than a
  // storage error.
  if (!newParent.findChildrenByName(params.newName).empty()) {
    result.errorText = nameTakenText_;
    return false;
  }
  // dynamic_pointer_cast gives nothing when moveNode returns null or a node of another kind;
  // either case is a failure.
  result.newNode = std::dynamic_pointer_cast<NodeT>(
      manager.moveNode(params.node, params.oldParent, params.newParent, params.newName));
  return result.newNode != nullptr;
}

template class MoveNodeCmd<DirNode, TreeItemRef>;
template class MoveNodeCmd<FileNode, ListIndex>;

}  // namespace kestro
