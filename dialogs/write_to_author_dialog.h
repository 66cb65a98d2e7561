#pragma once
// KestroWrite2AuthorDlg: a small editor in which the logged-in user writes a message to
// the maker; "Send" sends it from the user's own account. A blank text is refused with
// a notice. The send runs on a thread of its own while the editor and "Send" are
// disabled (the dialog keeps painting and does not close meanwhile); on success the
// dialog thanks the user and closes with wxID_OK, on failure it says so and stays open
// with the text unchanged. The close box closes it otherwise.
// GUI thread only; built, shown and destroyed by its caller.

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <string>

class wxButton;
class wxTextCtrl;

namespace kestro {

class BackgroundJob;

wxSizer* WriteMsgToAuthorDlgFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);

class KestroWrite2AuthorDlg : public wxDialog {
 public:
  // Sends the body to the maker; throws when the send failed after its attempts. Runs
  // on the dialog's own thread, while nothing else uses the account.
  using Sender = std::function<void(const std::string& body)>;

  KestroWrite2AuthorDlg(Sender sender, wxWindow* parent, wxWindowID id, const wxString& title,
                        const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                        long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~KestroWrite2AuthorDlg() override;

  bool sending() const;

 private:
  void OnSendMsg(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void _setSending(bool sending);

  Sender sender_;
  wxTextCtrl* body_ = nullptr;
  wxButton* send_ = nullptr;
  std::unique_ptr<BackgroundJob> job_;
};

}  // namespace kestro
