/*
 * Helpers over wxWidgets list controls: they collect the selected row indices, turn indices into
 * UTF-8 column-0 texts, and swap two strings in a list box. Each call reads the control as it is
 * at that moment.
 */
#include "ostrel/list_helpers.h"

#include <wx/ctrlsub.h>
#include <wx/listctrl.h>

namespace kestro {

std::vector<long> getAllSelectedItems4ListCtrl(const wxListCtrl& list) {
  std::vector<long> rows;
  // Starting from -1 searches from before the first row; GetNextItem returns -1 once no further
  // selected row follows, so the indices come out ascending.
  for (long row = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = list.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> getItemTexts4ListCtrl(const wxListCtrl& list, const std::vector<long>& indices) {
  std::vector<std::string> texts;
  texts.reserve(indices.size());
  for (const long row : indices) texts.emplace_back(list.GetItemText(row).utf8_str());
  return texts;
}

std::vector<std::string> getAllSelectedItemTexts4ListCtrl(const wxListCtrl& list) {
  return getItemTexts4ListCtrl(list, getAllSelectedItems4ListCtrl(list));
}

bool swapItem4ControlWithItems(wxControlWithItems& control, int first, int second) {
  const int count = static_cast<int>(control.GetCount());
  // Checking the bounds first keeps GetString and SetString from ever seeing a bad index.
  if (first < 0 || second < 0 || first >= count || second >= count) return false;
  const wxString firstText = control.GetString(first);
  control.SetString(first, control.GetString(second));
  control.SetString(second, firstText);
  return true;
}

}  // namespace kestro
