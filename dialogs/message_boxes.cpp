/*
 * Forwards every box and chooser to the prompts() seam; message boxes become a BoxRequest whose
 * kind picks info, error, warning or confirm, and an absent filter becomes DEFAULT_FILE_FILTER.
 */
#include "dialogs/message_boxes.h"

namespace kestro {

namespace {

// Returns the seam's answer; the Info, Error and Warn wrappers drop it.
int show(BoxKind kind, const std::string& message, const std::vector<std::string>& items, const std::string& title) {
  // BoxRequest takes kind, title, message, items, while the wrappers take message before items and
  // title.
  return prompts().messageBox(BoxRequest{kind, title, message, items});
}

}  // namespace

std::optional<std::string> ChooseFileDialog(wxWindow* parent, const std::string& title, bool createFile,
                                            const std::optional<std::string>& filter) {
  // An absent filter means all files.
  return prompts().chooseFile(parent, title, createFile, filter.value_or(DEFAULT_FILE_FILTER));
}

std::optional<std::vector<std::string>> ChooseFilesDialog(wxWindow* parent, const std::string& title,
                                                          const std::optional<std::string>& filter) {
  return prompts().chooseFiles(parent, title, filter.value_or(DEFAULT_FILE_FILTER));
}

std::optional<std::string> ChooseDirDialog(wxWindow* parent, const std::string& title) {
  return prompts().chooseDir(parent, title);
}

std::optional<std::string> InputTextDlgBox(wxWindow* parent, const std::string& message,
                                           const std::string& defaultText, const std::string& title) {
  return prompts().inputText(parent, message, defaultText, title);
}

// Builds the same Confirm request as ShowConfirmMsgBox, so both answer alike.
int MultiItemsMsgBox(const std::string& message, const std::vector<std::string>& items, const std::string& title) {
  return show(BoxKind::Confirm, message, items, title);
}

int ShowConfirmMsgBox(const std::string& message, const std::vector<std::string>& items, const std::string& title) {
  return show(BoxKind::Confirm, message, items, title);
}

void ShowInfoMsgBox(const std::string& message, const std::vector<std::string>& items, const std::string& title) {
  show(BoxKind::Info, message, items, title);
}

void ShowErrorMsgBox(const std::string& message, const std::vector<std::string>& items, const std::string& title) {
  show(BoxKind::Error, message, items, title);
}

void ShowWarnMsgBox(const std::string& message, const std::vector<std::string>& items, const std::string& title) {
  show(BoxKind::Warn, message, items, title);
}

}  // namespace kestro
