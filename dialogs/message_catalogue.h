#pragma once
// The program's fixed messages, one function each. Every text is translated first;
// a "%s" in the translated template is then replaced by the one argument (taken as it
// is, so a "%" in a name shows as typed). GUI thread only.

#include <optional>
#include <string>
#include <vector>

class wxWindow;

namespace kestro {

// The translated template with its first "%s" replaced by `argument`.
std::string fillTemplate(const std::string& englishTemplate, const std::string& argument);
// The translated template with its two "%s" filled in turn; a "%s" inside `first`
// stays as typed.
std::string fillTemplate(const std::string& englishTemplate, const std::string& first, const std::string& second);

void showMSG_Info_SELECT_A_FOLDER();
void showMSG_Info_SELECT_A_PARENT_FOLDER();
void showMSG_Info_SELECT_A_FILE();
void showMSG_Info_PLS_LOGIN_FIRST();
void showMSG_Info_MSG_CANNOT_BE_BLANK();
void showMSG_MSG_SENT_FAILED();
void showMSG_Info_WILL_TAKE_EFFECT_AFTER_RESTART();
void showMSG_Info_MSG_THANKYOU();
// Confirmations give ANSWER_YES or ANSWER_NO (dialogs/prompts.h).
int showMSG_Confirm_UPLOAD_FILES(const std::vector<std::string>& localPaths);
int showMSG_Confirm_DELETE_FILES(const std::vector<std::string>& fileNames);
int showMSG_Confirm_DELETE_A_FOLDER(const std::string& folderName);
int showMSG_Confirm_MOVE_FILES(const std::vector<std::string>& moves);
int showMSG_Confirm_LIST_SUBDIR_FAILED();
void showMSG_Warn_ROOT_CANNOT_BE_DELETE();
void showMSG_Warn_FOLDER_EXISTS(const std::string& name);
void showMSG_Error_INVALID_NAME();
void showMSG_Error_LOGIN_FAILED();
void showMSG_Error_INVALID_PROXY_ADDR();

std::optional<std::string> showDLG_Input_NEW_FOLDER(wxWindow* parent);
std::optional<std::vector<std::string>> showDLG_ChooseFiles_UPLOAD(wxWindow* parent);
std::optional<std::string> showDLG_ChooseFile_UPLOAD_WITH_TIMESTAMP(wxWindow* parent);
std::optional<std::string> showDLG_ChooseDir_DOWNLOAD(wxWindow* parent);

}  // namespace kestro
