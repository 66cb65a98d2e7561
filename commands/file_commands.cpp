#include "commands/file_commands.h"

#include "commands/required_argument.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"

namespace kestro {

DeleteNodeCmd::DeleteNodeCmd(DeleteNodeParams params, Callbacks callbacks)
    : TypedCmd(params, params, std::move(callbacks)) {}

bool DeleteNodeCmd::_ExecuteImp() { return requireArgument(params_.node, "node").unlink(); }

UploadFileCmd::UploadFileCmd(UploadFileParams params, Callbacks callbacks)
    : TypedCmd(params, params, std::move(callbacks)) {}

bool UploadFileCmd::_ExecuteImp() {
  return requireArgument(params_.folder, "folder").uploadSubFile(params_.localPath, params_.remoteName) != nullptr;
}

DownloadFileCmd::DownloadFileCmd(DownloadFileParams params, Callbacks callbacks)
    : TypedCmd(params, false, std::move(callbacks)) {}

bool DownloadFileCmd::_ExecuteImp() {
  result_ = requireArgument(params_.file, "file entry").download(params_.localPath, params_.overwrite);
  return result_;
}

}  // namespace kestro
