#pragma once
// Prompts: the one seam every modal box and dialog of the program goes through: the
// message boxes (answers), the file and folder choosers (chosen paths), the text input
// box (typed text) and the showing of a built dialog. The program uses the desktop
// form; GUI tests install a scripted one, so no test ever waits on a real modal box.
//
// GUI thread only. The generic boxes of message_boxes.h and the catalogue of
// message_catalogue.h call prompts(); nothing else opens a modal window.

#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxDialog;
class wxWindow;

namespace kestro {

enum class BoxKind { Info, Error, Warn, Confirm };

struct BoxRequest {
  BoxKind kind = BoxKind::Info;
  std::string title;
  std::string message;
  std::vector<std::string> items;  // non-empty: the list-box form
};

// The toolkit's answer codes (wxYES / wxNO / wxOK), kept here as plain ints.
inline constexpr int ANSWER_YES = 0x0002;
inline constexpr int ANSWER_OK = 0x0004;
inline constexpr int ANSWER_NO = 0x0008;

class Prompts {
 public:
  virtual ~Prompts() = default;

  // Confirm boxes give ANSWER_YES or ANSWER_NO; the others ANSWER_OK.
  virtual int messageBox(const BoxRequest& request) = 0;
  // Nothing when the user cancels.
  virtual std::optional<std::string> chooseFile(wxWindow* parent, const std::string& title, bool createFile,
                                                const std::string& filter) = 0;
  virtual std::optional<std::vector<std::string>> chooseFiles(wxWindow* parent, const std::string& title,
                                                              const std::string& filter) = 0;
  virtual std::optional<std::string> chooseDir(wxWindow* parent, const std::string& title) = 0;
  virtual std::optional<std::string> inputText(wxWindow* parent, const std::string& message,
                                               const std::string& defaultText, const std::string& title) = 0;
  // Shows a built dialog modally and gives its end code.
  virtual int showModal(wxDialog& dialog) = 0;
};

// The real modal boxes of the desktop.
class DesktopPrompts : public Prompts {
 public:
  int messageBox(const BoxRequest& request) override;
  std::optional<std::string> chooseFile(wxWindow* parent, const std::string& title, bool createFile,
                                        const std::string& filter) override;
  std::optional<std::vector<std::string>> chooseFiles(wxWindow* parent, const std::string& title,
                                                      const std::string& filter) override;
  std::optional<std::string> chooseDir(wxWindow* parent, const std::string& title) override;
  std::optional<std::string> inputText(wxWindow* parent, const std::string& message, const std::string& defaultText,
                                       const std::string& title) override;
  int showModal(wxDialog& dialog) override;
};

// The prompts in use: the desktop form unless a test installed its own.
Prompts& prompts();
// Installs `replacement` (not owned; nullptr restores the desktop form). Gives the previous one.
Prompts* setPrompts(Prompts* replacement);

}  // namespace kestro
