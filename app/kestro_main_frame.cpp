/*
 * Builds and runs the main window. The constructor wraps the account factory for a NodeManager,
 * starts one command worker thread, builds menus, toolbar, splitters and controls from the
 * resource functions, and queues a version check. Commands go to the worker through queueCommand;
 * log lines written off the GUI thread come back through the GuiDispatcher. A state value set by
 * the _switchTo helpers decides which controls and menu items are usable, and a 100 ms timer ends
 * the running state once the worker is idle. Closing throws a shared switch that makes mailbox
 * calls fail, closes the dispatcher and stops the worker; the destructor joins it.
 */
#include "app/kestro_main_frame.h"

#include <wx/artprov.h>
#include <wx/colour.h>
#include <wx/thread.h>
#include <wx/gdicmn.h>
#include <wx/icon.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include <algorithm>

#include "app/file_list_ctrl.h"
#include "app/main_resources.h"
#include "app/program_data.h"
#include "app/window_text.h"
#include "cli/counting_mailbox.h"
#include "commands/get_latest_version_cmd.h"
#include "commands/login_cmd.h"
#include "dialogs/login_dialog.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/prompts.h"
#include "dialogs/window_ids.h"
#include "foundation/language_startup.h"
#include "foundation/translation.h"
#include "ostrel/diagnostic_log.h"
#include "storage/dir_node.h"
#include "storage/gmail_account_factory.h"

namespace kestro {

namespace {


// The timer period: the running indicator advances and the transfer text is refreshed at most ten
// times a second.
constexpr int TIMER_INTERVAL_MS = 100;

}  // namespace

// One frame is shown per timer tick, so the four frames cycle every 400 ms.
const std::array<const char*, 4> KestroMainFrame::RUNNING_INDICATOR = {" | ", " / ", "--", " \\ "};

KestroMainFrame::KestroMainFrame(wxWindow* parent, const wxString& title, Configger& config, FrameSettings settings)
    : wxFrame(parent, wxID_ANY, title),
      BasicLogger(std::string(TIME_FORMAT1)),
      config(config),
      settings_(std::move(settings)),
      status_logger(this),
      closeSwitch_(std::make_shared<std::atomic<bool>>(false)),
      dispatcher_(std::make_shared<GuiDispatcher>()),
      timer(this) {
  // Every account the manager builds stops its traffic once the window closes, and
  // counts the data bytes it moves for the status bar's transfer progress.
  MailboxFactory inner = settings_.mailboxFactory ? settings_.mailboxFactory : gmailAccountFactory(settings_.endpoints);
  // Each mailbox is wrapped twice: ClosableMailbox checks closeSwitch_ so traffic stops once the
  // window closes, and CountingMailbox around it reports each data byte count to transferStatus_.
  // The lambda captures the factory and both shared objects by value.
  node_manager = std::make_unique<NodeManager>(
      [inner, closed = closeSwitch_, progress = transferStatus_](
          const std::string& user, const std::string& password,
          const std::optional<std::string>& proxy) -> std::unique_ptr<Mailbox> {
        return std::make_unique<CountingMailbox>(std::make_unique<ClosableMailbox>(inner(user, password, proxy), closed),
                                                 [progress](std::uint64_t bytes) { progress->addBytes(bytes); });
      },
      settings_.storage, this);

  SetMenuBar(MainMenuBarFunc());
  // Field 1 carries the status text with the running indicator, written by _SetStatusText and
  // OnTimer.
  CreateStatusBar(2);
  // Field 0 shows the tool help and, during a transfer, the current file's progress
  // ("2048.0 KB / 256.0 MB  1%  85.3 MB/s"), which needs more than 200 px.
  const int widths[] = {280, -1};
  GetStatusBar()->SetStatusWidths(2, widths);
  MainToolBarFunc(CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT));

  // The queue and its worker exist before anything below queues a command, such as the version
  // check.
  _cmdqueue = std::make_unique<CommandQueue>();
  _cmdprocessthread = std::make_unique<CommandProcesserThread>(*_cmdqueue);
  _cmdprocessthread->start();

  MainPanelFunc(this, true, true);
  // The controls exist only after MainPanelFunc has built the panel; they are looked up by their
  // resource ids.
  dir_tree = static_cast<wxTreeCtrl*>(FindWindow(ID_TREECTRL_DIRTREE));
  file_list = static_cast<FileListCtrl*>(FindWindow(ID_LISTCTRL_FILELIST));
  log_panel = static_cast<wxTextCtrl*>(FindWindow(ID_TEXTCTRL_MAINLOG));
  _initDirTreeCtrl();
  _initFileListCtrl();

