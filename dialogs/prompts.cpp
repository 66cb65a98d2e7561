/*
 * Routes every modal box of the program through one replaceable Prompts object: prompts() gives
 * the object a test installed when there is one, and otherwise a single DesktopPrompts kept for
 * the whole process. The desktop form turns each request into the matching wx dialog and converts
 * text to and from UTF-8 at that boundary. A cancel comes back as an empty optional. The file
 * choosers also move the working folder to the chosen file's folder, which is where every chooser
 * opens.
 */
#include "dialogs/prompts.h"

#include <wx/choicdlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

namespace kestro {

namespace {

wxString toWx(const std::string& text) { return wxString::FromUTF8(text); }
std::string fromWx(const wxString& text) { return std::string(text.utf8_str()); }

// Not owned, and set only through setPrompts; null means the desktop form is used.
Prompts* installed = nullptr;

// The chosen file's folder becomes the working folder, so the next chooser opens there.
void followChosenFolder(const wxString& path) {
  const wxString folder = wxFileName(path).GetPath();
  if (!folder.empty()) wxSetWorkingDirectory(folder);
}

}  // namespace

Prompts& prompts() {
  static DesktopPrompts desktop;
  return installed ? *installed : desktop;
}

// Returning the previous object lets a test put it back when it finishes, so installs can nest.
Prompts* setPrompts(Prompts* replacement) {
  Prompts* previous = installed;
  installed = replacement;
  return previous;
}

int DesktopPrompts::messageBox(const BoxRequest& request) {
  // With items the list form is shown: a Confirm maps OK to yes and cancel to no, and every other
  // kind gives ANSWER_OK even when the list was cancelled.
  if (!request.items.empty()) {
    wxArrayString choices;
    for (const std::string& item : request.items) choices.Add(toWx(item));
    wxSingleChoiceDialog box(nullptr, toWx(request.message), toWx(request.title), choices, nullptr,
                             wxCHOICEDLG_STYLE | wxRESIZE_BORDER);
    const bool ok = box.ShowModal() == wxID_OK;
    if (request.kind == BoxKind::Confirm) return ok ? ANSWER_YES : ANSWER_NO;
    return ANSWER_OK;
  }
  // Every kind shows the information icon, as the program always has.
  const long buttons = request.kind == BoxKind::Confirm ? (wxYES_NO) : wxOK;
  wxMessageDialog box(nullptr, toWx(request.message), toWx(request.title), buttons | wxICON_INFORMATION);
  const int code = box.ShowModal();
  if (request.kind == BoxKind::Confirm) return code == wxID_YES ? ANSWER_YES : ANSWER_NO;
  return ANSWER_OK;
}

std::optional<std::string> DesktopPrompts::chooseFile(wxWindow* parent, const std::string& title, bool createFile,
                                                      const std::string& filter) {
  const long style = createFile ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  wxFileDialog chooser(parent, toWx(title), wxGetCwd(), wxEmptyString, toWx(filter), style);
  if (chooser.ShowModal() != wxID_OK) return std::nullopt;
  followChosenFolder(chooser.GetPath());
  return fromWx(chooser.GetPath());
}

std::optional<std::vector<std::string>> DesktopPrompts::chooseFiles(wxWindow* parent, const std::string& title,
                                                                    const std::string& filter) {
  wxFileDialog chooser(parent, toWx(title), wxGetCwd(), wxEmptyString, toWx(filter),
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
  if (chooser.ShowModal() != wxID_OK) return std::nullopt;
  wxArrayString paths;
  chooser.GetPaths(paths);
  // An accepted dialog that gives no paths counts as a cancel; otherwise the first path decides
  // where the next chooser starts.
  if (paths.empty()) return std::nullopt;
  followChosenFolder(paths[0]);
  std::vector<std::string> chosen;
  for (const wxString& path : paths) chosen.push_back(fromWx(path));
  return chosen;
}

std::optional<std::string> DesktopPrompts::chooseDir(wxWindow* parent, const std::string& title) {
  // Starts at the working folder but, unlike the file choosers, does not move it.
  wxDirDialog chooser(parent, toWx(title), wxGetCwd(), wxDD_DEFAULT_STYLE);
  if (chooser.ShowModal() != wxID_OK) return std::nullopt;
  return fromWx(chooser.GetPath());
}

std::optional<std::string> DesktopPrompts::inputText(wxWindow* parent, const std::string& message,
                                                     const std::string& defaultText, const std::string& title) {
  wxTextEntryDialog box(parent, toWx(message), toWx(title), toWx(defaultText));
  if (box.ShowModal() != wxID_OK) return std::nullopt;
  return fromWx(box.GetValue());
}

int DesktopPrompts::showModal(wxDialog& dialog) { return dialog.ShowModal(); }

}  // namespace kestro
