#pragma once
// FileListCtrl: the explorer's file list, a virtual report list. The rows' texts live
// here and the toolkit asks for those of the rows it paints, so refilling a folder of
// thousands of files stores their texts and sets a count instead of building a toolkit
// row per file. Which file node a row shows is the frame's business (its row map).
// GUI thread only.

#include <wx/listctrl.h>

#include <array>
#include <vector>

namespace kestro {

class FileListCtrl : public wxListCtrl {
 public:
  // `style` gets wxLC_REPORT and wxLC_VIRTUAL added.
  FileListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

  // Appends a row showing `name` (column 0, with `image` of the small image list, -1 for
  // none), `size` and `date`; returns its index.
  long appendRow(const wxString& name, const wxString& size, const wxString& date, int image);
  // Shows `name` in column 0 of `row`; false (nothing changes) when there is no such row.
  bool setRowName(long row, const wxString& name);
  // Removes every row (and with them the selection).
  void clearRows();

 protected:
  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemImage(long item) const override;
  int OnGetItemColumnImage(long item, long column) const override;

 private:
  struct Row {
    std::array<wxString, 3> texts;
    int image = -1;
  };
  std::vector<Row> rows_;
};

}  // namespace kestro