  auto* top = static_cast<wxSplitterWindow*>(FindWindow(ID_SPLITTER_TOP));
  top->SetSashPosition(180);
  top->SetMinimumPaneSize(20);
  top->SetWindowStyleFlag(top->GetWindowStyleFlag() | wxSP_NOBORDER);
  auto* main = static_cast<wxSplitterWindow*>(FindWindow(ID_SPLITTER_MAIN));
  main->SetSashPosition(150);
  main->SetMinimumPaneSize(50);
  main->SetWindowStyleFlag(main->GetWindowStyleFlag() | wxSP_NOBORDER);
  main->SetSashGravity(1.0);  // a resize goes to the top pane; the log keeps its height

  const wxSize small(16, 16);
  // The bitmaps take indices 0, 1 and 2 in the order added; the frame owns the list and both
  // controls only borrow it, which is why the destructor detaches them.
  imgList = std::make_unique<wxImageList>(16, 16, true, 3);
  imgList->Add(wxArtProvider::GetBitmap(wxART_FOLDER, wxART_OTHER, small));
  imgList->Add(wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_OTHER, small));
  imgList->Add(wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, small));
  dir_tree->SetImageList(imgList.get());
  file_list->SetImageList(imgList.get(), wxIMAGE_LIST_SMALL);

  // Only these two controls follow the enable state; menu and toolbar items are decided in
  // OnUpdateUIRange.
  enableControls = {file_list, dir_tree};
  actionItems = {ID_MENU_UPLOADFILE,   ID_MENU_UPLOADFILE_WITHTIMESTAMP, ID_MENU_DOWNLOADFILE,
                 ID_MENU_DELETEFILE,   ID_MENU_DELETEFOLDER,             ID_MENU_NEWFOLDER,
                 ID_MENU_RENAMEFOLDER, ID_MENU_RENAMEFILE,               ID_MENU_DOWNLOADFOLDER,
                 ID_MENU_WRITEMSGTOAUTHOR};
  // Deleting or renaming the root folder is never offered.
  rootDisableActionItems = {ID_MENU_DELETEFOLDER, ID_MENU_RENAMEFOLDER};

  timer.Start(TIMER_INTERVAL_MS);
  _switchToNoLogined();
  running_counter = 0;
  _status_text.clear();
  EnableControls(false);

  popupmenus.reset(PopupMenusBarFunc());
  fileListPopupMenu = popupmenus->GetMenu(0);

  const std::filesystem::path icon = programDataDir() / WINDOW_ICON_FILE;
  if (std::filesystem::exists(icon)) {
    wxIcon windowIcon(toWx(icon.string()), wxBITMAP_TYPE_ICO);
    if (windowIcon.IsOk()) SetIcon(windowIcon);
  }

  const std::string localeName = languageNameFromLocale(setUserDefaultLocale());
  _SetStatusText(fillTemplate("Default language is %s", localeName));
  _SetStatusText(fillTemplate("Current version is %s", KS_CURRENT_VERSION));

  toolsAndHelp_ = std::make_unique<ToolsAndHelp>(*this, config, settings_);
  GetLatestVersionCmd::Callbacks versionCallbacks;
  versionCallbacks.handler = this;
  versionCallbacks.onSuccess = onGui<LatestVersionResult>(
      [this](const LatestVersionResult& result) { toolsAndHelp_->latestVersionKnown(result); }, false);
  // An empty configured address is passed as no address rather than as an empty string.
  queueCommand(std::make_shared<GetLatestVersionCmd>(
      versionCallbacks, settings_.latestVersionUrl.empty() ? std::nullopt
                                                           : std::optional<std::string>(settings_.latestVersionUrl)));

  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuLogin, this, ID_MENU_LOGIN);
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuLogout, this, ID_MENU_LOGOUT);
  Bind(wxEVT_MENU, &KestroMainFrame::OnMenuExit, this, ID_MENU_EXIT);
  Bind(wxEVT_CLOSE_WINDOW, &KestroMainFrame::OnCloseWindow, this);
  // One handler covers every id in the range from ID_MENU_LOGIN to ID_MENU_ABOUT.
  Bind(wxEVT_UPDATE_UI, &KestroMainFrame::OnUpdateUIRange, this, ID_MENU_LOGIN, ID_MENU_ABOUT);
  Bind(wxEVT_TIMER, &KestroMainFrame::OnTimer, this, timer.GetId());
  file_list->Bind(wxEVT_SIZE, &KestroMainFrame::OnFileListCtrlSize, this);
  Bind(wxEVT_TREE_ITEM_EXPANDED, &KestroMainFrame::OnFolderExpanded, this, ID_TREECTRL_DIRTREE);
  Bind(wxEVT_TREE_SEL_CHANGED, &KestroMainFrame::OnFolderItemSelChange, this, ID_TREECTRL_DIRTREE);
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &KestroMainFrame::OnFilelistItemRightClick, this, ID_LISTCTRL_FILELIST);
  Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, [](wxListEvent&) {}, ID_LISTCTRL_FILELIST);  // every edit may begin
  _bindFolderOperations();
  _bindFileTransfers();
  _bindRenamesAndMoves();
}

