/*
 * Wires the Tools and Help menu items of the main frame to their handlers and carries the start-up
 * version check through to a notice dialog. The constructor binds each menu id to a member
 * function, so the handlers run only from the frame's menu events. The version result sets a flag
 * that whenIdle later turns into a single dialog, keeping the dialog out of the callback itself.
 * Each remaining handler opens a page with ShellOpen or shows one modal dialog through prompts(),
 * built from the frame, the shared Configger and the FrameSettings held by reference.
 */
#include "app/tools_and_help.h"

#include "app/kestro_main_frame.h"
#include "app/program_data.h"
#include "commands/get_latest_version_cmd.h"
#include "dialogs/about_box.h"
#include "dialogs/message_catalogue.h"
#include "dialogs/new_version_dialog.h"
#include "dialogs/prompts.h"
#include "dialogs/setup_dialog.h"
#include "dialogs/shell_open.h"
#include "dialogs/window_ids.h"
#include "dialogs/write_to_author_dialog.h"
#include "foundation/translation.h"
#include "ostrel/diagnostic_log.h"
#include "storage/mailbox_operations.h"
#include "tools/gui/fs_doctor_dialog.h"
#include "tools/gui/recover_tool_dialog.h"

namespace kestro {

namespace {

// Looks up the current language's text for an English UTF-8 string and turns it into a wxString,
// for dialog titles.
wxString tr(const char* english) { return wxString::FromUTF8(get_translate_text(english)); }

// The subject of every message to the maker.
constexpr const char* MESSAGE_TO_MAKER_SUBJECT = "write msg to you";

}  // namespace

ToolsAndHelp::ToolsAndHelp(KestroMainFrame& frame, Configger& config, const FrameSettings& settings)
    : frame_(frame), config_(config), settings_(settings) {
  // One entry per menu item: the id the frame raises and the member function it runs; adding an
  // item here is all the binding it needs.
  const std::pair<int, void (ToolsAndHelp::*)()> handlers[] = {
      {ID_MENU_RECOVERFILE, &ToolsAndHelp::OnMenuRecoverFile},
      {ID_MENU_DOCTOR, &ToolsAndHelp::OnMenuKSDoctor},
      {ID_MENU_SETUP, &ToolsAndHelp::OnSystemSetup},
      {ID_MENU_HELP, &ToolsAndHelp::OnMenuHelp},
      {ID_MENU_WRITEMSGTOAUTHOR, &ToolsAndHelp::OnMenuWriteMsg2Author},
      {ID_MENU_GOOGLEGROUP, &ToolsAndHelp::OnMenuGoogleGroup},
      {ID_MENU_HOMEPAGE, &ToolsAndHelp::OnMenuHomePage},
      {ID_MENU_ABOUT, &ToolsAndHelp::OnMenuAbout},
  };
  for (const auto& [id, handler] : handlers) {
    // The handler is copied by an init-capture because structured bindings cannot be captured
    // directly before C++20; the event argument is ignored, since no handler reads it.
    frame_.Bind(wxEVT_MENU, [this, handler = handler](wxCommandEvent&) { (this->*handler)(); }, id);
  }
}

void ToolsAndHelp::latestVersionKnown(const LatestVersionResult& result) {
  // An empty result means the check gave no version, and the status text is then left untouched.
  if (!result.version) return;
  // Any version that differs from the running one counts as new, not just a higher one.
  if (*result.version != KS_CURRENT_VERSION) {
    frame_._SetStatusText(fillTemplate("We have a new version %s", *result.version));
    // Only the flag is set here; the dialog waits for whenIdle.
    _we_have_newversion = true;
  } else {
    frame_._SetStatusText(get_translate_text("No new version was detected."));
  }
}

void ToolsAndHelp::whenIdle() {
  if (!_we_have_newversion) return;
  // Cleared before the modal dialog runs, so a whenIdle arriving while it is open finds the flag
  // false and cannot open a second notice.
  _we_have_newversion = false;
  _showNewVersionDetectedDlg();
}

void ToolsAndHelp::_showNewVersionDetectedDlg() {
  KestroNewVersionDetectedDlg dialog(&frame_, wxID_ANY, tr("Update"), settings_.maker.updatePageUrl);
  dialog.CentreOnParent();
  prompts().showModal(dialog);
}

void ToolsAndHelp::OnMenuHelp() {
  KS_LOG_DEBUG("OnMenuHelp");
  // The English page whatever the language: it is the one help page there is.
  ShellOpen((programDataDir() / "help" / "content_en.html").string());
}

void ToolsAndHelp::OnMenuHomePage() {
  KS_LOG_DEBUG("OnMenuHomePage");
  ShellOpen(settings_.maker.homePageUrl);
}

void ToolsAndHelp::OnMenuGoogleGroup() {
  KS_LOG_DEBUG("OnMenuGoogleGroup");
  ShellOpen(settings_.maker.groupPageUrl);
}

void ToolsAndHelp::OnMenuAbout() {
  KS_LOG_DEBUG("OnMenuAbout");
  ShowKestroAboutbox(&frame_, KS_CURRENT_VERSION, settings_.maker.homePageUrl);
}

void ToolsAndHelp::OnMenuWriteMsg2Author() {
  KS_LOG_DEBUG("OnMenuWriteMsg2Author");
  std::shared_ptr<Mailbox> session = frame_.nodeManager().getSession();
  // Both the frame's login state and a live session are required; either one missing shows the
  // login prompt instead.
  if (!frame_.isLogined() || !session) {
    showMSG_Info_PLS_LOGIN_FIRST();
    return;
  }
  const std::string receiver = settings_.maker.contactAddress;
  // The item is enabled only while no command runs, and the dialog is modal, so the
  // account is the dialog's alone while it sends.
  KestroWrite2AuthorDlg dialog(
      [session, receiver](const std::string& body) {
        // The lambda holds its own shared_ptr to the session, so the mailbox stays alive for as
        // long as the dialog can send.
        writeMessageTo(*session, receiver, MESSAGE_TO_MAKER_SUBJECT, body);
      },
      &frame_, wxID_ANY, tr("Write a Message to the author"));
  prompts().showModal(dialog);
}

void ToolsAndHelp::OnSystemSetup() {
  KestroSetupDlg dialog(&frame_, wxID_ANY, tr("Setup"), config_);
  dialog.CentreOnParent();
  // The restart notice appears only when the dialog closes with OK; cancelling says nothing.
  if (prompts().showModal(dialog) == wxID_OK) showMSG_Info_WILL_TAKE_EFFECT_AFTER_RESTART();
}

void ToolsAndHelp::OnMenuRecoverFile() {
  RecoverToolDlg dialog(&frame_, wxID_ANY, tr("Recover"), programDataDir() / "help",
                        settings_.storage.envelopePassPhrase);
  dialog.CentreOnParent();
  prompts().showModal(dialog);
}

void ToolsAndHelp::OnMenuKSDoctor() {
  // The doctor gets endpoints, storage settings and the mailbox factory rather than the frame's
  // session, so it can run whether or not the window is logged in.
  DoctorConnection connection{settings_.endpoints, settings_.storage, settings_.mailboxFactory};
  FSDoctorDlg dialog(&frame_, wxID_ANY, tr("KSDoctor"), config_, std::move(connection));
  dialog.CentreOnParent();
  prompts().showModal(dialog);
}

}  // namespace kestro
