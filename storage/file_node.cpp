/*
 * A file entry holds a shared DataNode and keeps its extra field equal to that node's id. A
 * download goes straight to the data node. A delete removes the data parts only when the
 * data-reference search finds no other entry naming them, then always removes the entry's own
 * messages.
 */
#include "storage/file_node.h"

#include "storage/data_node.h"
#include "storage/data_references.h"
#include "storage/node_subject.h"

namespace kestro {

FileNode::FileNode(NodeManager* manager, BasicLogger* logSink, std::shared_ptr<Mailbox> session, NodePtr parent,
                   std::optional<std::string> nodeId, std::string_view name, std::uint64_t size,
                   std::shared_ptr<DataNode> dataNode)
    : Node(manager, logSink, std::move(session), std::move(parent), std::move(nodeId), NODE_TYPE_FILE, name, size) {
  setDataNode(std::move(dataNode));
}

NodePtr FileNode::clone() {
  return std::make_shared<FileNode>(manager_, logSink_, session_, getParent(), getNodeId(), getName(), getSize(),
                                    dataNode_);
}

bool FileNode::download(const std::filesystem::path& localPath, bool overwrite) {
  return dataNode_ ? dataNode_->download(localPath, overwrite) : false;
}

bool FileNode::unlink() {
  if (dataNode_) {
    // Another entry of the same data (left by two runs moving this file at once, or
    // this entry moved elsewhere since it was listed) still needs every part.
    std::size_t others = 0;
    for (const ParsedSubject& entry : entriesNamingData(*session_, dataNode_->getNodeId())) {
      // Example: this entry is id 5 in folder 2, and the search finds (5, 2) and (5, 3). Then
      // others is 1 and the parts stay.
      if (entry.nodeid != getNodeId() || entry.parentid != getParentId()) ++others;
    }
    if (others == 0) {
      // The data node's result is not checked; the entry is deleted whatever it returns.
      dataNode_->unlink();
    } else {
      log("      Kept the data of <" + getFullPathStr() + ">: " + std::to_string(others) +
              (others == 1 ? " other entry still uses it." : " other entries still use it."),
          LOG_FLAG_WARN);
    }
  }
  return Node::unlink();
}

void FileNode::setDataNode(std::shared_ptr<DataNode> dataNode) {
  dataNode_ = std::move(dataNode);
  // The extra field tracks the pointer, so clearing the data node also clears the field.
  setExtraInfo(dataNode_ ? std::optional<std::string>(dataNode_->getNodeId()) : std::nullopt);
}

}  // namespace kestro
