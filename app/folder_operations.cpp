// Folder operations of KestroMainFrame: new, delete, rename (an in-place edit of the
// tree label) and download of the folder selected in the tree. Each checks its input
// here on the GUI thread, asks where it must, queues one command and reports start,
// success and failure as status texts.

#include <wx/treectrl.h>

#include "app/kestro_main_frame.h"
#include "app/tree_item_ref.h"
#include "app/window_text.h"
#include "commands/folder_commands.h"
#include "commands/move_commands.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/prompts.h"
#include "dialogs/window_ids.h"
#include "foundation/translation.h"
#include "ostrel/file_helpers.h"
#include "storage/dir_node.h"

namespace kestro {

// These bind by window id; the label-edit events are taken only from the folder tree.
void KestroMainFrame::_bindFolderOperations() {
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuNewFolder, this, ID_MENU_NEWFOLDER);
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuDeleteFolder, this, ID_MENU_DELETEFOLDER);
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuRenameFolder, this, ID_MENU_RENAMEFOLDER);
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuDownloadFolder, this, ID_MENU_DOWNLOADFOLDER);
  Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &KestroMainFrame::OnFolderTreeBeginLabelEdit, this, ID_TREECTRL_DIRTREE);
  Bind(wxEVT_TREE_END_LABEL_EDIT, &KestroMainFrame::OnFolderTreeEndLabelEdit, this, ID_TREECTRL_DIRTREE);
}

// ---- new folder ----

void KestroMainFrame::OnMenuNewFolder(wxCommandEvent&) {
  const wxTreeItemId selected = dir_tree->GetSelection();
  if (!selected.IsOk()) {
    showMSG_Info_SELECT_A_PARENT_FOLDER();
    return;
  }
  const std::optional<std::string> name = showDLG_Input_NEW_FOLDER(this);
  // An empty optional means the dialog was cancelled. An invalid name is refused before any node
  // is looked up.
  if (!name) return;
  if (!is_valid_pathname(*name)) {
    showMSG_Error_INVALID_NAME();
    return;
  }
  _createNewFolder(selected, *name);
}

void KestroMainFrame::_createNewFolder(const wxTreeItemId& parentItem, const std::string& name) {
  const std::shared_ptr<DirNode> parent = _dirNodeOf(parentItem);
  if (!parent) return;
  // The selected folder has been listed, so this looks at cached children only.
  if (!parent->findChildrenByName(name).empty()) {
    showMSG_Warn_FOLDER_EXISTS(name);
    return;
  }
  // The command carries the parent's tree item so the success callback can add the new folder
  // under it. The status line is written right after queueing.
  queueCommand(_makeSubDirCommand(MakeSubDirParams{parent, TreeItemRef(parentItem), name}));
  _SetStatusText(fillTemplate("Creating folder <%s> ...", name));
  _switchToRunningCmd();
}

// Shared by new-folder and folder uploads. Only success and failure are wired, so the command logs
// no start line of its own.
std::shared_ptr<MakeSubDirCmd> KestroMainFrame::_makeSubDirCommand(MakeSubDirParams params) {
  MakeSubDirCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onSuccess =
      onGui<MakeSubDirResult>([this](const MakeSubDirResult& result) { _createNewFolderSuccess(result); });
  callbacks.onFailure =
      onGui<MakeSubDirResult>([this](const MakeSubDirResult& result) { _createNewFolderFail(result); });
  return std::make_shared<MakeSubDirCmd>(std::move(params), callbacks);
}

void KestroMainFrame::_createNewFolderSuccess(const MakeSubDirResult& result) {
  const wxTreeItemId parentItem = treeItemOf(result.item);
  if (parentItem.IsOk() && result.newFolder) {
    // A new folder is empty: it counts as listed and needs no placeholder.
    _addDirNode(parentItem, result.newFolder, false);
    // Expanding shows the new child even if the parent was collapsed.
    dir_tree->Expand(parentItem);
  }
  _SetStatusText(tr("Created folder Successfully."));
}

void KestroMainFrame::_createNewFolderFail(const MakeSubDirResult&) {
  _SetStatusText(tr("Failed to create folder."), LOG_FLAG_ERROR);
}

// ---- delete folder ----

void KestroMainFrame::OnMenuDeleteFolder(wxCommandEvent&) {
  const wxTreeItemId selected = dir_tree->GetSelection();
  // The root check comes first, so a selected root gets its own warning instead of being queued
  // for deletion.
  if (selected.IsOk() && selected == trRoot) {
    showMSG_Warn_ROOT_CANNOT_BE_DELETE();
    return;
  }
  if (!selected.IsOk()) {
    showMSG_Info_SELECT_A_FOLDER();
    return;
  }
  _deleteFolder(selected);
}

