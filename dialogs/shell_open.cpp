/*
 * Sends each open request to the installed opener when one is set, and otherwise to the desktop,
 * which picks the browser or the default application by the form of the text.
 */
#include "dialogs/shell_open.h"

#include <wx/utils.h>

#include "ostrel/diagnostic_log.h"

namespace kestro {

namespace {

ShellOpener& installed() {
  static ShellOpener opener;
  return opener;
}

bool isWebAddress(const std::string& text) { return text.find("://") != std::string::npos; }

void desktopOpen(const std::string& pathOrAddress) {
  const wxString target = wxString::FromUTF8(pathOrAddress);
  const bool launched = isWebAddress(pathOrAddress) ? wxLaunchDefaultBrowser(target)
                                                    : wxLaunchDefaultApplication(target);
  if (!launched) KS_LOG_WARN("the desktop could not open {}", pathOrAddress);
}

}  // namespace

void ShellOpen(const std::string& pathOrAddress) {
  if (installed()) {
    installed()(pathOrAddress);
  } else {
    desktopOpen(pathOrAddress);
  }
}

ShellOpener setShellOpener(ShellOpener opener) {
  ShellOpener previous = std::move(installed());
  installed() = std::move(opener);
  return previous;
}

}  // namespace kestro
