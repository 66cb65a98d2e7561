#pragma once
// FileNode: a file entry (type "f"). Its extra info is the id of the DataNode that holds
// the file's content; the entry is sent only after its data was stored.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/data_node.h"
#include "storage/node.h"

namespace kestro {


class FileNode : public Node {
 public:
  FileNode(NodeManager* manager, BasicLogger* logSink, std::shared_ptr<Mailbox> session, NodePtr parent,
           std::optional<std::string> nodeId, std::string_view name, std::uint64_t size,
           std::shared_ptr<DataNode> dataNode = nullptr);

  // Same size and the same (shared) data node.
  NodePtr clone() override;
  // The data node's download; false without a data node.
  bool download(const std::filesystem::path& localPath, bool overwrite) override;
  // Deletes the data parts first (a failure that throws leaves the entry alone), then
  // the entry's own messages. The parts stay, with a warning in the log, while another
  // entry (another id, or this id under another folder) still names the data node.
  bool unlink() override;

  const std::shared_ptr<DataNode>& getDataNode() const { return dataNode_; }
  // Also sets the extra info to the data node's id (nothing when cleared).
  void setDataNode(std::shared_ptr<DataNode> dataNode);

 private:
  std::shared_ptr<DataNode> dataNode_;
};

}  // namespace kestro