void KestroMainFrame::_deleteFolder(const wxTreeItemId& item) {
  const std::shared_ptr<DirNode> node = _dirNodeOf(item);
  if (!node) return;
  // Nothing is queued unless the user answers yes to a confirmation naming the folder.
  if (showMSG_Confirm_DELETE_A_FOLDER(node->getName()) != ANSWER_YES) return;
  DeleteFolderCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onSuccess =
      onGui<DeleteFolderResult>([this](const DeleteFolderResult& result) { _deleteFolderSuccess(result); });
  callbacks.onFailure =
      onGui<DeleteFolderResult>([this](const DeleteFolderResult& result) { _deleteFolderFail(result); });
  // The start text and the running state are set here right after queueing, since this command has
  // no onStart callback.
  queueCommand(std::make_shared<DeleteFolderCmd>(DeleteFolderParams{node, TreeItemRef(item), true}, callbacks));
  _SetStatusText(fillTemplate("Deleting folder <%s> ...", node->getName()));
  _switchToRunningCmd();
}

void KestroMainFrame::_deleteFolderSuccess(const DeleteFolderResult& result) {
  const wxTreeItemId item = treeItemOf(result.item);
  // Deleting the item can move the selection; the branch below then shows the root either way.
  if (item.IsOk()) dir_tree->Delete(item);
  if (dir_tree->GetSelection() == trRoot) {
    _showFolder(trRoot);  // selecting the selected item sends no event
  } else {
    // Selecting a different item sends the selection event, which takes over showing the root.
    dir_tree->SelectItem(trRoot);
  }
  _SetStatusText(tr("Deleted folder Successfully."));
}

void KestroMainFrame::_deleteFolderFail(const DeleteFolderResult&) {
  _SetStatusText(tr("Failed to delete folder."), LOG_FLAG_ERROR);
}

// ---- rename folder ----

void KestroMainFrame::OnMenuRenameFolder(wxCommandEvent&) {
  const wxTreeItemId selected = dir_tree->GetSelection();
  if (!selected.IsOk()) {
    showMSG_Info_SELECT_A_FOLDER();
    return;
  }
  // Starts the in-place edit; the begin and end label-edit handlers below decide whether it goes
  // ahead and what it does.
  dir_tree->EditLabel(selected);
}

void KestroMainFrame::OnFolderTreeBeginLabelEdit(wxTreeEvent& event) {
  // The root's label never changes, and a placeholder stands for no folder at all.
  if (event.GetItem() == trRoot || !_dirNodeOf(event.GetItem())) event.Veto();
}

void KestroMainFrame::OnFolderTreeEndLabelEdit(wxTreeEvent& event) {
  if (event.IsEditCancelled()) return;
  const wxTreeItemId item = event.GetItem();
  // The item's text is still the old label here; the edited text comes from the event.
  const std::string oldName = fromWx(dir_tree->GetItemText(item));
  const std::string newName = fromWx(event.GetLabel());
  const wxTreeItemId parentItem = dir_tree->GetItemParent(item);
  if (!is_valid_pathname(newName)) {
    showMSG_Error_INVALID_NAME();
    // A veto puts the old label back.
    event.Veto();
    return;
  }
  // An empty or unchanged name ends the edit with no command.
  if (newName.empty() || newName == oldName) return;
  // A rename is a move within the same parent, so both parent items are the same. A refusal vetoes
  // the edit and keeps the old label.
  if (!_moveFolder(item, newName, parentItem, parentItem)) event.Veto();
}

bool KestroMainFrame::_moveFolder(const wxTreeItemId& item, const std::string& newName,
                                  const wxTreeItemId& currentParentItem, const wxTreeItemId& newParentItem) {
  const std::shared_ptr<DirNode> node = _dirNodeOf(item);
  const std::shared_ptr<DirNode> currentParent = _dirNodeOf(currentParentItem);
  const std::shared_ptr<DirNode> newParent = _dirNodeOf(newParentItem);
  // A missing current parent is passed on as null; only the folder itself and the destination must
  // resolve.
  if (!node || !newParent) return false;
  MoveFolderCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onStart = onGui<MoveFolderParams>([this](const MoveFolderParams& params) { _moveFolderStart(params); });
  callbacks.onSuccess =
      onGui<MoveFolderResult>([this](const MoveFolderResult& result) { _moveFolderSuccess(result); });
  callbacks.onFailure = onGui<MoveFolderResult>([this](const MoveFolderResult& result) { _moveFolderFail(result); });
  // The label already shows the new name at this point; success keeps it and failure sets it back
  // from the node.
  queueCommand(std::make_shared<MoveFolderCmd>(
      MoveFolderParams{node_manager.get(), node, newName, currentParent, newParent, TreeItemRef(item),
                       TreeItemRef(currentParentItem), TreeItemRef(newParentItem)},
      callbacks));
  // True means queued, not done; the outcome arrives through the callbacks.
  return true;
}

