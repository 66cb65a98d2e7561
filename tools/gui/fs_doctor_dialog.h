#pragma once
// FSDoctorDlg: the file system doctor's window. It logs in with a session of its own
// (the login dialog; the proxy given there is used, so a user who reaches the service
// only through the proxy can use the doctor too), reads and analyses the whole stored
// file system (tools/fs_doctor.h) and repairs it on request: "Delete All" trashes the
// entries listed as invalid (with spare copies and incomplete data), "Restore All"
// gives the restorable data and lost folders their entries back.
//
// Every mailbox exchange (login, analysis, deletion, restore) runs on a thread of its
// own, so the dialog keeps painting and shows what it is doing (messages read, entries
// trashed, entries sent); meanwhile every button is disabled and the dialog does not
// close, so one thing happens at a time. A failure is told in an error box; the lists
// then keep what was not repaired. Items the doctor left alone at its second look
// (tools/fs_doctor.h) are listed in an information box and stay in the lists.
// GUI thread only; built, shown and destroyed by its caller.

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/service_endpoints.h"
#include "ostrel/configger.h"
#include "storage/node_manager.h"
#include "storage/storage_settings.h"

class wxButton;
class wxListBox;
class wxStaticText;

namespace kestro {

class BackgroundJob;
class FsDoctor;
struct DoctorActivity;
struct RepairOutcome;

// How the doctor reaches the service.
struct DoctorConnection {
  ServiceEndpoints endpoints;  // the mail domain shown in the login dialog; the account's endpoints
  StorageSettings storage;
  MailboxFactory mailboxFactory;  // empty: GmailAccount for `endpoints`
};

wxSizer* FSDoctorDlgFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);

class FSDoctorDlg : public wxDialog {
 public:
  FSDoctorDlg(wxWindow* parent, wxWindowID id, const wxString& title, Configger& config, DoctorConnection connection,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~FSDoctorDlg() override;

  // Logout, Start Analyze, Delete All, Restore All and both lists enabled exactly when
  // logged in; Login exactly when not (and all buttons off while working).
  void EnableCtrls4Login(bool logined);
  bool isLogined() const;
  // Whether a mailbox exchange is under way.
  bool working() const;
  // The line under the buttons: what the doctor is doing or did last.
  std::string activityText() const;
  std::vector<std::string> invalidLines() const;
  std::vector<std::string> restorableLines() const;

 private:
  void OnBtnLogin(wxCommandEvent& event);
  void OnBtnLogout(wxCommandEvent& event);
  void OnBtnStartAnalyze(wxCommandEvent& event);
  void OnBtnDeleteAllFF(wxCommandEvent& event);
  void OnBtnRestoreData(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnTimer(wxTimerEvent& event);

  // Runs `work` off the GUI thread with the buttons disabled; `done` on the GUI thread.
  void _run(const std::string& activity, std::function<void()> work,
            std::function<void(const std::optional<std::string>&)> done);
  void _fillLists();
  void _reportLeftAlone(const std::vector<RepairOutcome>& outcomes);
  void _setActivity(const std::string& text);
  bool _somethingToDelete() const;
  bool _somethingToRestore() const;

  Configger& config;
  DoctorConnection connection_;
  std::shared_ptr<DoctorActivity> activity_;
  std::unique_ptr<NodeManager> manager_;
  std::unique_ptr<FsDoctor> doctor_;
  bool analysed_ = false;
  std::string runningActivity_;
  wxButton* login_ = nullptr;
  wxButton* logout_ = nullptr;
  wxButton* analyze_ = nullptr;
  wxButton* deleteAll_ = nullptr;
  wxButton* restoreAll_ = nullptr;
  wxListBox* invalidList_ = nullptr;
  wxListBox* dataList_ = nullptr;
  wxStaticText* activityLine_ = nullptr;
  wxTimer timer_;
  // Last: destroyed first, so a running job ends before anything it uses goes.
  std::unique_ptr<BackgroundJob> job_;
};

}  // namespace kestro
