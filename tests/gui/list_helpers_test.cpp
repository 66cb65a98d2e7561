// The list helpers on real controls: selections read back in row order, from a plain
// list and from the window's virtual file list, and swaps of a list box's strings that
// refuse any index outside the list.

#include <gmock/gmock.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include "app/file_list_ctrl.h"
#include "ostrel/list_helpers.h"
#include "tests/gui/gui_harness.h"

namespace kestro::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds one parentless frame holding a plain report list, the window's virtual file list and a
// list box. The child controls belong to the frame, so destroying the frame frees them all.
class ListHelpers : public ::testing::Test {
 protected:
  ListHelpers() : frame(new wxFrame(nullptr, wxID_ANY, "list helpers")) {
    list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT);
    list->InsertColumn(0, "Name");
    // Inserting at the current count appends, so rows 0 to 3 read "zero" to "three".
    for (const char* name : {"zero", "one", "two", "three"}) list->InsertItem(list->GetItemCount(), name);
    virtualList = new FileListCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200), 0);
    virtualList->InsertColumn(0, "Name");
    for (const char* name : {"zero", "one", "two", "three"}) virtualList->appendRow(name, "", "", -1);
    box = new wxListBox(frame, wxID_ANY);
    for (const char* name : {"part1", "part2", "part3"}) box->Append(name);
  }
  // Destroy only schedules deletion; the pump runs the idle pass that performs it before the next
  // test.
  ~ListHelpers() override {
    frame->Destroy();
    pumpPending();
  }

  // Reads the box back in index order so a whole swap result can be compared in one check.
  std::vector<std::string> boxStrings() const {
    std::vector<std::string> strings;
    for (unsigned i = 0; i < box->GetCount(); ++i) strings.emplace_back(box->GetString(i).utf8_str());
    return strings;
  }

  wxFrame* frame;
  wxListCtrl* list;
  FileListCtrl* virtualList;  // rows kept by the control's owner, as the window's file list
  wxListBox* box;
};

// The boolean parameter picks the list: true means the virtual file list and false the plain
// wxListCtrl, so both run the same checks.
class SelectedRows : public ListHelpers, public ::testing::WithParamInterface<bool> {
 protected:
  wxListCtrl& rows() { return GetParam() ? *virtualList : *list; }
};

TEST_P(SelectedRows, ComeInRowOrderWithTheirTexts) {
  EXPECT_THAT(getAllSelectedItems4ListCtrl(rows()), IsEmpty());
  // Rows are selected out of order (3, 0, 2) to show that the helpers sort by row rather than by
  // selection order.
  for (const long row : {3L, 0L, 2L}) rows().SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  EXPECT_THAT(getAllSelectedItems4ListCtrl(rows()), ElementsAre(0, 2, 3));
  EXPECT_THAT(getAllSelectedItemTexts4ListCtrl(rows()), ElementsAre("zero", "two", "three"));
  // Given explicit rows {3, 1}, the texts come back in the order asked, not sorted.
  EXPECT_THAT(getItemTexts4ListCtrl(rows(), {3, 1}), ElementsAre("three", "one"));
}

INSTANTIATE_TEST_SUITE_P(Lists, SelectedRows, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "VirtualList" : "PlainList"); });

// One swap case: done is the expected return value and after is the whole box content expected
// afterwards.
struct Swap {
  const char* name;
  int first;
  int second;
  bool done;
  std::vector<std::string> after;
};

class ListBoxSwap : public ListHelpers, public ::testing::WithParamInterface<Swap> {};

TEST_P(ListBoxSwap, ExchangesOnlyIndicesInsideTheList) {
  EXPECT_EQ(swapItem4ControlWithItems(*box, GetParam().first, GetParam().second), GetParam().done);
  EXPECT_EQ(boxStrings(), GetParam().after);
}

// With part1..part3, a swap of an index with itself counts as done and leaves the box unchanged.
// Index -1, or index 3 past the last, is refused, and the box stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListBoxSwap,
    ::testing::Values(Swap{"FirstAndLast", 0, 2, true, {"part3", "part2", "part1"}},
                      Swap{"Neighbours", 1, 0, true, {"part2", "part1", "part3"}},
                      Swap{"WithItself", 1, 1, true, {"part1", "part2", "part3"}},
                      Swap{"BeforeTheFirst", -1, 0, false, {"part1", "part2", "part3"}},
                      Swap{"PastTheLast", 2, 3, false, {"part1", "part2", "part3"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestro::testing
