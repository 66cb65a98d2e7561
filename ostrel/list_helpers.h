#pragma once
// Small operations on the toolkit's list controls, shared by the window and the tools.
// The only part of ostrel that links wxWidgets (library kestro_ostrel_wx). GUI thread.

#include <string>
#include <vector>

class wxListCtrl;
class wxControlWithItems;

namespace kestro {

// The indices of all selected rows, ascending.
std::vector<long> getAllSelectedItems4ListCtrl(const wxListCtrl& list);
// The column-0 texts of `indices`, in that order.
std::vector<std::string> getItemTexts4ListCtrl(const wxListCtrl& list, const std::vector<long>& indices);
// The column-0 texts of all selected rows, ascending.
std::vector<std::string> getAllSelectedItemTexts4ListCtrl(const wxListCtrl& list);
// Exchanges the strings at `first` and `second` of a list of strings (a list box). When
// either index lies outside 0 .. count - 1 nothing changes and the result is false.
bool swapItem4ControlWithItems(wxControlWithItems& control, int first, int second);

}  // namespace kestro
