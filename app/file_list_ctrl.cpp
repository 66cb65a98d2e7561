/*
 * Keeps the texts and image index of each row in a vector and serves them to a virtual report list
 * on demand; appending or clearing updates the item count the toolkit paints from.
 */
#include "app/file_list_ctrl.h"

namespace kestro {

FileListCtrl::FileListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_VIRTUAL) {}

long FileListCtrl::appendRow(const wxString& name, const wxString& size, const wxString& date, int image) {
  rows_.push_back(Row{{name, size, date}, image});
  // The toolkit only knows as many rows as this count, so it must follow every push.
  SetItemCount(static_cast<long>(rows_.size()));
  return static_cast<long>(rows_.size()) - 1;
}

bool FileListCtrl::setRowName(long row, const wxString& name) {
  if (row < 0 || row >= static_cast<long>(rows_.size())) return false;
  rows_[static_cast<std::size_t>(row)].texts[0] = name;
  RefreshItem(row);
  return true;
}

void FileListCtrl::clearRows() {
  rows_.clear();
  DeleteAllItems();
}

wxString FileListCtrl::OnGetItemText(long item, long column) const {
  // Out-of-range rows or columns get an empty text rather than an error.
  if (item < 0 || item >= static_cast<long>(rows_.size()) || column < 0 || column >= 3) return {};
  return rows_[static_cast<std::size_t>(item)].texts[static_cast<std::size_t>(column)];
}

int FileListCtrl::OnGetItemImage(long item) const { return OnGetItemColumnImage(item, 0); }

int FileListCtrl::OnGetItemColumnImage(long item, long column) const {
  if (column != 0 || item < 0 || item >= static_cast<long>(rows_.size())) return -1;
  return rows_[static_cast<std::size_t>(item)].image;
}

}  // namespace kestro
