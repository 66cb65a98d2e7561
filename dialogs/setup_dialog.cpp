/*
 * Builds the setup dialog's controls and moves three start-up settings between the store and those
 * controls. The three layout functions create the controls under fixed ids, and the constructor
 * finds them again by id and fills the language list. loadConfig then reads the store into the
 * public fields and the controls. OK runs saveConfig, which writes what the controls show and
 * saves the store, then ends the dialog with wxID_OK; Cancel is left to the dialog's own handling
 * and writes nothing.
 */
#include "dialogs/setup_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "dialogs/window_ids.h"
#include "foundation/startup_settings.h"
#include "foundation/translation.h"

namespace kestro {

namespace {

wxString tr(const char* english) { return wxString::FromUTF8(get_translate_text(english)); }
std::string fromWx(const wxString& text) { return std::string(text.utf8_str()); }

constexpr const char* SETUP_SECTION_LANGUAGE = "language";
constexpr const char* SETUP_SECTION_ADVANCE = "advance";

// A stored split size that is not a whole number in range shows the default.
int splitSizeFrom(const std::string& stored) {
  try {
    std::size_t used = 0;
    // std::stoi skips leading blanks, stops at the first non-digit, and throws when there are no
    // digits or the number overflows int. The used count rejects trailing text, so "7x" (2 of 2
    // characters, 1 used) falls back to the default, while an in-range "7" is kept.
    const int value = std::stoi(stored, &used);
    if (used == stored.size() && value >= MIN_SPLIT_SIZE && value <= MAX_SPLIT_SIZE) return value;
  } catch (const std::exception&) {
  }
  return SPLITSIZE_DEFAULT;
}

}  // namespace

wxSizer* SetupPageLanguageFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  // With two columns, the label and the list fill the first row, and the check box and the six
  // spacers fill rows two to five.
  auto* top = new wxFlexGridSizer(2, 0, 0);
  top->Add(new wxStaticText(parent, ID_TEXT, tr("Choose Language:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(new wxChoice(parent, ID_CHOICE_LANGUAGES, wxDefaultPosition, wxSize(parent->FromDIP(210), -1)), 0,
           wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(new wxCheckBox(parent, ID_CHECKBOX_LAN_AUTODETECT, tr("Auto Detect")), 0,
           wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // Six empty cells give the page its height.
  for (int cell = 0; cell < 6; ++cell) top->Add(20, 20, 0, wxALIGN_CENTER | wxALL, 5);
  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

wxSizer* SetupPageAdvanceFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  // Three columns, so the label, the spin control and the unit share one row.
  auto* top = new wxFlexGridSizer(3, 0, 0);
  top->Add(new wxStaticText(parent, ID_TEXT, tr("Split Size:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // GTK draws + and - beside the number: the spin control takes its natural width.
  top->Add(new wxSpinCtrl(parent, ID_SPINCTRL_SPLITSIZE, "5", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                          MIN_SPLIT_SIZE, MAX_SPLIT_SIZE, SPLITSIZE_DEFAULT),
           0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(new wxStaticText(parent, ID_TEXT, tr("MB")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

wxSizer* SetupDlgFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  auto* top = new wxFlexGridSizer(1, 0, 0);
  top->AddGrowableCol(0);
  top->AddGrowableRow(0);
  // At least 330 x 160; wider when the translated labels need it.
  auto* notebook = new wxNotebook(parent, ID_NOTEBOOK);
  auto* languagePage = new wxPanel(notebook, wxID_ANY);
  SetupPageLanguageFunc(languagePage, false, true);
  notebook->AddPage(languagePage, tr("Language"));
  auto* advancePage = new wxPanel(notebook, wxID_ANY);
  SetupPageAdvanceFunc(advancePage, false, true);
  notebook->AddPage(advancePage, tr("Advance"));
  // IncTo raises each side on its own: a best size of 300 x 200 becomes 330 x 200 at 100 %
  // scaling.
  wxSize minimum = notebook->GetBestSize();
  minimum.IncTo(parent->FromDIP(wxSize(330, 160)));
  notebook->SetMinSize(minimum);
  top->Add(notebook, 0, wxGROW | wxALL, 5);
  top->Add(new wxStaticLine(parent, ID_LINE, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL), 0,
           wxGROW | wxLEFT | wxRIGHT, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(parent, wxID_OK, tr("OK"));
  ok->SetDefault();
  buttons->Add(ok, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  buttons->Add(new wxButton(parent, wxID_CANCEL, tr("Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

KestroSetupDlg::KestroSetupDlg(wxWindow* parent, wxWindowID id, const wxString& title, Configger& config,
                               const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style), config(config) {
  SetupDlgFunc(this, true, true);
  languages_ = static_cast<wxChoice*>(FindWindow(ID_CHOICE_LANGUAGES));
  autoDetect_ = static_cast<wxCheckBox*>(FindWindow(ID_CHECKBOX_LAN_AUTODETECT));
  splitSize_ = static_cast<wxSpinCtrl*>(FindWindow(ID_SPINCTRL_SPLITSIZE));
  // The list is filled before loadConfig, which looks up the stored language by name in it.
  for (const std::string& name : get_langnames()) languages_->Append(wxString::FromUTF8(name));
  loadConfig();
  autoDetect_->Bind(wxEVT_CHECKBOX, &KestroSetupDlg::OnChkAutoDetect, this);
  // This handler does not skip the event, so it replaces the dialog's default OK handling; Cancel
  // is not bound and keeps the default close with wxID_CANCEL.
  Bind(wxEVT_BUTTON, &KestroSetupDlg::OnOk, this, wxID_OK);
}

void KestroSetupDlg::loadConfig() {
  // Only an exact "True" turns auto-detect on; "true" or any other text leaves it off.
  autodetect = config.getValue(SETUP_SECTION_LANGUAGE, "autodetect", "True") == "True";
  language = config.getValue(SETUP_SECTION_LANGUAGE, "language", "English").value_or("English");
  splitsize = splitSizeFrom(config.getValue(SETUP_SECTION_ADVANCE, "splitsize", "5").value_or("5"));
  // The search is case-sensitive; a stored name not in the list gives wxNOT_FOUND, and no language
  // is selected.
  languages_->SetSelection(languages_->FindString(wxString::FromUTF8(language), true));
  autoDetect_->SetValue(autodetect);
  languages_->Enable(!autodetect);
  splitSize_->SetValue(splitsize);
}

void KestroSetupDlg::saveConfig() {
  config.setValue(SETUP_SECTION_LANGUAGE, "autodetect", autoDetect_->GetValue() ? "True" : "False");
  const int selected = languages_->GetSelection();
  // With no selection, an empty language name is stored.
  config.setValue(SETUP_SECTION_LANGUAGE, "language", selected == wxNOT_FOUND ? "" : fromWx(languages_->GetString(selected)));
  config.setValue(SETUP_SECTION_ADVANCE, "splitsize", std::to_string(splitSize_->GetValue()));
  config.save();
}

// Keeps the list usable only while auto-detect is off, matching the state loadConfig set when the
// dialog opened.
void KestroSetupDlg::OnChkAutoDetect(wxCommandEvent&) { languages_->Enable(!autoDetect_->GetValue()); }

void KestroSetupDlg::OnOk(wxCommandEvent&) {
  saveConfig();
  // Called directly, because this handler replaces the default OK handling that would otherwise
  // end the dialog.
  EndModal(wxID_OK);
}

}  // namespace kestro
