#pragma once
// The generic modal boxes. Each passes through the Prompts seam (dialogs/prompts.h),
// is destroyed before it returns, and runs on the GUI thread only. Message boxes have
// no parent window; choosers and the input box take the caller's.

#include <optional>
#include <string>
#include <vector>

#include "dialogs/prompts.h"

class wxWindow;

namespace kestro {

inline constexpr const char* DEFAULT_FILE_FILTER = "All files (*.*)|*.*";

// The chosen file's full path, or nothing. The working folder follows the chosen file.
std::optional<std::string> ChooseFileDialog(wxWindow* parent, const std::string& title, bool createFile = false,
                                            const std::optional<std::string>& filter = std::nullopt);
std::optional<std::vector<std::string>> ChooseFilesDialog(wxWindow* parent, const std::string& title,
                                                          const std::optional<std::string>& filter = std::nullopt);
std::optional<std::string> ChooseDirDialog(wxWindow* parent, const std::string& title);
std::optional<std::string> InputTextDlgBox(wxWindow* parent, const std::string& message,
                                           const std::string& defaultText, const std::string& title = "Input");

// A list box of items under the message: ANSWER_YES on OK (no selection needed), else ANSWER_NO.
int MultiItemsMsgBox(const std::string& message, const std::vector<std::string>& items, const std::string& title);

// ANSWER_YES or ANSWER_NO. With items, the list-box form.
int ShowConfirmMsgBox(const std::string& message, const std::vector<std::string>& items = {},
                      const std::string& title = "Confirm");
void ShowInfoMsgBox(const std::string& message, const std::vector<std::string>& items = {},
                    const std::string& title = "Info");
void ShowErrorMsgBox(const std::string& message, const std::vector<std::string>& items = {},
                     const std::string& title = "Error");
void ShowWarnMsgBox(const std::string& message, const std::vector<std::string>& items = {},
                    const std::string& title = "Warning");

}  // namespace kestro
