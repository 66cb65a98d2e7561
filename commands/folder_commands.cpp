/*
 * Each command takes its folder through requireArgument, calls one DirNode operation and stores
 * what that gave in result_. The constructor fixes the result layout in advance, so a failure
 * reports the same fields. The returned bool is the outcome that Execute turns into the success or
 * failure callback.
 */
#include "commands/folder_commands.h"

#include "commands/required_argument.h"
#include "storage/dir_node.h"
#include "storage/remote_path.h"

namespace kestro {

LoadSubNodesCmd::LoadSubNodesCmd(LoadSubNodesParams params, Callbacks callbacks)
    : TypedCmd(params, params, std::move(callbacks)) {}

bool LoadSubNodesCmd::_ExecuteImp() {
  DirNode& folder = requireArgument(params_.folder, "folder");
  // Skips the listing when the children are already loaded, so running it twice costs one fetch;
  // the command succeeds either way.
  if (!folder.isChildrenLoaded()) folder.loadChildren();
  return true;
}

MakeSubDirCmd::MakeSubDirCmd(MakeSubDirParams params, Callbacks callbacks)
    : TypedCmd(params, MakeSubDirResult{nullptr, params.item, params.nameOrPath}, std::move(callbacks)) {}

bool MakeSubDirCmd::_ExecuteImp() {
  result_.newFolder = requireArgument(params_.folder, "folder").makeSubDir(params_.nameOrPath);
  return result_.newFolder != nullptr;
}

DownloadFolderCmd::DownloadFolderCmd(DownloadFolderParams params, Callbacks callbacks)
    : TypedCmd(params, DownloadFolderResult{params.folder, params.localFolder, false}, std::move(callbacks)) {}

bool DownloadFolderCmd::_ExecuteImp() {
  DirNode& folder = requireArgument(params_.folder, "folder");
  // Checked before anything is written locally. A name such as ".." joined to localFolder would
  // otherwise point outside it.
  if (!isSafeLocalName(folder.getName())) {
    folder.log("Folder name <" + folder.getName() + "> cannot be used as a local folder name.", LOG_FLAG_ERROR);
    return false;
  }
  result_.outcome = folder.download(params_.localFolder / folder.getName(), false);
  return result_.outcome;
}

DeleteFolderCmd::DeleteFolderCmd(DeleteFolderParams params, Callbacks callbacks)
    : TypedCmd(params, DeleteFolderResult{params.folder, params.item, false}, std::move(callbacks)) {}

bool DeleteFolderCmd::_ExecuteImp() {
  DirNode& folder = requireArgument(params_.folder, "folder");
  // With deleteContents off, a folder that still has children fails here with outcome false, and
  // unlink is never called.
  if (!params_.deleteContents && !folder.getChildren().empty()) return false;
  result_.outcome = folder.unlink();
  return result_.outcome;
}

}  // namespace kestro
