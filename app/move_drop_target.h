#pragma once
// Moving file rows by dragging them onto the folder tree.
//
// NodeIndexesDataObject carries the dragged row indices of the file list in the custom
// format "nodeIndexes" (native longs, ascending). Only the window that started the drag
// reads it: the indices mean nothing outside its list.
//
// MoveNodeFolderTreeDropTarget, installed on the folder tree, accepts that format: while
// a drag hovers it selects the folder under the pointer (the list keeps showing the
// dragged rows), leaving restores the folder the drag began in, and a drop hands the
// rows to the frame's move routine. It takes a drop only while the frame's own row drag
// is under way, so a drag from another program can never name this window's rows.
// GUI thread only.

#include <wx/dataobj.h>
#include <wx/dnd.h>

#include <vector>

namespace kestro {

class KestroMainFrame;

class NodeIndexesDataObject : public wxCustomDataObject {
 public:
  explicit NodeIndexesDataObject(const std::vector<long>& rows = {});
  static wxDataFormat format();
  // The rows held; empty when the payload is empty or not a whole number of indices.
  std::vector<long> rows() const;
};

class MoveNodeFolderTreeDropTarget : public wxDropTarget {
 public:
  explicit MoveNodeFolderTreeDropTarget(KestroMainFrame& frame);

  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult defResult) override;
  void OnLeave() override;
  // Reads the dragged data, then dropReceived.
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult defResult) override;

  // The drop once the data has arrived in data(): the rows move into the folder under
  // (x, y), tree client coordinates. Gives wxDragNone when nothing was queued.
  wxDragResult dropReceived(wxCoord x, wxCoord y, wxDragResult defResult);
  NodeIndexesDataObject& data() { return *data_; }

 private:
  KestroMainFrame& frame_;
  NodeIndexesDataObject* data_;  // owned by wxDropTarget
};

}  // namespace kestro
