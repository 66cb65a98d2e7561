/*
 * Lays out the message editor and runs its send as a BackgroundJob. OnSendMsg refuses a blank
 * text, disables the editor and the button, and starts the job with copies of the sender and the
 * text. The completion callback re-enables them, then either reports the failure or thanks the
 * user and ends the dialog with wxID_OK. OnClose refuses any close request that can be vetoed
 * while the job is busy.
 */
#include "dialogs/write_to_author_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "dialogs/background_job.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/window_ids.h"
#include "foundation/translation.h"
#include "ostrel/diagnostic_log.h"

namespace kestro {

namespace {
wxString tr(const char* english) { return wxString::FromUTF8(get_translate_text(english)); }
}  // namespace

wxSizer* WriteMsgToAuthorDlgFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  auto* top = new wxFlexGridSizer(1, 0, 0);
  top->AddGrowableCol(0);
  top->AddGrowableRow(0);
  top->Add(new wxTextCtrl(parent, ID_TEXTCTRL_BODY, tr("Hi Kestro team, "), wxDefaultPosition,
                          parent->FromDIP(wxSize(300, 160)), wxTE_MULTILINE),
           0, wxGROW | wxALL, 5);
  auto* send = new wxButton(parent, ID_BTN_SEND, tr("Send"));
  send->SetDefault();
  top->Add(send, 0, wxALIGN_RIGHT | wxALL, 5);
  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

KestroWrite2AuthorDlg::KestroWrite2AuthorDlg(Sender sender, wxWindow* parent, wxWindowID id, const wxString& title,
                                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style),
      sender_(std::move(sender)),
      job_(std::make_unique<BackgroundJob>(*this)) {
  WriteMsgToAuthorDlgFunc(this, true, true);
  body_ = static_cast<wxTextCtrl*>(FindWindow(ID_TEXTCTRL_BODY));
  send_ = static_cast<wxButton*>(FindWindow(ID_BTN_SEND));
  Centre();
  Bind(wxEVT_BUTTON, &KestroWrite2AuthorDlg::OnSendMsg, this, ID_BTN_SEND);
  Bind(wxEVT_CLOSE_WINDOW, &KestroWrite2AuthorDlg::OnClose, this);
}

KestroWrite2AuthorDlg::~KestroWrite2AuthorDlg() = default;

// The job's busy state is the only record of a send in progress; the dialog keeps no flag of its
// own.
bool KestroWrite2AuthorDlg::sending() const { return job_->busy(); }

void KestroWrite2AuthorDlg::_setSending(bool sending) {
  body_->Enable(!sending);
  send_->Enable(!sending);
  if (sending) {
    SetCursor(wxCursor(wxCURSOR_WAIT));
  } else {
    SetCursor(wxNullCursor);
  }
}

void KestroWrite2AuthorDlg::OnSendMsg(wxCommandEvent&) {
  // Guards against a second start while a send is still running.
  if (job_->busy()) return;
  const std::string body(body_->GetValue().utf8_str());
  // Only a wholly empty text is refused; a text of spaces is sent.
  if (body.empty()) {
    showMSG_Info_MSG_CANNOT_BE_BLANK();
    return;
  }
  _setSending(true);
  // The worker gets copies of the sender and the text, so it reads no dialog member; the second
  // callable receives an error text, or nothing on success.
  job_->start([sender = sender_, body] { sender(body); },
              [this](const std::optional<std::string>& error) {
                _setSending(false);
                if (error) {
                  KS_LOG_WARN("the message to the maker was not sent: {}", *error);
                  showMSG_MSG_SENT_FAILED();
                  return;
                }
                // The thanks come over the dialog: hiding a modal dialog first would end
                // its modal loop with a cancel code.
                showMSG_Info_MSG_THANKYOU();
                EndModal(wxID_OK);
              });
}

void KestroWrite2AuthorDlg::OnClose(wxCloseEvent& event) {
  // The send is under way: the dialog stays until it ends (within its attempts).
  if (job_->busy() && event.CanVeto()) {
    event.Veto();
    return;
  }
  // Skipping lets the dialog's default close handling run; a forced close that cannot be vetoed
  // goes ahead even in the middle of a send.
  event.Skip();
}

}  // namespace kestro
