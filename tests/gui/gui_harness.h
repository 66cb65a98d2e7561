#pragma once
// What the GUI tests share: pumping the event loop until a condition holds, the
// scripted Prompts (answers for boxes, scripts for dialogs, a record of every box
// shown), small helpers to act on a dialog's controls as a user would, and readers of
// what the window shows.

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/prompts.h"

namespace kestro::testing {

// Runs the event loop (events, timers, queued calls, idle work) until `condition`
// holds or `bound` passes; gives whether it held.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(30));
// Runs the event loop for everything that is ready now.
void pumpPending();

class ScriptedPrompts : public Prompts {
 public:
  ScriptedPrompts();   // installs itself
  ~ScriptedPrompts();  // restores the desktop form; fails the test if scripts were left over

  // The answer to the next confirm box (ANSWER_YES / ANSWER_NO).
  void answerNext(int answer) { answers_.push_back(answer); }
  // What to do with the next dialog shown: fill its controls and press one of its
  // buttons. A script that leaves the dialog open fails the test (it is then cancelled).
  void onNextDialog(std::function<void(wxDialog&)> script) { dialogScripts_.push_back(std::move(script)); }
  // The next chooser / input box answers.
  void chooseNext(std::optional<std::vector<std::string>> paths) { choices_.push_back(std::move(paths)); }

  const std::vector<BoxRequest>& shown() const { return shown_; }
  void clearShown() { shown_.clear(); }

  int messageBox(const BoxRequest& request) override;
  std::optional<std::string> chooseFile(wxWindow* parent, const std::string& title, bool createFile,
                                        const std::string& filter) override;
  std::optional<std::vector<std::string>> chooseFiles(wxWindow* parent, const std::string& title,
                                                      const std::string& filter) override;
  std::optional<std::string> chooseDir(wxWindow* parent, const std::string& title) override;
  std::optional<std::string> inputText(wxWindow* parent, const std::string& message, const std::string& defaultText,
                                       const std::string& title) override;
  int showModal(wxDialog& dialog) override;

 private:
  std::optional<std::vector<std::string>> _nextChoice(const std::string& title);

  std::deque<int> answers_;
  std::deque<std::function<void(wxDialog&)>> dialogScripts_;
  std::deque<std::optional<std::vector<std::string>>> choices_;
  std::vector<BoxRequest> shown_;
  Prompts* previous_ = nullptr;
};

// Acting on a dialog's controls by identifier, as a user would.
void typeInto(wxWindow& window, int id, const std::string& text);
void setChecked(wxWindow& window, int id, bool checked);
void setSpin(wxWindow& window, int id, int value);
void pressButton(wxWindow& window, int id);
std::string textOf(wxWindow& window, int id);
bool isChecked(wxWindow& window, int id);

// The log panel's lines (split at line breaks).
std::vector<std::string> logLines(const wxTextCtrl& log);
// The colour of the text at the start of line `index` of the log panel, as "#RRGGBB".
std::string logLineColour(wxTextCtrl& log, int index);

}  // namespace kestro::testing
