/*
 * Rebuilds one file from part files on disk. The user builds an ordered list of part paths with
 * Add, Remove, Clear and the move buttons. Process then asks for a target and passes the parts, in
 * list order, to recoverFromParts with the envelope pass phrase given at construction. It runs on
 * the GUI thread under a busy cursor and reports the result in a box.
 */
#include "tools/gui/recover_tool_dialog.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include "dialogs/message_boxes.h"
#include "dialogs/shell_open.h"
#include "dialogs/window_ids.h"
#include "foundation/translation.h"
#include "ostrel/list_helpers.h"
#include "tools/recover_core.h"

namespace kestro {

namespace {
wxString tr(const char* english) { return wxString::FromUTF8(get_translate_text(english)); }
}  // namespace

// The list sits on the left, in the growable column and row. On the right are the action buttons,
// a separator and Process, then Help and Close pushed to the bottom by the stretch spacer in the
// side grid's growable row 1.
wxSizer* RecoverToolDlgFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  auto* top = new wxFlexGridSizer(2, 0, 0);
  top->AddGrowableCol(0);
  top->AddGrowableRow(0);
  top->Add(new wxListBox(parent, ID_LISTBOX_FILES, wxDefaultPosition, parent->FromDIP(wxSize(380, 290)), 0, nullptr,
                         wxLB_SINGLE | wxLB_HSCROLL),
           0, wxGROW | wxLEFT | wxTOP | wxBOTTOM, 5);

  auto* side = new wxFlexGridSizer(1, 0, 0);
  side->AddGrowableRow(1);
  auto* actions = new wxBoxSizer(wxVERTICAL);
  actions->Add(new wxButton(parent, ID_BTN_ADD, tr("Add")), 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  for (auto* button : {new wxButton(parent, ID_BTN_REMOVE, tr("Remove")), new wxButton(parent, ID_BTN_CLEAR, tr("Clear")),
                       new wxButton(parent, ID_BTN_MOVEUP, tr("Move Up")),
                       new wxButton(parent, ID_BTN_MOVEDOWN, tr("Move Down"))}) {
    actions->Add(button, 0, wxALIGN_CENTER | wxALL, 5);
  }
  actions->Add(new wxStaticLine(parent, ID_LINE, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL), 0,
               wxGROW | wxALL, 5);
  actions->Add(new wxButton(parent, ID_BTN_PROCESS, tr("Process")), 0, wxALIGN_CENTER | wxALL, 5);
  side->Add(actions, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  auto* closing = new wxBoxSizer(wxVERTICAL);
  closing->Add(new wxButton(parent, ID_BUTTON_HELP, tr("Help")), 0, wxALIGN_CENTER | wxALL, 5);
  closing->AddStretchSpacer();
  // The wxID_CANCEL id lets the dialog's standard cancel handling close it without a handler of
  // its own.
  closing->Add(new wxButton(parent, wxID_CANCEL, tr("Close")), 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP,
               5);
  side->Add(closing, 0, wxGROW | wxTOP, 40);
  top->Add(side, 0, wxGROW | wxLEFT | wxTOP | wxBOTTOM, 5);

  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

RecoverToolDlg::RecoverToolDlg(wxWindow* parent, wxWindowID id, const wxString& title, std::filesystem::path helpDir,
                               std::string envelopePassPhrase, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style),
      helpDir_(std::move(helpDir)),
      envelopePassPhrase_(std::move(envelopePassPhrase)) {
  RecoverToolDlgFunc(this, true, true);
  files_ = static_cast<wxListBox*>(FindWindow(ID_LISTBOX_FILES));
  Bind(wxEVT_BUTTON, &RecoverToolDlg::OnAdd, this, ID_BTN_ADD);
  Bind(wxEVT_BUTTON, &RecoverToolDlg::OnRemove, this, ID_BTN_REMOVE);
  Bind(wxEVT_BUTTON, &RecoverToolDlg::OnClear, this, ID_BTN_CLEAR);
  Bind(wxEVT_BUTTON, &RecoverToolDlg::OnMoveUp, this, ID_BTN_MOVEUP);
  Bind(wxEVT_BUTTON, &RecoverToolDlg::OnMoveDown, this, ID_BTN_MOVEDOWN);
  Bind(wxEVT_BUTTON, &RecoverToolDlg::OnProcess, this, ID_BTN_PROCESS);
  Bind(wxEVT_BUTTON, &RecoverToolDlg::OnHelp, this, ID_BUTTON_HELP);
}

// The list order is the order the parts are passed on in, which only the move buttons change.
std::vector<std::string> RecoverToolDlg::partPaths() const {
  std::vector<std::string> paths;
  for (const wxString& path : files_->GetStrings()) paths.emplace_back(path.utf8_str());
  return paths;
}

void RecoverToolDlg::OnAdd(wxCommandEvent&) {
  // An empty result means the chooser was cancelled. Chosen paths are appended as they come, with
  // no check for duplicates.
  const auto chosen = ChooseFilesDialog(this, get_translate_text("Choose a file"));
  if (!chosen) return;
  for (const std::string& path : *chosen) files_->Append(wxString::FromUTF8(path));
}

void RecoverToolDlg::OnRemove(wxCommandEvent&) {
  const int selected = files_->GetSelection();
  if (selected != wxNOT_FOUND) files_->Delete(selected);
}

void RecoverToolDlg::OnClear(wxCommandEvent&) { files_->Clear(); }

void RecoverToolDlg::OnMoveUp(wxCommandEvent&) {
  const int selected = files_->GetSelection();
  // The selection follows the moved item only when the swap reports success.
  if (selected != wxNOT_FOUND && swapItem4ControlWithItems(*files_, selected, selected - 1)) {
    files_->SetSelection(selected - 1);
  }
}

void RecoverToolDlg::OnMoveDown(wxCommandEvent&) {
  const int selected = files_->GetSelection();
  if (selected != wxNOT_FOUND && swapItem4ControlWithItems(*files_, selected, selected + 1)) {
    files_->SetSelection(selected + 1);
  }
}

void RecoverToolDlg::OnProcess(wxCommandEvent&) {
  const std::vector<std::string> paths = partPaths();
  // Nothing happens with an empty list or a cancelled target chooser.
  if (paths.empty()) return;
  const auto target = ChooseFileDialog(this, get_translate_text("Set target file"), true);
  if (!target) return;
  std::vector<std::filesystem::path> parts(paths.begin(), paths.end());
  // Recovery blocks the GUI thread, and the busy cursor stays until this handler returns.
  wxBusyCursor busy;
  // The result boxes stand as they are, untranslated.
  if (recoverFromParts(parts, std::filesystem::u8path(*target), envelopePassPhrase_)) {
    ShowInfoMsgBox("Recover Successfully!");
  } else {
    ShowErrorMsgBox("Failed to recover the attachement(s).");
  }
}

// Opens the help page found in the help directory given at construction.
void RecoverToolDlg::OnHelp(wxCommandEvent&) { ShellOpen((helpDir_ / "recovertool_en.html").string()); }

}  // namespace kestro
