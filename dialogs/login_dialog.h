#pragma once
// KestroLoginDlg: the modal login dialog. It fills itself from the program's store (the
// remembered login when "Remember me" was ticked last time, and the proxy settings);
// OK checks the proxy address, writes the proxy settings and the remembered login back
// and closes with wxID_OK. The caller then reads username, password and GetProxyAddr.
// GUI thread only; built, shown and destroyed by its caller.

#include <wx/dialog.h>

#include <optional>
#include <string>

#include "ostrel/configger.h"

class wxCheckBox;
class wxSpinCtrl;
class wxTextCtrl;
class wxButton;

namespace kestro {

// Builds the dialog's controls into `parent` and gives the top sizer. `mailDomain` is
// shown after the user name field as "@<domain> ".
wxSizer* LoginDlgFunc(wxWindow* parent, const std::string& mailDomain, bool call_fit = true, bool set_sizer = true);

// True when `ipaddr` is a dotted numeric IPv4 address as inet_aton reads it (a host
// name is refused) and 0 < port < 65535.
bool CheckProxyAddr(const std::string& ipaddr, int port);

class KestroLoginDlg : public wxDialog {
 public:
  KestroLoginDlg(wxWindow* parent, wxWindowID id, const wxString& title, Configger& config, bool rememberLoginInfo,
                 const std::string& mailDomain, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

  // Puts `user` into an empty user name field (a name handed in by the run script).
  void presetUserName(const std::string& user);
  // Shows above the fields which service the login goes to (its mail or IMAP address),
  // so a user with more than one store knows which one asks for the password.
  void showServiceAddress(const std::string& address);

  bool loadRemember();
  void saveRemember(bool remember);
  void loadProxy();
  void saveProxy();
  bool CheckProxyAddr() const;
  // "address:port" when the proxy is on and valid; nothing otherwise.
  std::optional<std::string> GetProxyAddr() const;

  std::optional<std::string> username;
  std::optional<std::string> password;
  bool rememberme = false;
  bool enable_proxy = false;
  std::string proxy_ipaddr;
  int proxy_port = 0;

 private:
  void OnClearPassword(wxCommandEvent& event);
  void OnOk(wxCommandEvent& event);

  Configger& config;
  bool rememberLoginInfo;
  wxTextCtrl* userField_ = nullptr;
  wxTextCtrl* passwordField_ = nullptr;
  wxCheckBox* rememberBox_ = nullptr;
  wxButton* clearButton_ = nullptr;
  wxCheckBox* proxyBox_ = nullptr;
  wxTextCtrl* ipField_ = nullptr;
  wxSpinCtrl* portField_ = nullptr;
};

}  // namespace kestro
