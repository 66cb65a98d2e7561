// Renames of files (an in-place edit of the row's label), moves of rows dragged onto
// the folder tree, and the move routine both end in. Each move is checked here against
// the children of its target folder, confirmed, and queued as one batch with a line per
// file.
//
// The list and the tree selection always agree once a drag is over: a hover selects
// folders without refilling the list, so a drop that queues nothing selects the folder
// the rows come from again, and a queued batch refills the list from the selected
// folder when it ends (the window is busy, list and tree disabled, until then).

#include <wx/dnd.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include "app/file_list_ctrl.h"
#include "app/kestro_main_frame.h"
#include "app/move_drop_target.h"
#include "app/window_text.h"
#include "commands/move_commands.h"
#include "commands/multi_cmds_cmd.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/prompts.h"
#include "dialogs/window_ids.h"
#include "foundation/translation.h"
#include "ostrel/file_helpers.h"
#include "ostrel/list_helpers.h"
#include "storage/dir_node.h"
#include "storage/file_node.h"

namespace kestro {

void KestroMainFrame::_bindRenamesAndMoves() {
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuRenameFile, this, ID_MENU_RENAMEFILE);
  Bind(wxEVT_LIST_END_LABEL_EDIT, &KestroMainFrame::OnFileListEndLabelEdit, this, ID_LISTCTRL_FILELIST);
  Bind(wxEVT_LIST_BEGIN_DRAG, &KestroMainFrame::OnFileListBeginDrag, this, ID_LISTCTRL_FILELIST);
}

// ---- dragging rows onto the tree ----

void KestroMainFrame::OnFileListBeginDrag(wxListEvent&) {
  const std::vector<long> rows = getAllSelectedItems4ListCtrl(*file_list);
  if (rows.empty() || !_isLogined || state != STATE_NONE) return;
  NodeIndexesDataObject data(rows);
  _startDraggingMode();
  wxDropSource source(data, this);
  source.DoDragDrop(wxDrag_AllowMove);
  _endRowsDrag();
}

void KestroMainFrame::_startDraggingMode() {
  _drag_from_tree_node = dir_tree->GetSelection();
  rowsDragUnderWay_ = true;
}

void KestroMainFrame::_stopDraggingMode() {
  _drag_state = DRAG_STATE_NONE;
  if (!_drag_from_tree_node.IsOk() || !trRoot.IsOk()) return;
  if (dir_tree->GetSelection() != _drag_from_tree_node) dir_tree->SelectItem(_drag_from_tree_node);
}

wxTreeItemId KestroMainFrame::_dropFolderAt(const wxPoint& point) const {
  if (!rowsDragUnderWay_ || !_isLogined || state != STATE_NONE) return {};
  int flags = 0;
  const wxTreeItemId item = dir_tree->HitTest(point, flags);
  if (!item.IsOk() || !(flags & (wxTREE_HITTEST_ONITEMLABEL | wxTREE_HITTEST_ONITEMICON))) return {};
  return _dirNodeOf(item) ? item : wxTreeItemId();  // a placeholder is no folder
}

void KestroMainFrame::_hoverDropFolder(const wxTreeItemId& folder) {
  _drag_state = DRAG_STATE_DRAGGING;
  if (dir_tree->GetSelection() != folder) dir_tree->SelectItem(folder);
  _drag_state = DRAG_STATE_NONE;
}

bool KestroMainFrame::_dropRowsOnFolder(const wxTreeItemId& folder, const std::vector<long>& rows) {
  std::vector<FileMove> moves;
  if (folder.IsOk()) {
    for (const long row : rows) {
      const auto found = file_list_data.find(row);
      if (found == file_list_data.end() || !found->second) continue;
      moves.push_back({row, found->second->getName(), _drag_from_tree_node, folder});
    }
  }
  const bool queued = !moves.empty() && _moveFiles(moves);
  _drag_state = DRAG_STATE_NONE;
  if (!queued) {
    _stopDraggingMode();
  } else if (dir_tree->GetSelection() != folder) {
    _hoverDropFolder(folder);  // the folder under the pointer stays selected
  }
  return queued;
}

// ---- the move routine ----

void KestroMainFrame::OnMenuRenameFile(wxCommandEvent&) {
  const std::vector<long> rows = getAllSelectedItems4ListCtrl(*file_list);
  if (rows.empty()) {
    showMSG_Info_SELECT_A_FILE();
    return;
  }
  file_list->EditLabel(rows.front());
}

