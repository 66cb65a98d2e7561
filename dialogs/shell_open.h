#pragma once
// ShellOpen: asks the desktop to open a file or a web address with the handler
// registered for it (xdg-open through the toolkit): web addresses in the default
// browser, files with their default application. Nothing is returned and a failure is
// only written to the diagnostic log, as a desktop "open" gives no answer worth a box.
//
// GUI thread only. Tests replace the opener to see what would have been opened.

#include <functional>
#include <string>

namespace kestro {

void ShellOpen(const std::string& pathOrAddress);

using ShellOpener = std::function<void(const std::string& pathOrAddress)>;
// Installs `opener` (empty: the desktop's again); gives the previous one.
ShellOpener setShellOpener(ShellOpener opener);

}  // namespace kestro
