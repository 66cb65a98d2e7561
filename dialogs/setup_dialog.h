#pragma once
// KestroSetupDlg: the settings Kestro reads only at start: whether the interface
// language follows the system, which language is used otherwise, and the size of the
// parts uploads are cut into. It reads them from the program's store when it opens and
// writes them back on OK (closing with wxID_OK); Cancel or the close box write nothing.
// The caller tells the user that the change acts after a restart.
// GUI thread only; built, shown and destroyed by its caller.

#include <wx/dialog.h>

#include <string>

#include "ostrel/configger.h"

class wxCheckBox;
class wxChoice;
class wxSpinCtrl;

namespace kestro {

// The dialog's controls: a notebook with the pages "Language" and "Advance", a line and
// OK / Cancel. Gives the top sizer.
wxSizer* SetupDlgFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* SetupPageLanguageFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* SetupPageAdvanceFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);

class KestroSetupDlg : public wxDialog {
 public:
  KestroSetupDlg(wxWindow* parent, wxWindowID id, const wxString& title, Configger& config,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxDEFAULT_DIALOG_STYLE);

  void loadConfig();
  void saveConfig();

  // As read when the dialog opened.
  bool autodetect = true;
  std::string language;
  int splitsize = 5;

 private:
  void OnChkAutoDetect(wxCommandEvent& event);
  void OnOk(wxCommandEvent& event);

  Configger& config;
  wxChoice* languages_ = nullptr;
  wxCheckBox* autoDetect_ = nullptr;
  wxSpinCtrl* splitSize_ = nullptr;
};

}  // namespace kestro