void KestroMainFrame::OnFileListEndLabelEdit(wxListEvent& event) {
  if (event.IsEditCancelled()) return;
  const long row = event.GetIndex();
  const std::string oldName = fromWx(file_list->GetItemText(row));
  const std::string newName = fromWx(event.GetLabel());
  if (!is_valid_pathname(newName)) {
    showMSG_Error_INVALID_NAME();
    event.Veto();
    return;
  }
  const wxTreeItemId selected = dir_tree->GetSelection();
  if (newName.empty() || newName == oldName || !selected.IsOk()) return;
  if (!_moveFiles({{row, newName, selected, selected}})) {
    event.Veto();
    return;
  }
  // The list is virtual: it shows the row's stored text, not what the editor held.
  file_list->setRowName(row, event.GetLabel());
}

bool KestroMainFrame::_moveFiles(const std::vector<FileMove>& moves) {
  if (showMSG_Confirm_MOVE_FILES(getAllSelectedItemTexts4ListCtrl(*file_list)) != ANSWER_YES) return false;
  // A target folder never listed is listed by the clash check below, on this thread,
  // while the window waits.
  wxBusyCursor busy;
  std::vector<std::shared_ptr<ParamsCmd>> commands;
  for (const FileMove& move : moves) {
    const auto found = file_list_data.find(move.row);
    if (found == file_list_data.end() || !found->second) continue;
    const std::shared_ptr<FileNode> file = found->second;
    const std::shared_ptr<DirNode> currentParent = _dirNodeOf(move.currentParentItem);
    const std::shared_ptr<DirNode> newParent = _dirNodeOf(move.newParentItem);
    if (!newParent) continue;
    if (newParent == currentParent && move.newName == file->getName()) continue;
    bool taken = false;
    try {
      taken = !newParent->findChildrenByName(move.newName).empty();
    } catch (const std::exception&) {
      // The mailbox refused the listing after its retries: no move into a folder whose
      // entries are unknown.
      _SetStatusText(tr("Failed to enumerate folder."), LOG_FLAG_ERROR);
      continue;
    }
    if (taken) {
      _SetStatusText(fillTemplate("Remote file <%s> exists, operation cancelled.", move.newName), LOG_FLAG_WARN);
      continue;
    }
    MoveFileCmd::Callbacks callbacks;
    callbacks.handler = this;
    callbacks.onStart = onGui<MoveFileParams>([this](const MoveFileParams& params) {
      _SetStatusText(fillTemplate("    Moveing file <%s> to <%s> ...", params.node->getName(), params.newName));
    });
    callbacks.onSuccess = onGui<MoveFileResult>([this](const MoveFileResult& result) {
      file_list->setRowName(result.reference, wxString::FromUTF8(result.newName));
      _SetStatusText(tr("    Moved file Successfully."));
    });
    callbacks.onFailure = onGui<MoveFileResult>([this](const MoveFileResult& result) {
      _SetStatusText(fillTemplate("    Failed to move file. %s ", result.errorText), LOG_FLAG_ERROR);
    });
    commands.push_back(std::make_shared<MoveFileCmd>(
        MoveFileParams{node_manager.get(), file, move.newName, currentParent, newParent, move.row,
                       TreeItemRef(move.currentParentItem), TreeItemRef(move.newParentItem)},
        callbacks));
  }
  if (commands.empty()) return false;
  MultiCmdsCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onStart = onGui<MultiCmdsParams>([this](const MultiCmdsParams& params) {
    std::string text = get_translate_text("Start to move <%d> file(s) ...");
    const std::size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(params.commands.size()));
    _SetStatusText(text);
    _switchToRunningCmd();
  });
  callbacks.onSuccess = onGui<MultiCmdsParams>([this](const MultiCmdsParams&) {
    _SetStatusText(tr("Moved file(s) completely."));
    _showFolder(dir_tree->GetSelection());
  });
  callbacks.onFailure = onGui<MultiCmdsParams>([this](const MultiCmdsParams&) {
    _SetStatusText(tr("Failed to move file(s)."), LOG_FLAG_ERROR);
    _showFolder(dir_tree->GetSelection());
  });
  queueCommand(std::make_shared<MultiCmdsCmd>(MultiCmdsParams{std::move(commands), {}}, callbacks));
  _switchToRunningCmd();
  return true;
}

}  // namespace kestro
