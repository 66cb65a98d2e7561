/*
 * Packs dragged file-list rows into a custom data object as raw longs and unpacks them at the
 * folder tree's drop target, which asks the frame for the folder under the pointer, selects it
 * while hovering and hands the rows to the frame on a drop.
 */
#include "app/move_drop_target.h"

#include <wx/treectrl.h>

#include <cstring>

#include "app/kestro_main_frame.h"

namespace kestro {

NodeIndexesDataObject::NodeIndexesDataObject(const std::vector<long>& rows) : wxCustomDataObject(format()) {
  // With no rows no data is set, so rows() on the receiving side gives an empty list.
  if (!rows.empty()) SetData(rows.size() * sizeof(long), rows.data());
}

wxDataFormat NodeIndexesDataObject::format() { return wxDataFormat("nodeIndexes"); }

std::vector<long> NodeIndexesDataObject::rows() const {
  const std::size_t size = GetSize();
  // A payload whose size is zero or not a multiple of sizeof(long), for example 12 bytes with
  // 8-byte longs, yields no rows.
  if (size == 0 || size % sizeof(long) != 0) return {};
  std::vector<long> rows(size / sizeof(long));
  std::memcpy(rows.data(), GetData(), size);
  return rows;
}

MoveNodeFolderTreeDropTarget::MoveNodeFolderTreeDropTarget(KestroMainFrame& frame)
    : wxDropTarget(new NodeIndexesDataObject()), frame_(frame) {
  data_ = static_cast<NodeIndexesDataObject*>(GetDataObject());
}

wxDragResult MoveNodeFolderTreeDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult defResult) {
  const wxTreeItemId folder = frame_._dropFolderAt(wxPoint(x, y));
  if (!folder.IsOk()) return wxDragNone;
  frame_._hoverDropFolder(folder);
  // A copy suggestion is reported as a move, matching the source's wxDrag_AllowMove.
  return defResult == wxDragCopy ? wxDragMove : defResult;
}

void MoveNodeFolderTreeDropTarget::OnLeave() { frame_._stopDraggingMode(); }

wxDragResult MoveNodeFolderTreeDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult defResult) {
  if (!GetData()) {
    frame_._stopDraggingMode();
    return wxDragNone;
  }
  return dropReceived(x, y, defResult);
}

wxDragResult MoveNodeFolderTreeDropTarget::dropReceived(wxCoord x, wxCoord y, wxDragResult defResult) {
  const wxTreeItemId folder = frame_._dropFolderAt(wxPoint(x, y));
  return frame_._dropRowsOnFolder(folder, data_->rows()) ? defResult : wxDragNone;
}

}  // namespace kestro
