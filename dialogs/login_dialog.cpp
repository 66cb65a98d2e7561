/*
 * Builds the login dialog's controls; the dialog then finds them by id and fills them from the
 * config store's login and proxy sections. OK checks an enabled proxy, saves the proxy settings,
 * copies the typed name and password into the public members, and saves or removes the remembered
 * login. Clear password wipes the stored login at once.
 */
#include "dialogs/login_dialog.h"

#include <arpa/inet.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/message_catalogue.h"
#include "dialogs/prompts.h"
#include "dialogs/window_ids.h"
#include "foundation/translation.h"

namespace kestro {

namespace {

wxString tr(const char* english) { return wxString::FromUTF8(get_translate_text(english)); }
std::string fromWx(const wxString& text) { return std::string(text.utf8_str()); }

// Config sections: login holds remember, username and password; proxy holds enable, ipaddr and
// port.
constexpr const char* SEC_LOGIN = "login";
constexpr const char* SEC_PROXY = "proxy";

}  // namespace

// Lays out one growable column of rows: user name, password, remember and clear, proxy switch, the
// indented address and port, a separator, then Login and Cancel. The constructor looks each
// control up by its id, so those ids must stay unique in the dialog.
wxSizer* LoginDlgFunc(wxWindow* parent, const std::string& mailDomain, bool call_fit, bool set_sizer) {
  auto* top = new wxFlexGridSizer(1, 0, 0);
  top->AddGrowableCol(0);

  auto* userRow = new wxBoxSizer(wxHORIZONTAL);
  // Both labels are 70 DIP wide so the user and password fields start in line.
  userRow->Add(new wxStaticText(parent, ID_TEXT, tr("Username: "), wxDefaultPosition, wxSize(parent->FromDIP(70), -1)),
               0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  userRow->Add(new wxTextCtrl(parent, ID_TEXTCTRL_USER, wxEmptyString, wxDefaultPosition, wxSize(parent->FromDIP(120), -1)),
               0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  userRow->Add(new wxStaticText(parent, ID_TEXT, wxString::FromUTF8("@" + mailDomain + " ")), 0,
               wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  top->Add(userRow, 0, wxALIGN_LEFT | wxLEFT | wxRIGHT | wxTOP, 5);

  auto* passwordRow = new wxBoxSizer(wxHORIZONTAL);
  passwordRow->Add(new wxStaticText(parent, ID_TEXT, tr("Password: "), wxDefaultPosition, wxSize(parent->FromDIP(70), -1)),
                   0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  passwordRow->Add(new wxTextCtrl(parent, ID_TEXTCTRL_PASSWORD, wxEmptyString, wxDefaultPosition,
                                  wxSize(parent->FromDIP(195), -1), wxTE_PASSWORD),
                   0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(passwordRow, 0, wxALIGN_LEFT | wxLEFT | wxRIGHT, 5);

  auto* group = new wxBoxSizer(wxVERTICAL);
  auto* rememberRow = new wxBoxSizer(wxHORIZONTAL);
  rememberRow->Add(new wxCheckBox(parent, ID_CHECKBOX_REMEMBER, tr("Remember me")), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, 5);
  rememberRow->Add(new wxButton(parent, ID_BUTTON_CLEARPASSWORD, tr("Clear password"), wxDefaultPosition,
                                wxDefaultSize, wxBORDER_NONE | wxBU_EXACTFIT),
                   0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  group->Add(rememberRow, 0, wxALIGN_LEFT, 0);
  group->Add(new wxCheckBox(parent, ID_CHECKBOX_PROXY, tr("Enable Proxy")), 0, wxALIGN_LEFT | wxALL, 5);
  auto* proxyRow = new wxBoxSizer(wxHORIZONTAL);
  proxyRow->Add(new wxTextCtrl(parent, ID_TEXTCTRL_IPADDR, wxEmptyString, wxDefaultPosition,
                               wxSize(parent->FromDIP(120), -1)),
                0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  proxyRow->Add(new wxStaticText(parent, ID_TEXT, ":"), 0, wxALIGN_CENTER_VERTICAL, 0);
  // GTK draws + and - beside the number: the spin control takes its natural width.
  proxyRow->Add(new wxSpinCtrl(parent, ID_SPINCTRL_PORT, "1", wxDefaultPosition, wxDefaultSize,
                               wxSP_ARROW_KEYS, 1, 65535, 1),
                0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  // The 30-pixel left margin indents the address row under the Enable Proxy box.
  group->Add(proxyRow, 0, wxALIGN_LEFT | wxLEFT, 30);
  group->Add(new wxStaticLine(parent, ID_LINE, wxDefaultPosition, wxSize(20, -1), wxLI_HORIZONTAL), 0,
             wxGROW | wxALL, 5);
  top->Add(group, 0, wxGROW | wxLEFT | wxRIGHT, 5);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* login = new wxButton(parent, wxID_OK, tr("Login"));
  // Default button, so Enter in a field acts as Login.
  login->SetDefault();
  buttons->Add(login, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  buttons->Add(new wxButton(parent, wxID_CANCEL, tr("Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);

  // With set_sizer false the caller places the returned sizer and call_fit is ignored.
  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

bool CheckProxyAddr(const std::string& ipaddr, int port) {
  in_addr address{};
  return inet_aton(ipaddr.c_str(), &address) != 0 && port > 0 && port < 65535;
}

KestroLoginDlg::KestroLoginDlg(wxWindow* parent, wxWindowID id, const wxString& title, Configger& config,
                               bool rememberLoginInfo, const std::string& mailDomain, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style), config(config), rememberLoginInfo(rememberLoginInfo) {
  // The controls must exist before the FindWindow lookups below; each cast relies on its id naming
  // that control.
  LoginDlgFunc(this, mailDomain, true, true);
  userField_ = static_cast<wxTextCtrl*>(FindWindow(ID_TEXTCTRL_USER));
  passwordField_ = static_cast<wxTextCtrl*>(FindWindow(ID_TEXTCTRL_PASSWORD));
  rememberBox_ = static_cast<wxCheckBox*>(FindWindow(ID_CHECKBOX_REMEMBER));
  clearButton_ = static_cast<wxButton*>(FindWindow(ID_BUTTON_CLEARPASSWORD));
  proxyBox_ = static_cast<wxCheckBox*>(FindWindow(ID_CHECKBOX_PROXY));
  ipField_ = static_cast<wxTextCtrl*>(FindWindow(ID_TEXTCTRL_IPADDR));
  portField_ = static_cast<wxSpinCtrl*>(FindWindow(ID_SPINCTRL_PORT));
  Centre();

  // Only OK is bound: Cancel keeps wxDialog's own handling, and OnOk keeps the dialog open by not
  // calling EndModal.
  Bind(wxEVT_BUTTON, &KestroLoginDlg::OnClearPassword, this, ID_BUTTON_CLEARPASSWORD);
  Bind(wxEVT_BUTTON, &KestroLoginDlg::OnOk, this, wxID_OK);

  // Without remembering, the remember box and clear button are hidden and the size hints are
  // recomputed so the dialog shrinks around the rest.
  if (rememberLoginInfo) {
    if (loadRemember()) {
      userField_->ChangeValue(wxString::FromUTF8(username.value_or("")));
      passwordField_->ChangeValue(wxString::FromUTF8(password.value_or("")));
      rememberBox_->SetValue(true);
    }
  } else {
    rememberBox_->Hide();
    clearButton_->Hide();
    GetSizer()->SetSizeHints(this);
  }
  // Proxy settings load whether or not the login is remembered.
  loadProxy();
  proxyBox_->SetValue(enable_proxy);
  ipField_->ChangeValue(wxString::FromUTF8(proxy_ipaddr));
  portField_->SetValue(proxy_port);
}

// Only an empty field takes the preset, so a remembered name wins.
void KestroLoginDlg::presetUserName(const std::string& user) {
  if (userField_->GetValue().empty()) userField_->ChangeValue(wxString::FromUTF8(user));
}

void KestroLoginDlg::showServiceAddress(const std::string& address) {
  auto* line = new wxStaticText(this, ID_TEXT, tr("Log in to:") + " " + wxString::FromUTF8(address));
  // Index 0 puts the line above every other row; refitting grows the dialog to hold it.
  GetSizer()->Insert(0, line, 0, wxLEFT | wxRIGHT | wxTOP, 10);
  GetSizer()->SetSizeHints(this);
}

bool KestroLoginDlg::loadRemember() {
  // Only the presence of the remember key counts, not its value; a missing user name or password
  // then reads as empty.
  if (!config.hasKey(SEC_LOGIN, "remember")) return false;
  rememberme = true;
  username = config.getValue(SEC_LOGIN, "username", std::string()).value_or("");
  password = config.getPassword(SEC_LOGIN, "password").value_or("");
  return true;
}

// Each call saves the store; removing all three keys makes the next loadRemember return false.
void KestroLoginDlg::saveRemember(bool remember) {
  if (remember) {
    config.setValue(SEC_LOGIN, "remember", "True");
    config.setValue(SEC_LOGIN, "username", username.value_or(""));
    config.setPassword(SEC_LOGIN, "password", password.value_or(""));
  } else {
    config.removeKey(SEC_LOGIN, "remember");
    config.removeKey(SEC_LOGIN, "username");
    config.removeKey(SEC_LOGIN, "password");
  }
  config.save();
}

void KestroLoginDlg::loadProxy() {
  // The proxy is on only for the exact text True, as saveProxy writes it.
  enable_proxy = config.getValue(SEC_PROXY, "enable", std::string()).value_or("") == "True";
  proxy_ipaddr = config.getValue(SEC_PROXY, "ipaddr", std::string()).value_or("");
  const std::string port = config.getValue(SEC_PROXY, "port", std::string("0")).value_or("0");
  try {
    std::size_t used = 0;
    // stoi must use the whole text and land in 0..65535: "8080" gives 8080, "80x" stops after 2 of
    // 3 characters and gives 0, "70000" gives 0.
    proxy_port = std::stoi(port, &used);
    if (used != port.size() || proxy_port < 0 || proxy_port > 65535) proxy_port = 0;
  } catch (const std::exception&) {
    proxy_port = 0;  // a hand-edited port that is no number reads as none
  }
}

void KestroLoginDlg::saveProxy() {
  config.setValue(SEC_PROXY, "enable", enable_proxy ? "True" : "False");
  config.setValue(SEC_PROXY, "ipaddr", proxy_ipaddr);
  config.setValue(SEC_PROXY, "port", std::to_string(proxy_port));
  config.save();
}

bool KestroLoginDlg::CheckProxyAddr() const { return kestro::CheckProxyAddr(proxy_ipaddr, proxy_port); }

std::optional<std::string> KestroLoginDlg::GetProxyAddr() const {
  if (!enable_proxy || !CheckProxyAddr()) return std::nullopt;
  return proxy_ipaddr + ":" + std::to_string(proxy_port);
}

// Takes effect at once, without OK: the stored login is removed and the fields and box are
// emptied.
void KestroLoginDlg::OnClearPassword(wxCommandEvent&) {
  username = std::string();
  password = std::string();
  saveRemember(false);
  userField_->ChangeValue(wxEmptyString);
  passwordField_->ChangeValue(wxEmptyString);
  rememberBox_->SetValue(false);
}

void KestroLoginDlg::OnOk(wxCommandEvent&) {
  proxy_ipaddr = fromWx(ipField_->GetValue());
  proxy_port = portField_->GetValue();
  enable_proxy = proxyBox_->GetValue();
  // An invalid enabled proxy shows an error and returns without EndModal, so the dialog stays open
  // and nothing is saved.
  if (enable_proxy && !CheckProxyAddr()) {
    showMSG_Error_INVALID_PROXY_ADDR();
    return;
  }
  // After the check passes, proxy settings are saved even when logins are not remembered, and the
  // typed name and password are copied out.
  saveProxy();
  username = fromWx(userField_->GetValue());
  password = fromWx(passwordField_->GetValue());
  // An unticked box removes a previously stored login.
  if (rememberLoginInfo) saveRemember(rememberBox_->GetValue());
  EndModal(wxID_OK);
}

}  // namespace kestro
