#pragma once
// The about box: the toolkit's standard about dialog with Kestro's name, version, a
// short description, a link to the maker's home page and the credits (developers and
// the translators of the language files). Nothing is loaded from the network.
// GUI thread only; shown modally through the Prompts seam.

#include <wx/aboutdlg.h>

#include <string>

class wxWindow;

namespace kestro {

// What the box shows; the description is wrapped to 350 pixels in `parent`'s font.
wxAboutDialogInfo kestroAboutInfo(wxWindow* parent, const std::string& version, const std::string& homePageUrl);

void ShowKestroAboutbox(wxWindow* parent, const std::string& version, const std::string& homePageUrl);

}  // namespace kestro
