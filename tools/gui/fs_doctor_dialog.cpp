/*
 * Builds and drives the file system doctor's window. FSDoctorDlgFunc lays out the buttons, the
 * activity line and two lists, and the constructor looks them up by id. Every mailbox the dialog's
 * own session opens is wrapped in an ActivityMailbox, so its calls feed the shared counters. Each
 * button hands its mailbox work to _run, which starts it on the BackgroundJob, disables the
 * buttons and runs a timer that rebuilds the activity line from the counters. The job's done
 * callback stops the timer, restores the controls, refills both lists from the doctor's analysis
 * and reports errors or items left alone.
 */
#include "tools/gui/fs_doctor_dialog.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "dialogs/background_job.h"
#include "dialogs/login_dialog.h"
#include "dialogs/message_boxes.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/prompts.h"
#include "dialogs/window_ids.h"
#include "foundation/translation.h"
#include "ostrel/diagnostic_log.h"
#include "storage/gmail_account_factory.h"
#include "tools/doctor_settings.h"
#include "tools/fs_doctor.h"
#include "tools/gui/doctor_activity.h"

namespace kestro {

namespace {

// Looks the English text up in the translation table and turns the UTF-8 result into a wxString.
wxString tr(const char* english) { return wxString::FromUTF8(get_translate_text(english)); }
wxString toWx(const std::string& text) { return wxString::FromUTF8(text); }
std::string count(std::uint64_t value) { return std::to_string(value); }

// Period of the activity timer, so the progress line is rebuilt at most ten times a second.
constexpr int ACTIVITY_TICK_MS = 100;

// With no recorded name the line shows only the node id. With one, it is a path from ROOT:
// placePath "A/B" and name "C" give "ROOT/A/B/C (lost folder)", and an empty or absent placePath
// gives "ROOT/C".
std::string lostFolderLine(const DoctorAnalysis::LostFolder& lost) {
  std::string path = lost.node_id;
  if (lost.name) {
    path = "ROOT";
    if (lost.placePath && !lost.placePath->empty()) path += "/" + *lost.placePath;
    path += "/" + *lost.name;
  }
  return fillTemplate("%s (lost folder)", path);
}

}  // namespace

// Single-column grid whose rows are 0 buttons, 1 activity line, 2 label, 3 invalid row, 4 label
// and 5 data row, so making rows 3 and 5 growable gives any extra height to the two lists.
wxSizer* FSDoctorDlgFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  auto* top = new wxFlexGridSizer(1, 0, 0);
  top->AddGrowableCol(0);
  top->AddGrowableRow(3);
  top->AddGrowableRow(5);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(parent, ID_BUTTON_LOGIN, tr("Login")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  buttons->Add(new wxButton(parent, ID_BUTTON_LOGOUT, tr("Logout")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
  buttons->Add(new wxButton(parent, ID_BUTTON_STARTANALYZE, tr("Start Analyze")), 0,
               wxALIGN_CENTER_VERTICAL | wxALL, 5);
  top->Add(buttons, 0, wxALIGN_LEFT | wxLEFT | wxRIGHT | wxTOP, 5);
  // What the doctor is doing: filled while it works, kept afterwards.
  top->Add(new wxStaticText(parent, wxID_STATIC, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END),
           0, wxGROW | wxLEFT | wxRIGHT, 10);

  // Given in device-independent pixels, so both lists scale on high-DPI screens.
  const wxSize listSize = parent->FromDIP(wxSize(400, 150));
  top->Add(new wxStaticText(parent, ID_TEXT, tr("Invalid Files and Folders:")), 0, wxALIGN_LEFT | wxLEFT | wxTOP, 10);
  auto* invalidRow = new wxBoxSizer(wxHORIZONTAL);
  invalidRow->Add(new wxListBox(parent, ID_LISTBOX_FILEFOLDERS, wxDefaultPosition, listSize, 0, nullptr,
                                wxLB_SINGLE | wxLB_HSCROLL),
                  1, wxGROW | wxALL, 5);
  invalidRow->Add(new wxButton(parent, ID_BUTTON_DELETEALLFF, tr("Delete All")), 0, wxALIGN_TOP | wxALL, 5);
  top->Add(invalidRow, 1, wxGROW | wxLEFT | wxRIGHT, 5);

  top->Add(new wxStaticText(parent, ID_TEXT, tr("Restoreable Data:")), 0, wxALIGN_LEFT | wxLEFT | wxTOP, 10);
  auto* dataRow = new wxBoxSizer(wxHORIZONTAL);
  dataRow->Add(new wxListBox(parent, ID_LISTBOX_DATAENTRIES, wxDefaultPosition, listSize, 0, nullptr,
                             wxLB_SINGLE | wxLB_HSCROLL),
               1, wxGROW | wxALL, 5);
  dataRow->Add(new wxButton(parent, ID_BUTTON_RESTOREDATA, tr("Restore All")), 0, wxALIGN_TOP | wxALL, 5);
  top->Add(dataRow, 1, wxGROW | wxLEFT | wxRIGHT | wxBOTTOM, 5);

  // With set_sizer false the caller gets the sizer unattached, and call_fit is ignored.
  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

FSDoctorDlg::FSDoctorDlg(wxWindow* parent, wxWindowID id, const wxString& title, Configger& config,
                         DoctorConnection connection, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style),
      config(config),
      connection_(std::move(connection)),
      activity_(std::make_shared<DoctorActivity>()),
      timer_(this),
      job_(std::make_unique<BackgroundJob>(*this)) {
  // Uses the connection's own factory when it has one, else a Gmail account factory for its
  // endpoints.
  MailboxFactory inner =
      connection_.mailboxFactory ? connection_.mailboxFactory : gmailAccountFactory(connection_.endpoints);
  // A copy of the shared pointer, so the factory lambda co-owns the counters rather than reaching
  // them through this.
  auto activity = activity_;
  // Its own session, without a log sink: the doctor shares nothing with the main window.
  manager_ = std::make_unique<NodeManager>(
      [inner, activity](const std::string& user, const std::string& password,
                        const std::optional<std::string>& proxy) -> std::unique_ptr<Mailbox> {
        // Each mailbox of the session is wrapped, so its searches, reads, trashes and sends add to
        // the counters OnTimer shows.
        return std::make_unique<ActivityMailbox>(inner(user, password, proxy), activity);
      },
      connection_.storage, nullptr);
  doctor_ = std::make_unique<FsDoctor>(*manager_, doctorOptionsFrom(config));

  FSDoctorDlgFunc(this, true, true);
  // These lookups rely on the ids FSDoctorDlgFunc assigned, and each cast assumes that id names a
  // window of that type.
  login_ = static_cast<wxButton*>(FindWindow(ID_BUTTON_LOGIN));
  logout_ = static_cast<wxButton*>(FindWindow(ID_BUTTON_LOGOUT));
  analyze_ = static_cast<wxButton*>(FindWindow(ID_BUTTON_STARTANALYZE));
  deleteAll_ = static_cast<wxButton*>(FindWindow(ID_BUTTON_DELETEALLFF));
  restoreAll_ = static_cast<wxButton*>(FindWindow(ID_BUTTON_RESTOREDATA));
  invalidList_ = static_cast<wxListBox*>(FindWindow(ID_LISTBOX_FILEFOLDERS));
  dataList_ = static_cast<wxListBox*>(FindWindow(ID_LISTBOX_DATAENTRIES));
  // The activity line is the only child FSDoctorDlgFunc creates with wxID_STATIC; the labels use
  // ID_TEXT.
  activityLine_ = static_cast<wxStaticText*>(FindWindow(wxID_STATIC));
  // Starts logged out, so only Login is enabled.
  EnableCtrls4Login(false);

  Bind(wxEVT_BUTTON, &FSDoctorDlg::OnBtnLogin, this, ID_BUTTON_LOGIN);
  Bind(wxEVT_BUTTON, &FSDoctorDlg::OnBtnLogout, this, ID_BUTTON_LOGOUT);
  Bind(wxEVT_BUTTON, &FSDoctorDlg::OnBtnStartAnalyze, this, ID_BUTTON_STARTANALYZE);
  Bind(wxEVT_BUTTON, &FSDoctorDlg::OnBtnDeleteAllFF, this, ID_BUTTON_DELETEALLFF);
  Bind(wxEVT_BUTTON, &FSDoctorDlg::OnBtnRestoreData, this, ID_BUTTON_RESTOREDATA);
  Bind(wxEVT_CLOSE_WINDOW, &FSDoctorDlg::OnClose, this);
  Bind(wxEVT_TIMER, &FSDoctorDlg::OnTimer, this, timer_.GetId());
}

FSDoctorDlg::~FSDoctorDlg() {
  // OnTimer dereferences job_, so the timer stops before job_ is reset.
  timer_.Stop();
  job_.reset();  // a running exchange ends before the doctor and its session go
}

bool FSDoctorDlg::isLogined() const { return manager_->isLogined(); }
bool FSDoctorDlg::working() const { return job_->busy(); }
// OnTimer compares its new text with this, so an unchanged line is not set again.
std::string FSDoctorDlg::activityText() const { return std::string(activityLine_->GetLabel().utf8_str()); }

std::vector<std::string> FSDoctorDlg::invalidLines() const {
  std::vector<std::string> lines;
  for (const wxString& line : invalidList_->GetStrings()) lines.emplace_back(line.utf8_str());
  return lines;
}

std::vector<std::string> FSDoctorDlg::restorableLines() const {
  std::vector<std::string> lines;
  for (const wxString& line : dataList_->GetStrings()) lines.emplace_back(line.utf8_str());
  return lines;
}

// Buttons need both an idle job and the matching login state, while the lists follow the login
// state only. Logged in and busy, for example, turns off every button but leaves both lists
// enabled.
void FSDoctorDlg::EnableCtrls4Login(bool logined) {
  const bool idle = !job_->busy();
  login_->Enable(idle && !logined);
  for (wxWindow* control : std::initializer_list<wxWindow*>{logout_, analyze_, deleteAll_, restoreAll_}) {
    control->Enable(idle && logined);
  }
  invalidList_->Enable(logined);
  dataList_->Enable(logined);
}

// The tooltip carries the whole text, because the line is ellipsized at its end when too narrow.
void FSDoctorDlg::_setActivity(const std::string& text) {
  activityLine_->SetLabel(toWx(text));
  activityLine_->SetToolTip(toWx(text));
}

void FSDoctorDlg::_run(const std::string& activity, std::function<void()> work,
                       std::function<void(const std::optional<std::string>&)> done) {
  // The counters restart, so the progress line and the final totals count only this job.
  activity_->reset();
  runningActivity_ = activity;
  // When the job does not start, the cursor, buttons, activity line and timer are left as they
  // were.
  if (!job_->start(std::move(work), [this, done = std::move(done)](const std::optional<std::string>& error) {
        timer_.Stop();
        SetCursor(wxNullCursor);
        EnableCtrls4Login(manager_->isLogined());
        done(error);
      })) {
    return;
  }
  SetCursor(wxCursor(wxCURSOR_ARROWWAIT));
  // Runs after the job has started, so the controls follow the busy state and the buttons turn
  // off.
  EnableCtrls4Login(manager_->isLogined());
  _setActivity(activity);
  timer_.Start(ACTIVITY_TICK_MS);
}

void FSDoctorDlg::OnTimer(wxTimerEvent&) {
  if (!job_->busy()) return;
  std::string progress = runningActivity_;
  // Listed threads and read conversations are summed as messages read: 40 listed and 3 read give
  // "... 43 messages read". A counter still at zero adds nothing.
  if (activity_->threadsListed > 0 || activity_->conversationsRead > 0) {
    progress += " " + fillTemplate("%s messages read", count(activity_->threadsListed + activity_->conversationsRead));
  }
  if (activity_->threadsTrashed > 0) progress += " " + fillTemplate("%s trashed", count(activity_->threadsTrashed));
  if (activity_->messagesSent > 0) progress += " " + fillTemplate("%s entries sent", count(activity_->messagesSent));
  if (progress != activityText()) _setActivity(progress);
}

void FSDoctorDlg::OnClose(wxCloseEvent& event) {
  // A mailbox exchange is under way: the dialog stays until it ends.
  if (job_->busy() && event.CanVeto()) {
    event.Veto();
    return;
  }
  event.Skip();
}

void FSDoctorDlg::OnBtnLogin(wxCommandEvent&) {
  if (job_->busy()) return;
  std::string user;
  std::string password;
  std::optional<std::string> proxy;
  {
    KestroLoginDlg dialog(this, wxID_ANY, "Login", config, true, connection_.endpoints.mailDomain);
    dialog.showServiceAddress(connection_.endpoints.serviceAddress());
    if (prompts().showModal(dialog) != wxID_OK) return;
    if (!dialog.username || !dialog.password) return;
    user = *dialog.username;
    password = *dialog.password;
    proxy = dialog.GetProxyAddr();
  }
  // Carries login's result from the worker thread to the done callback, which both lambdas share.
  auto loggedIn = std::make_shared<bool>(false);
  _run(
      get_translate_text("Logging in ..."),
      [this, user, password, proxy, loggedIn] { *loggedIn = manager_->login(user, password, proxy); },
      [this, loggedIn](const std::optional<std::string>& error) {
        EnableCtrls4Login(manager_->isLogined());
        // Login fails either with an error from the job or with login returning false; only an
        // error is logged.
        if (error || !*loggedIn) {
          if (error) KS_LOG_WARN("the doctor's login failed: {}", *error);
          _setActivity(get_translate_text("Failed to login."));
          showMSG_Error_LOGIN_FAILED();
          return;
        }
        _setActivity(get_translate_text("Logining successfully."));
      });
}

void FSDoctorDlg::OnBtnLogout(wxCommandEvent&) {
  if (job_->busy()) return;
  // Runs directly on the GUI thread. The lists keep their lines but are disabled with the other
  // controls.
  manager_->logout();
  EnableCtrls4Login(false);
  _setActivity("");
}

// The invalid list shows invalid entries, then spare copies by the kept copy's path, then
// incomplete data by its first part's body, or its data id when the body is empty. The data list
// shows restorable data, then lost folders. It is rebuilt after every repair, so repaired items
// drop out.
void FSDoctorDlg::_fillLists() {
  const DoctorAnalysis& analysis = doctor_->analysis();
  wxArrayString invalid;
  for (const auto& entry : analysis.invalidEntries()) invalid.Add(toWx(analysis.currentPath(entry.entry)));
  for (const auto& copies : analysis.spareCopies()) {
    invalid.Add(toWx(fillTemplate("%s (spare copy)", analysis.currentPath(copies.kept))));
  }
  for (const auto& group : analysis.incompleteData()) {
    invalid.Add(toWx(fillTemplate("%s (incomplete data)", group.firstPart().body.value_or(group.data_id))));
  }
  wxArrayString data;
  for (const auto& group : analysis.restorableData()) data.Add(toWx(group.firstPart().body.value_or(group.data_id)));
  for (const auto& lost : analysis.lostFolders()) data.Add(toWx(lostFolderLine(lost)));
  invalidList_->Set(invalid);
  dataList_->Set(data);
}

void FSDoctorDlg::OnBtnStartAnalyze(wxCommandEvent&) {
  if (job_->busy() || !manager_->isLogined()) return;
  // Cleared before the job, so a failed analysis leaves analysed_ false and nothing to delete or
  // restore.
  analysed_ = false;
  invalidList_->Clear();
  dataList_->Clear();
  _run(get_translate_text("Analysing the stored file system ..."), [this] { doctor_->startAnalyze(); },
       [this](const std::optional<std::string>& error) {
         if (error) {
           _setActivity(fillTemplate("Failed: %s", *error));
           ShowErrorMsgBox(fillTemplate("Failed to read the stored messages: %s", *error));
           return;
         }
         analysed_ = true;
         _fillLists();
         // The counts are list lines, so spare copies and incomplete data count as invalid and
         // lost folders as restorable.
         _setActivity(fillTemplate("Analysis done: %s invalid, %s restoreable.", count(invalidList_->GetCount()),
                                   count(dataList_->GetCount())));
       });
}

bool FSDoctorDlg::_somethingToDelete() const {
  const DoctorAnalysis& analysis = doctor_->analysis();
  // These are the same three groups the invalid list shows, and Delete All repairs all of them.
  return analysed_ && (!analysis.invalidEntries().empty() || !analysis.spareCopies().empty() ||
                       !analysis.incompleteData().empty());
}

bool FSDoctorDlg::_somethingToRestore() const {
  const DoctorAnalysis& analysis = doctor_->analysis();
  return analysed_ && (!analysis.restorableData().empty() || !analysis.lostFolders().empty());
}

void FSDoctorDlg::_reportLeftAlone(const std::vector<RepairOutcome>& outcomes) {
  std::vector<std::string> leftAlone;
  for (const RepairOutcome& outcome : outcomes) {
    // Each outcome that was not repaired becomes one line of the form "item: note".
    if (!outcome.repaired) leftAlone.push_back(outcome.item + ": " + outcome.note);
  }
  if (!leftAlone.empty()) ShowInfoMsgBox(get_translate_text("These were left alone:"), leftAlone);
}

void FSDoctorDlg::OnBtnDeleteAllFF(wxCommandEvent&) {
  if (job_->busy() || !manager_->isLogined() || !_somethingToDelete()) return;
  // The doctor's own questions stand as they are, untranslated.
  if (ShowConfirmMsgBox("Are you sure to delete all invalid fils and folders?") != ANSWER_YES) return;
  // Filled on the worker thread and read by done, which shares it.
  auto outcomes = std::make_shared<std::vector<RepairOutcome>>();
  _run(
      get_translate_text("Deleting invalid entries ..."),
      [this, outcomes] {
        // Invalid entries and spare copies go first. An exception there skips the incomplete data,
        // and the error path then refills the lists with what is left.
        for (auto& outcome : doctor_->deleteAllInvalid()) outcomes->push_back(std::move(outcome));
        for (auto& outcome : doctor_->deleteIncompleteData()) outcomes->push_back(std::move(outcome));
      },
      [this, outcomes](const std::optional<std::string>& error) {
        _fillLists();
        if (error) {
          _setActivity(fillTemplate("Failed: %s", *error));
          ShowErrorMsgBox(fillTemplate("Failed to delete the invalid entries: %s\nThe entries still listed were "
                                       "not deleted.",
                                       *error));
          return;
        }
        // Reports threads actually trashed, counted only when trashThread succeeds, which need not
        // equal the number of items.
        _setActivity(fillTemplate("Deleted: %s trashed.", count(activity_->threadsTrashed)));
        _reportLeftAlone(*outcomes);
      });
}

void FSDoctorDlg::OnBtnRestoreData(wxCommandEvent&) {
  if (job_->busy() || !manager_->isLogined() || !_somethingToRestore()) return;
  if (ShowConfirmMsgBox("Are you sure to restore all data?") != ANSWER_YES) return;
  auto outcomes = std::make_shared<std::vector<RepairOutcome>>();
  // restoreAllData may sleep out the confirm delay; on the worker thread the dialog keeps painting
  // meanwhile.
  _run(
      get_translate_text("Restoring data ..."), [this, outcomes] { *outcomes = doctor_->restoreAllData(); },
      [this, outcomes](const std::optional<std::string>& error) {
        _fillLists();
        if (error) {
          _setActivity(fillTemplate("Failed: %s", *error));
          ShowErrorMsgBox(fillTemplate("Failed to restore the data: %s\nThe data still listed was not restored.",
                                       *error));
          return;
        }
        _setActivity(fillTemplate("Restored: %s entries sent.", count(activity_->messagesSent)));
        _reportLeftAlone(*outcomes);
      });
}

}  // namespace kestro
