// The folder view of KestroMainFrame: the lazily filled folder tree, the file list of
// the selected folder, and the enumeration command with its callbacks.

#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/treectrl.h>
#include <wx/wupdlock.h>

#include "app/file_list_ctrl.h"
#include "app/kestro_main_frame.h"
#include "app/move_drop_target.h"
#include "app/tree_item_ref.h"
#include "app/window_text.h"
#include "cli/size_text.h"
#include "commands/folder_commands.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/prompts.h"
#include "foundation/translation.h"
#include "ostrel/diagnostic_log.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"

namespace kestro {

namespace {


constexpr int SIZE_COLUMN_WIDTH = 70;
constexpr int DATE_COLUMN_WIDTH = 128;

// A folder item's data: the folder node it shows. Placeholders carry none.
class DirItemData : public wxTreeItemData {
 public:
  explicit DirItemData(std::shared_ptr<DirNode> node) : node(std::move(node)) {}
  std::shared_ptr<DirNode> node;
};

}  // namespace

wxListCtrl* KestroMainFrame::fileList() const { return file_list; }

void KestroMainFrame::_initDirTreeCtrl() { dir_tree->SetDropTarget(new MoveNodeFolderTreeDropTarget(*this)); }

void KestroMainFrame::_initFileListCtrl() {
  file_list->InsertColumn(0, toWx(tr("File name")));
  file_list->InsertColumn(1, toWx(tr("Size")));
  file_list->InsertColumn(2, toWx(tr("Modify date")));
  _installUploadDropTarget();
  _resizeFileListCtrl();
}

void KestroMainFrame::_resizeFileListCtrl() {
  const int first = std::max(0, file_list->GetClientSize().GetWidth() - SIZE_COLUMN_WIDTH - DATE_COLUMN_WIDTH);
  file_list->SetColumnWidth(0, first);
  file_list->SetColumnWidth(1, SIZE_COLUMN_WIDTH);
  file_list->SetColumnWidth(2, DATE_COLUMN_WIDTH);
}

void KestroMainFrame::OnFileListCtrlSize(wxSizeEvent& event) {
  _resizeFileListCtrl();
  event.Skip();
}

std::shared_ptr<DirNode> KestroMainFrame::_dirNodeOf(const wxTreeItemId& item) const {
  if (!item.IsOk()) return nullptr;
  auto* data = dynamic_cast<DirItemData*>(dir_tree->GetItemData(item));
  return data ? data->node : nullptr;
}

void KestroMainFrame::_setDirNodeOf(const wxTreeItemId& item, std::shared_ptr<DirNode> node) {
  // In place: the toolkit's SetItemData does not delete the data it replaces.
  if (auto* data = dynamic_cast<DirItemData*>(dir_tree->GetItemData(item))) data->node = std::move(node);
}

void KestroMainFrame::_loadDirTree() {
  trRoot = dir_tree->AddRoot("ROOT", imgfldridx, imgfldropenidx, new DirItemData(_root_node));
  _clearFileList();
  _markFileListLoading();
  _loadChildrenDirs(trRoot);
}

wxTreeItemId KestroMainFrame::_addDirNode(const wxTreeItemId& parent, const std::shared_ptr<DirNode>& node,
                                          bool withPlaceholder) {
  const wxTreeItemId item =
      dir_tree->AppendItem(parent, toWx(node->getName()), imgfldridx, imgfldropenidx, new DirItemData(node));
  if (withPlaceholder) _markAsNeverLoadchildren(item, true);
  return item;
}

void KestroMainFrame::_markAsNeverLoadchildren(const wxTreeItemId& item, bool flag) {
  if (flag) {
    dir_tree->DeleteChildren(item);
    dir_tree->AppendItem(item, toWx(tr("Loading ...")));
    return;
  }
  wxTreeItemIdValue cookie;
  const wxTreeItemId first = dir_tree->GetFirstChild(item, cookie);
  if (first.IsOk() && !_dirNodeOf(first)) dir_tree->Delete(first);
}

bool KestroMainFrame::_isNodeNeverBeenExpanded(const wxTreeItemId& item) const {
  wxTreeItemIdValue cookie;
  const wxTreeItemId first = dir_tree->GetFirstChild(item, cookie);
  return first.IsOk() && !_dirNodeOf(first);
}

void KestroMainFrame::_loadNodeNextLevelDirs(const wxTreeItemId& item) {
  const std::shared_ptr<DirNode> node = _dirNodeOf(item);
  if (!node) return;
  const auto subDirs = node->getSubDirs();
  dir_tree->DeleteChildren(item);
  for (const auto& sub : subDirs) _addDirNode(item, sub, true);
}

void KestroMainFrame::_loadChildrenDirs(const wxTreeItemId& item) {
  _markAsNeverLoadchildren(item, false);
  const std::shared_ptr<DirNode> node = _dirNodeOf(item);
  if (!node) return;
  if (!node->isChildrenLoaded()) {
    LoadSubNodesCmd::Callbacks callbacks;
    callbacks.handler = this;
    callbacks.onSuccess =
        onGui<LoadSubNodesParams>([this](const LoadSubNodesParams& params) { _loadChildrenDirsSuccess(params); });
    callbacks.onFailure =
        onGui<LoadSubNodesParams>([this](const LoadSubNodesParams& params) { _loadChildrenDirsFail(params); });
    queueCommand(std::make_shared<LoadSubNodesCmd>(LoadSubNodesParams{node, TreeItemRef(item)}, callbacks));
    _SetStatusText(fillTemplate("Enumerating folder <%s> ...", node->getName()));
    _switchToRunningCmd();
    return;
  }
  _loadNodeNextLevelDirs(item);
  _loadFilesOfDir(item);
}

void KestroMainFrame::_loadChildrenDirsSuccess(const LoadSubNodesParams& params) {
  const wxTreeItemId item = treeItemOf(params.item);
  if (!item.IsOk()) return;
  _loadNodeNextLevelDirs(item);
  dir_tree->Expand(item);
  if (dir_tree->GetSelection() == item) {
    _showFolder(item);  // selecting the selected item sends no event
  } else {
    dir_tree->SelectItem(item);
  }
  _SetStatusText(tr("Enumerated folder Successfully."));
}

void KestroMainFrame::_loadChildrenDirsFail(const LoadSubNodesParams& params) {
  const wxTreeItemId item = treeItemOf(params.item);
  if (!item.IsOk()) return;
  _markAsNeverLoadchildren(item, true);
  _SetStatusText(tr("Failed to enumerate folder."), LOG_FLAG_ERROR);
  if (showMSG_Confirm_LIST_SUBDIR_FAILED() == ANSWER_YES) {
    _loadChildrenDirs(item);
  } else {
    _logout();
  }
}

void KestroMainFrame::OnFolderExpanded(wxTreeEvent& event) {
  // The file operations take the selected folder as the folder of the listed files, so
  // expanding a folder also selects it: the list never shows one folder's files while
  // another is selected. Selecting shows the folder through the selection handler.
  const wxTreeItemId item = event.GetItem();
  if (item.IsOk() && dir_tree->GetSelection() != item) {
    dir_tree->SelectItem(item);
    return;
  }
  _showFolder(item);
}

void KestroMainFrame::OnFolderItemSelChange(wxTreeEvent& event) {
  // A row drag hovering over the tree selects folders; the list keeps the dragged rows.
  if (_drag_state == DRAG_STATE_DRAGGING) return;
  _showFolder(event.GetItem());
}

void KestroMainFrame::_showFolder(const wxTreeItemId& item) {
  _clearFileList();
  _markFileListLoading();
  if (!item.IsOk()) return;
  if (_isNodeNeverBeenExpanded(item)) {
    _loadChildrenDirs(item);
  } else {
    _loadFilesOfDir(item);
  }
}

void KestroMainFrame::_loadFilesOfDir(const wxTreeItemId& item) {
  // One repaint for the whole refill: folders may hold thousands of files. The list is
  // virtual, so a row costs its texts and no toolkit row.
  wxWindowUpdateLocker noRepaints(file_list);
  _clearFileList();
  const std::shared_ptr<DirNode> node = _dirNodeOf(item);
  if (!node) return;
  for (const auto& file : node->getSubFiles()) _addFileNode(file);
}

void KestroMainFrame::_addFileNode(const std::shared_ptr<FileNode>& node) {
  try {
    // Every text is made before the row exists, so a failure leaves no half row behind.
    const wxString name = toWx(node->getName());
    const wxString size = toWx(FormatSize2Text(node->getSize()) + "B");
    const wxString date = toWx(node->getDate());
    const long row = file_list->appendRow(name, size, date, imgfileidx);
    file_list_data[row] = node;
  } catch (const std::exception& error) {
    KS_LOG_ERROR("exception in _addFileNode {} ", error.what());
  }
}

void KestroMainFrame::_clearFileList() {
  file_list_data.clear();
  file_list->clearRows();
}

void KestroMainFrame::_markFileListLoading() { file_list->appendRow(toWx(tr("Loading ...")), {}, {}, -1); }

void KestroMainFrame::OnFilelistItemRightClick(wxListEvent& event) {
  file_list->PopupMenu(fileListPopupMenu, event.GetPoint());
}

}  // namespace kestro
