// What a dropped command callback lets go of. A command that ran on after a logout
// (or a close) may have added children to a folder the logout had already released;
// parent and child then hold each other. The callback is the last moment the window
// sees that folder, and the worker is still held there, so it releases the subtree.

#include "app/kestro_main_frame.h"
#include "commands/file_commands.h"
#include "commands/folder_commands.h"
#include "storage/dir_node.h"

namespace kestro {

void releaseDroppedNodes(const LoadSubNodesParams& params) {
  if (params.folder) params.folder->_releaseSubtree();
}

void releaseDroppedNodes(const UploadFileParams& params) {
  if (params.folder) params.folder->_releaseSubtree();
}

}  // namespace kestro