void KestroMainFrame::_moveFolderStart(const MoveFolderParams& params) {
  _SetStatusText(fillTemplate("Moveing folder <%s> to <%s> ...", params.node->getName(), params.newName));
  // The running state is entered when the command starts, not when it is queued.
  _switchToRunningCmd();
}

void KestroMainFrame::_moveFolderSuccess(const MoveFolderResult& result) {
  const wxTreeItemId item = treeItemOf(result.reference);
  if (item.IsOk()) {
    dir_tree->SetItemText(item, toWx(result.newName));
    // The item now stands for the node the move returned, which replaces the old one in the tree's
    // node mapping.
    _setDirNodeOf(item, result.newNode);
  }
  _SetStatusText(tr("Moved folder Successfully."));
}

void KestroMainFrame::_moveFolderFail(const MoveFolderResult& result) {
  _SetStatusText(fillTemplate("Failed to move folder. %s ", result.errorText), LOG_FLAG_ERROR);
  const wxTreeItemId item = treeItemOf(result.reference);
  // The edit was not vetoed, so the tree shows the new name; this sets it back to the node's
  // current name.
  if (item.IsOk() && result.node) dir_tree->SetItemText(item, toWx(result.node->getName()));
}

// ---- download folder ----

void KestroMainFrame::OnMenuDownloadFolder(wxCommandEvent&) {
  const wxTreeItemId selected = dir_tree->GetSelection();
  // A null node covers both no selection and an item with no folder behind it.
  const std::shared_ptr<DirNode> node = _dirNodeOf(selected);
  if (!node) {
    showMSG_Info_SELECT_A_FOLDER();
    return;
  }
  const std::optional<std::string> target = showDLG_ChooseDir_DOWNLOAD(this);
  if (!target) return;
  const std::filesystem::path joined = std::filesystem::path(*target) / node->getName();
  // The existence check is on target/name, but the command is given the parent target; an existing
  // local entry of that name stops the download.
  if (is_file_exists(joined)) {
    showMSG_Warn_FOLDER_EXISTS(joined.string());
    return;
  }
  _downloadWholeFolder(node, *target);
}

void KestroMainFrame::_downloadWholeFolder(const std::shared_ptr<DirNode>& node, const std::filesystem::path& target) {
  DownloadFolderCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onStart = onGui<DownloadFolderParams>(
      [this](const DownloadFolderParams& params) { _downloadWholeFolderStart(params); });
  callbacks.onSuccess = onGui<DownloadFolderResult>(
      [this](const DownloadFolderResult& result) { _downloadWholeFolderSuccess(result); });
  callbacks.onFailure = onGui<DownloadFolderResult>(
      [this](const DownloadFolderResult& result) { _downloadWholeFolderFail(result); });
  // No running state or status is set here; the start callback does both.
  queueCommand(std::make_shared<DownloadFolderCmd>(DownloadFolderParams{node, target}, callbacks));
}

void KestroMainFrame::_downloadWholeFolderStart(const DownloadFolderParams& params) {
  // Controls are disabled when the command starts, before the running state is entered.
  EnableControls(false);
  _SetStatusText(fillTemplate("Downloading all files in <%s> to <%s> ...", params.folder->getName(),
                         params.localFolder.string()));
  _switchToRunningCmd();
}

void KestroMainFrame::_downloadWholeFolderSuccess(const DownloadFolderResult& result) {
  // A result without a folder logs an empty name.
  _SetStatusText(fillTemplate("Folder <%s> downloaded successfully.", result.folder ? result.folder->getName() : ""));
}

void KestroMainFrame::_downloadWholeFolderFail(const DownloadFolderResult& result) {
  _SetStatusText(fillTemplate("Failed to download folder <%s>.", result.folder ? result.folder->getName() : ""),
                 LOG_FLAG_ERROR);
}

}  // namespace kestro