KestroMainFrame::~KestroMainFrame() {
  // The worker may still be finishing a command that writes log lines through this
  // frame; end it before any member goes. Closing already threw the switch and closed
  // the dispatcher; a frame destroyed without a close request gets the same here.
  closeSwitch_->store(true);
  dispatcher_->close();
  // Cancel, stop, then join: queued commands are dropped first so the worker has nothing left to
  // start, and the join waits for the command under way.
  _cmdqueue->cancelAllCmds();
  _cmdprocessthread->stopThread();
  _cmdprocessthread->join();
  // The controls must not keep pointers into imgList, which is released with the other members
  // after this body.
  dir_tree->SetImageList(nullptr);
  file_list->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

void KestroMainFrame::queueCommand(std::shared_ptr<ParamsCmd> command) { _cmdqueue->appendCmd(std::move(command)); }

// ---- status text and log panel ----

void KestroMainFrame::_SetStatusText(const std::string& text, std::optional<LogFlag> flag) {
  // Kept so OnTimer can redraw field 1 with the indicator appended.
  _status_text = text;
  SetStatusText(toWx(text), 1);
  status_logger->writeTextLog(text, flag);
}

void KestroMainFrame::_writeLogImp(const std::string& line, std::optional<LogFlag> flag) {
  // Text controls are touched only on the GUI thread; other threads post the line, and the single
  // queue keeps their order.
  if (wxThread::IsMain()) {
    _appendLogLine(line, flag);
    return;
  }
  dispatcher_->post([this, line, flag] { _appendLogLine(line, flag); });
}

void KestroMainFrame::_appendLogLine(const std::string& line, std::optional<LogFlag> flag) {
  // Appends are made one at a time under thread_cond, so the text, the line count and any trim
  // change together.
  std::lock_guard lock(thread_cond);
  // No Freeze/Thaw here: thawing a multi-line text control lays out its whole text
  // again, which for a full panel costs more than a transfer's worker can spare.
  const LogFlag effective = flag.value_or(LOG_FLAG_INFO);
  // Flags other than info, error and warning leave the current text style as it is.
  const char* colour = effective == LOG_FLAG_INFO    ? "NAVY"
                       : effective == LOG_FLAG_ERROR ? "RED"
                       : effective == LOG_FLAG_WARN  ? "BROWN"
                                                     : nullptr;
  if (colour) log_panel->SetDefaultStyle(wxTextAttr(wxTheColourDatabase->Find(colour)));
  // A line break ends the previous line rather than starting this one, so the panel
  // never begins with an empty line.
  const wxString text = firstLog ? toWx(line) : "\n" + toWx(line);
  firstLog = false;
  log_panel->AppendText(text);
  ++logLines_;
  if (logLines_ > MAX_LOG_LINES) _trimLogPanel();
  // Scrolls to a point just before the end so the newest line stays in view.
  log_panel->ShowPosition(std::max<long>(0, log_panel->GetLastPosition() - 5));
}

void KestroMainFrame::_trimLogPanel() {
  // Drop the oldest tenth at once, so trimming is rare however many lines are written.
  const int drop = MAX_LOG_LINES / 10;
  const long end = log_panel->XYToPosition(0, drop);
  // XYToPosition gives -1 for a line that does not exist, and 0 leaves nothing to remove.
  if (end <= 0) return;
  log_panel->Remove(0, end);
  logLines_ -= drop;
}

// ---- state machine, timer, enabling rules ----

void KestroMainFrame::_switchState(State newState) {
  state = newState;
  // The indicator restarts from its first frame in each new state.
  running_counter = 0;
  EnableControls(newState == STATE_NONE);
}

void KestroMainFrame::EnableControls(bool enable) {
  for (wxWindow* control : enableControls) control->Enable(enable);
}

void KestroMainFrame::OnTimer(wxTimerEvent&) {
  // An idle worker ends the running state here, not in each command's callbacks; the tools and
  // help part also gets its idle hook on every idle tick.
  if (!_cmdprocessthread->isProcessing()) {
    toolsAndHelp_->whenIdle();
    if (state == STATE_RUNNING_CMD) _switchToNoneRunning();
  }
  // At most one progress change a tick; an idle bar keeps whatever help it shows.
  const std::string progress = transferStatus_->text();
  if (progress != progressShown_) {
    SetStatusText(toWx(progress), 0);
    progressShown_ = progress;
  }
  if (state == STATE_RUNNING_CMD) {
    // For instance, on the sixth tick running_counter is 5, and 5 % 4 picks the second frame.
    const char* frame = RUNNING_INDICATOR[running_counter % RUNNING_INDICATOR.size()];
    SetStatusText(toWx(_status_text) + " " + frame, 1);
    ++running_counter;
  } else {
    SetStatusText(toWx(_status_text), 1);
  }
}

void KestroMainFrame::OnUpdateUIRange(wxUpdateUIEvent& event) {
  const int id = event.GetId();
  // While logged in and idle, every id in the range is enabled except folder delete and rename
  // while the root is selected. Otherwise only the action items are disabled, and the other ids
  // get no decision here.
  if (_isLogined && state != STATE_RUNNING_CMD) {
    const bool rootSelected = trRoot.IsOk() && dir_tree->GetSelection() == trRoot;
    const bool rootDisabled =
        std::find(rootDisableActionItems.begin(), rootDisableActionItems.end(), id) != rootDisableActionItems.end();
    event.Enable(!(rootSelected && rootDisabled));
    return;
  }
  if (std::find(actionItems.begin(), actionItems.end(), id) != actionItems.end()) event.Enable(false);
}

// ---- login, logout, closing ----

void KestroMainFrame::OnMenuLogin(wxCommandEvent&) {
  KS_LOG_DEBUG("OnMenuLogin");
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> proxy;
  bool ok = false;
  {
    KestroLoginDlg dialog(this, wxID_ANY, "Login", config, true, settings_.endpoints.mailDomain);
    if (settings_.presetUser) dialog.presetUserName(*settings_.presetUser);
    dialog.showServiceAddress(settings_.endpoints.serviceAddress());
    ok = prompts().showModal(dialog) == wxID_OK;
    if (ok) {
      user = dialog.username;
      password = dialog.password;
      proxy = dialog.GetProxyAddr();
    }
  }
  if (ok) _login(user.value_or(""), password.value_or(""), proxy);
}

void KestroMainFrame::_login(const std::string& user, const std::string& password,
                             const std::optional<std::string>& proxy) {
  // Any previous session ends first: tree and list are emptied, queued commands cancelled, and the
  // generation counter drops callbacks still on their way.
  _logout();
  LoginCmd::Callbacks callbacks;
  callbacks.handler = this;
  callbacks.onSuccess = onGui<LoginParams>([this](const LoginParams& params) { _loginSuccess(params); });
  callbacks.onFailure = onGui<LoginParams>([this](const LoginParams& params) { _loginFail(params); });
  queueCommand(std::make_shared<LoginCmd>(LoginParams{node_manager.get(), user, password, proxy}, callbacks));
  _SetStatusText(fillTemplate("Logining to GMail as (%s@" + settings_.endpoints.mailDomain + ") ...", user));
  _switchToRunningCmd();
}

void KestroMainFrame::_loginSuccess(const LoginParams&) {
  // The root node is taken only now, after the login command has filled the manager, and the tree
  // is built from it.
  _root_node = node_manager->getRootNode();
  _SetStatusText(tr("Logining successfully."));
  _isLogined = true;
  _loadDirTree();
}

void KestroMainFrame::_loginFail(const LoginParams&) {
  showMSG_Error_LOGIN_FAILED();
  _SetStatusText(tr("Failed to login."), LOG_FLAG_ERROR);
  _logout();
}

void KestroMainFrame::OnMenuLogout(wxCommandEvent&) {
  KS_LOG_DEBUG("OnMenuLogout");
  _logout();
}

void KestroMainFrame::_logout() {
  _isLogined = false;
  ++loginGeneration_;  // callbacks queued for the old login are dropped from now on
  // The manager logs out before the root node is dropped and before the tree items holding DirNode
  // pointers are deleted.
  node_manager->logout();
  _root_node.reset();
  transferStatus_->end();
  dir_tree->DeleteAllItems();
  trRoot = wxTreeItemId();
  _clearFileList();
  // Queued commands of the old session are cancelled; the window then enters the no-login state.
  _cmdqueue->cancelAllCmds();
  _switchToNoLogined();
}

void KestroMainFrame::OnMenuExit(wxCommandEvent&) {
  KS_LOG_DEBUG("OnMenuExit");
  Close();
}

void KestroMainFrame::OnCloseWindow(wxCloseEvent&) {
  KS_LOG_DEBUG("OnCloseWindow");
  _logout();
  closeSwitch_->store(true);  // a transfer under way fails at its next mailbox call
  dispatcher_->close();       // pending window work is dropped; a waiting worker goes on
  // The worker is only told to stop here; the destructor joins it.
  _cmdprocessthread->stopThread();
  // The timer stops so no tick reaches a frame that Destroy deletes at the next idle time.
  timer.Stop();
  Destroy();
}

}  // namespace kestro
