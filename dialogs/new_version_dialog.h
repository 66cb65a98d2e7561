#pragma once
// The notice shown once when the start-up check found a newer version: the maker's
// update page in an HTML view. The page is fetched on a thread of its own, so the
// notice opens at once and keeps painting; a page that cannot be reached leaves the
// view with a short line saying so, and the notice still closes normally.
// A link clicked in the page opens in the desktop's browser, not in the view.
// GUI thread only; built, shown and destroyed by its caller.

#include <wx/dialog.h>
#include <wx/html/htmlwin.h>

#include <memory>
#include <string>

namespace kestro {

class BackgroundJob;

// An HTML view whose links open with the desktop's "open" action (ShellOpen). Links
// relative to the shown page are made absolute against `baseAddress` first.
class MyHtmlWindow : public wxHtmlWindow {
 public:
  MyHtmlWindow(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize);

  void setBaseAddress(std::string address) { baseAddress_ = std::move(address); }
  // The address a link of the page leads to.
  std::string resolveLink(const std::string& href) const;
  // What a click on a link does: the desktop opens the address it leads to.
  void openLink(const std::string& href);

 protected:
  void OnLinkClicked(const wxHtmlLinkInfo& link) override;

 private:
  std::string baseAddress_;
};

// The page at `address` (http or https), at most 1 MiB, within about 15 s. Throws
// std::runtime_error naming what failed (no connection, an error status).
std::string fetchWebPage(const std::string& address);

wxSizer* NewVersionDetectedDlgFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);

class KestroNewVersionDetectedDlg : public wxDialog {
 public:
  KestroNewVersionDetectedDlg(wxWindow* parent, wxWindowID id, const wxString& title, const std::string& updatePageUrl,
                              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~KestroNewVersionDetectedDlg() override;

  MyHtmlWindow* htmlView() const { return html_; }
  // Whether the update page has arrived or failed.
  bool pageSettled() const { return settled_; }

 private:
  MyHtmlWindow* html_ = nullptr;
  bool settled_ = false;
  std::shared_ptr<std::string> page_;
  std::unique_ptr<BackgroundJob> job_;
};

}  // namespace kestro
