/*
 * Drives wxWidgets GUI tests without a person. pumpPending and pumpUntil turn the active event
 * loop along with the application's pending and idle queues. ScriptedPrompts stands in for every
 * box, chooser and modal dialog, popping answers queued beforehand and failing the test on
 * anything unscripted. The free helpers find a control by identifier and act on it or read it. A
 * ScriptedPrompts installs itself when constructed and puts the previous Prompts back when
 * destroyed, so it must outlive every prompt the test triggers.
 */
#include "tests/gui/gui_harness.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/spinctrl.h>

#include <sstream>

namespace kestro::testing {

// Native events are dispatched first, then the application's queued calls and events, and idle
// work last, so windows destroyed by earlier steps are really deleted by the time this returns.
void pumpPending() {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  while (loop && loop->Pending()) loop->Dispatch();
  if (wxTheApp) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
}

// The condition is checked before any pumping, so one that already holds returns true at once;
// even with a zero bound it is checked once before giving up.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    // The deadline is tested only after a failed check, so the last look at the condition happens
    // just after the bound passes.
    if (std::chrono::steady_clock::now() > deadline) return false;
    pumpPending();
    // Sleeps at most until the next event (a timer tick, a queued call, X input).
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->DispatchTimeout(10);
  }
  return true;
}

// setPrompts hands back the Prompts that was in force, kept here so the destructor can put it
// back.
ScriptedPrompts::ScriptedPrompts() { previous_ = setPrompts(this); }

ScriptedPrompts::~ScriptedPrompts() {
  setPrompts(previous_);
  // Only the confirm answers and the dialog scripts are counted here; the box record in shown_ is
  // not.
  EXPECT_TRUE(answers_.empty()) << answers_.size() << " scripted answers were never asked for";
  EXPECT_TRUE(dialogScripts_.empty()) << dialogScripts_.size() << " dialog scripts were never used";
}

// Every request is recorded, answered or not. Boxes that are not confirms consume no scripted
// answer and always return ANSWER_OK.
int ScriptedPrompts::messageBox(const BoxRequest& request) {
  shown_.push_back(request);
  if (request.kind != BoxKind::Confirm) return ANSWER_OK;
  if (answers_.empty()) {
    ADD_FAILURE() << "a confirm box nobody scripted: " << request.message;
    // ANSWER_NO is the declining answer, so unscripted confirms never go ahead.
    return ANSWER_NO;
  }
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

// Shared by chooseFile, chooseFiles, chooseDir and inputText, so all four draw from one queue in
// call order. A scripted nullopt stands for the user cancelling.
std::optional<std::vector<std::string>> ScriptedPrompts::_nextChoice(const std::string& title) {
  if (choices_.empty()) {
    ADD_FAILURE() << "a chooser nobody scripted: " << title;
    return std::nullopt;
  }
  auto choice = choices_.front();
  choices_.pop_front();
  return choice;
}

std::optional<std::string> ScriptedPrompts::chooseFile(wxWindow*, const std::string& title, bool, const std::string&) {
  auto choice = _nextChoice(title);
  // A cancelled choice and an empty path list both come back as nullopt; otherwise only the first
  // scripted path is used.
  if (!choice || choice->empty()) return std::nullopt;
  return choice->front();
}

std::optional<std::vector<std::string>> ScriptedPrompts::chooseFiles(wxWindow*, const std::string& title,
                                                                     const std::string&) {
  return _nextChoice(title);
}

std::optional<std::string> ScriptedPrompts::chooseDir(wxWindow*, const std::string& title) {
  return chooseFile(nullptr, title, false, "");
}

std::optional<std::string> ScriptedPrompts::inputText(wxWindow*, const std::string& message, const std::string&,
                                                      const std::string&) {
  // A text box is answered from the chooser queue: the first scripted path becomes the typed text.
  return chooseFile(nullptr, message, false, "");
}

int ScriptedPrompts::showModal(wxDialog& dialog) {
  if (dialogScripts_.empty()) {
    ADD_FAILURE() << "a dialog nobody scripted: " << dialog.GetTitle();
    return wxID_CANCEL;
  }
  // The script is moved out of the queue before the dialog runs, so a nested dialog opened by the
  // script takes the next entry.
  auto script = std::move(dialogScripts_.front());
  dialogScripts_.pop_front();
  // The script runs inside the dialog's own modal loop, as the user's input would.
  dialog.CallAfter([&dialog, script] {
    script(dialog);
    if (dialog.IsModal()) {
      ADD_FAILURE() << "the dialog script left the dialog open";
      // Ending the dialog with wxID_CANCEL lets ShowModal return instead of waiting forever for
      // input.
      dialog.EndModal(wxID_CANCEL);
    }
  });
  return dialog.ShowModal();
}

namespace {

template <class Control>
Control& find(wxWindow& window, int id) {
  // FindWindow searches the window and its descendants by identifier. The dynamic_cast turns a
  // control of another class into the same error as a missing one.
  auto* control = dynamic_cast<Control*>(window.FindWindow(id));
  if (!control) throw std::runtime_error("no control " + std::to_string(id) + " of the wanted kind");
  return *control;
}

}  // namespace

void typeInto(wxWindow& window, int id, const std::string& text) {
  // wxTextCtrl::SetValue, unlike ChangeValue, also emits a text-changed event.
  find<wxTextCtrl>(window, id).SetValue(wxString::FromUTF8(text));
}

void setChecked(wxWindow& window, int id, bool checked) { find<wxCheckBox>(window, id).SetValue(checked); }

void setSpin(wxWindow& window, int id, int value) { find<wxSpinCtrl>(window, id).SetValue(value); }

void pressButton(wxWindow& window, int id) {
  auto& button = find<wxButton>(window, id);
  // The click is sent synchronously through the button's handler chain. As a command event it
  // rises to the dialog, so wxID_OK and wxID_CANCEL get the dialog's standard handling.
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(&button);
  button.GetEventHandler()->ProcessEvent(click);
}

std::string textOf(wxWindow& window, int id) {
  return std::string(find<wxTextCtrl>(window, id).GetValue().utf8_str());
}

bool isChecked(wxWindow& window, int id) { return find<wxCheckBox>(window, id).GetValue(); }

std::vector<std::string> logLines(const wxTextCtrl& log) {
  std::vector<std::string> lines;
  // The UTF-8 text is split at '\n'. A final line break adds no empty line, and an empty log gives
  // no lines.
  std::istringstream text(std::string(log.GetValue().utf8_str()));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string logLineColour(wxTextCtrl& log, int index) {
  wxTextAttr style;
  // The position is column 1 of line index. A line that does not exist, a failed style query or a
  // style without a text colour all give "(none)".
  const long position = log.XYToPosition(1, index);
  if (position < 0 || !log.GetStyle(position, style) || !style.HasTextColour()) return "(none)";
  // The HTML syntax gives the colour as "#RRGGBB", the same form colourNamed produces.
  return std::string(style.GetTextColour().GetAsString(wxC2S_HTML_SYNTAX).utf8_str());
}

}  // namespace kestro::testing
