#pragma once
// FolderWindow: the window fixture with the explorer's steps as a user takes them
// (select a folder, make one through the menu, type into a label editor, pick rows)
// and a second login of its own to look at what the mailbox holds afterwards.

#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <functional>

#include "storage/dir_node.h"
#include "storage/file_node.h"
#include "storage/gmail_account_factory.h"
#include "tests/gui/window_fixture.h"

namespace kestro::testing {

class FolderWindow : public WindowTest {
 protected:
  // The first item with this label, depth first.
  wxTreeItemId item(const std::string& label) const {
    wxTreeCtrl* tree = frame->dirTree();
    std::function<wxTreeItemId(const wxTreeItemId&)> find = [&](const wxTreeItemId& at) -> wxTreeItemId {
      if (tree->GetItemText(at) == wxString::FromUTF8(label)) return at;
      wxTreeItemIdValue cookie;
      for (auto child = tree->GetFirstChild(at, cookie); child.IsOk(); child = tree->GetNextChild(at, cookie)) {
        if (const auto found = find(child); found.IsOk()) return found;
      }
      return {};
    };
    return tree->GetRootItem().IsOk() ? find(tree->GetRootItem()) : wxTreeItemId();
  }

  std::string selectedLabel() const {
    const auto selected = frame->dirTree()->GetSelection();
    return selected.IsOk() ? std::string(frame->dirTree()->GetItemText(selected).utf8_str()) : "";
  }

  void select(const std::string& label) {
    const auto target = item(label);
    ASSERT_TRUE(target.IsOk()) << label;
    frame->dirTree()->SelectItem(target);
    ASSERT_TRUE(waitIdle());
  }

  // "Folder > New ...", typing `name` into the input box, under the selected folder.
  void newFolder(const std::string& name) {
    prompts.chooseNext(std::vector<std::string>{name});
    frame->ProcessCommand(ID_MENU_NEWFOLDER);
    ASSERT_TRUE(waitIdle());
  }

  // Types `text` into the label editor of the item and ends the edit with Enter.
  void editLabel(const std::string& label, const std::string& text) {
    wxTreeCtrl* tree = frame->dirTree();
    const auto target = item(label);
    ASSERT_TRUE(target.IsOk()) << label;
    wxTextCtrl* editor = tree->EditLabel(target);
    ASSERT_NE(editor, nullptr) << "no editor for " << label;
    editor->SetValue(wxString::FromUTF8(text));
    tree->EndEditLabel(target, /*discardChanges=*/false);
    pumpPending();
  }

  // The names of the root's sub-folders as a separate login finds them in the mailbox.
  static std::vector<std::string> storedRootFolders() {
    NodeManager check(gmailAccountFactory(service->endpoints()));
    EXPECT_TRUE(check.login(ALICE, ALICE_PASSWORD, std::nullopt));
    std::vector<std::string> names;
    for (const auto& folder : check.getRootNode()->getSubDirs()) names.push_back(folder->getName());
    return names;
  }

  // The names of the files in a sub-folder of the root, as a separate login finds them.
  static std::vector<std::string> storedFiles(const std::string& folderName) {
    NodeManager check(gmailAccountFactory(service->endpoints()));
    EXPECT_TRUE(check.login(ALICE, ALICE_PASSWORD, std::nullopt));
    std::vector<std::string> names;
    for (const auto& folder : check.getRootNode()->getSubDirs()) {
      if (folder->getName() != folderName) continue;
      for (const auto& file : folder->getSubFiles()) names.push_back(file->getName());
    }
    return names;
  }

  // Selects exactly the rows with these names, as a click and control-clicks would.
  void selectRows(const std::vector<std::string>& names) {
    wxListCtrl* list = frame->fileList();
    for (long row = 0; row < list->GetItemCount(); ++row) {
      const std::string name(list->GetItemText(row).utf8_str());
      const bool wanted = std::find(names.begin(), names.end(), name) != names.end();
      list->SetItemState(row, wanted ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    }
  }

  // The lines written since `before` (a copy of log() taken earlier), without time stamps.
  std::vector<std::string> linesSince(const std::vector<std::string>& before) const {
    std::vector<std::string> added;
    const auto now = log();
    for (std::size_t i = before.size(); i < now.size(); ++i) {
      const std::size_t end = now[i].find("] ");
      added.push_back(end == std::string::npos ? now[i] : now[i].substr(end + 2));
    }
    return added;
  }

  const BoxRequest& onlyBoxShown() const {
    EXPECT_EQ(prompts.shown().size(), 1u);
    static const BoxRequest none;
    return prompts.shown().empty() ? none : prompts.shown().back();
  }
};

}  // namespace kestro::testing
