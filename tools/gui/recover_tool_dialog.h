#pragma once
// RecoverToolDlg: rebuilds a stored file from attachment parts the user saved by hand,
// without logging in. The user lists the part files in part order (Add, Remove, Clear,
// Move Up, Move Down); Process asks for a target and joins and decodes the parts into
// it (tools/recover_core.h), then says whether that worked. A failed recovery leaves
// no target and no temporary file. Help opens the recover tool's help page.
// GUI thread only; built, shown and destroyed by its caller.

#include <wx/dialog.h>

#include <filesystem>
#include <string>
#include <vector>

class wxListBox;

namespace kestro {

wxSizer* RecoverToolDlgFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);

class RecoverToolDlg : public wxDialog {
 public:
  // `helpDir`: the program's help folder (recovertool_en.html is opened from there);
  // `envelopePassPhrase`: the pass phrase the parts were enciphered under.
  RecoverToolDlg(wxWindow* parent, wxWindowID id, const wxString& title, std::filesystem::path helpDir,
                 std::string envelopePassPhrase, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);

  std::vector<std::string> partPaths() const;

 private:
  void OnAdd(wxCommandEvent& event);
  void OnRemove(wxCommandEvent& event);
  void OnClear(wxCommandEvent& event);
  void OnMoveUp(wxCommandEvent& event);
  void OnMoveDown(wxCommandEvent& event);
  void OnProcess(wxCommandEvent& event);
  void OnHelp(wxCommandEvent& event);

  std::filesystem::path helpDir_;
  std::string envelopePassPhrase_;
  wxListBox* files_ = nullptr;
};

}  // namespace kestro
