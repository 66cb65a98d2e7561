/*
 * Maps each fixed message of the program to its translated text and to an info, warning, error or
 * confirm box or a chooser. Names go into translated templates through fillTemplate after
 * translation, so a translation may move the placeholder; lists such as paths go into the box's
 * items instead.
 */
#include "dialogs/message_catalogue.h"

#include "dialogs/message_boxes.h"
#include "foundation/translation.h"

namespace kestro {

namespace {

std::string tr(const char* english) { return get_translate_text(english); }

}  // namespace

// Only the first "%s" is replaced and the argument is not scanned again; without a translation, "A
// folder with same name <%s> exists." with Docs gives "A folder with same name <Docs> exists."
std::string fillTemplate(const std::string& englishTemplate, const std::string& argument) {
  std::string text = get_translate_text(englishTemplate);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

std::string fillTemplate(const std::string& englishTemplate, const std::string& first, const std::string& second) {
  std::string text = get_translate_text(englishTemplate);
  std::size_t at = text.find("%s");
  // Without any "%s", neither argument appears.
  if (at == std::string::npos) return text;
  text.replace(at, 2, first);
  // Searching on from the end of `first` keeps a "%s" inside it: template "%s and %s" with "a%s"
  // and "b" becomes "a%s and %s", the search starts at 3, and the result is "a%s and b".
  at = text.find("%s", at + first.size());
  if (at != std::string::npos) text.replace(at, 2, second);
  return text;
}

void showMSG_Info_SELECT_A_FOLDER() { ShowInfoMsgBox(tr("Please select a folder.")); }
void showMSG_Info_SELECT_A_PARENT_FOLDER() { ShowInfoMsgBox(tr("Please select a parent folder.")); }
void showMSG_Info_SELECT_A_FILE() { ShowInfoMsgBox(tr("Please select a file.")); }
void showMSG_Info_PLS_LOGIN_FIRST() { ShowInfoMsgBox(tr("Please login to gmail service first.")); }
void showMSG_Info_MSG_CANNOT_BE_BLANK() { ShowInfoMsgBox(tr("Message cannot be blank.")); }
void showMSG_MSG_SENT_FAILED() {
  ShowInfoMsgBox(tr("Sorry! Failed to send this message.\nPlease try it again later."));
}
void showMSG_Info_WILL_TAKE_EFFECT_AFTER_RESTART() {
  ShowInfoMsgBox(tr("Change will take effect after restart this program."));
}
void showMSG_Info_MSG_THANKYOU() { ShowInfoMsgBox(tr("Thank you!")); }

int showMSG_Confirm_UPLOAD_FILES(const std::vector<std::string>& localPaths) {
  // The paths travel as items, so the confirm box shows them in its list form.
  return ShowConfirmMsgBox(tr("Are you sure to upload file(s): ?"), localPaths);
}
int showMSG_Confirm_DELETE_FILES(const std::vector<std::string>& fileNames) {
  return ShowConfirmMsgBox(tr("Are you sure to delete these file(s): ?"), fileNames);
}
int showMSG_Confirm_DELETE_A_FOLDER(const std::string& folderName) {
  // The untranslated template, "%s" included, is the translation key.
  return ShowConfirmMsgBox(fillTemplate(
      "Are you sure to delete this folder <%s>, all sub-entries in this folder will be deleted ?", folderName));
}
int showMSG_Confirm_MOVE_FILES(const std::vector<std::string>& moves) {
  return ShowConfirmMsgBox(tr("Are you sure to move these file(s) ?"), moves);
}
int showMSG_Confirm_LIST_SUBDIR_FAILED() {
  // The text asks YES to retry and NO to log out; this only returns the answer.
  return ShowConfirmMsgBox(tr("List sub-directories failed!\n YES: Retry, NO: Logout"));
}
void showMSG_Warn_ROOT_CANNOT_BE_DELETE() { ShowWarnMsgBox(tr("The root folder cannot be deleted.")); }
void showMSG_Warn_FOLDER_EXISTS(const std::string& name) {
  ShowWarnMsgBox(fillTemplate("A folder with same name <%s> exists.", name));
}
void showMSG_Error_INVALID_NAME() { ShowErrorMsgBox(tr("Invalid name.")); }
void showMSG_Error_LOGIN_FAILED() { ShowErrorMsgBox(tr("Login failed!")); }
void showMSG_Error_INVALID_PROXY_ADDR() { ShowErrorMsgBox(tr("Invalid proxy ip address/port.")); }

std::optional<std::string> showDLG_Input_NEW_FOLDER(wxWindow* parent) {
  // The proposed name NewFolder is not translated.
  return InputTextDlgBox(parent, tr("Please input the name of the new folder"), "NewFolder", "Input");
}
std::optional<std::vector<std::string>> showDLG_ChooseFiles_UPLOAD(wxWindow* parent) {
  return ChooseFilesDialog(parent, tr("Upload file(s) -- Choose file(s)"));
}
std::optional<std::string> showDLG_ChooseFile_UPLOAD_WITH_TIMESTAMP(wxWindow* parent) {
  return ChooseFileDialog(parent, tr("Upload file with timestamp -- Choose a file"), false);
}
std::optional<std::string> showDLG_ChooseDir_DOWNLOAD(wxWindow* parent) {
  return ChooseDirDialog(parent, tr("Choose a directory"));
}

}  // namespace kestro
