#include "dialogs/about_box.h"

#include <wx/dcclient.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/window.h>

#include <sstream>

#include "dialogs/prompts.h"
#include "foundation/translation.h"

namespace kestro {

namespace {

wxString tr(const char* english) { return wxString::FromUTF8(get_translate_text(english)); }

// Breaks `text` into lines no wider than `width` pixels in `window`'s font; a word wider
// than a line stands on its own line. Chinese text has no blanks, so a line also breaks
// between any two characters beyond the width.
wxString wrapToWidth(wxWindow* window, const wxString& text, int width) {
  if (!window) return text;
  wxClientDC dc(window);
  dc.SetFont(window->GetFont());
  wxString wrapped;
  wxString line;
  auto fits = [&](const wxString& candidate) { return dc.GetTextExtent(candidate).GetWidth() <= width; };
  for (wxUniChar c : text) {
    if (c == '\n') {
      wrapped += line + "\n";
      line.clear();
      continue;
    }
    const wxString candidate = line + c;
    if (fits(candidate) || line.empty()) {
      line = candidate;
      continue;
    }
    // Break at the last blank of the line when there is one, else before this character.
    const int blank = line.Find(' ', true);
    if (c == ' ') {
      wrapped += line + "\n";
      line.clear();
    } else if (blank != wxNOT_FOUND) {
      wrapped += line.Left(blank) + "\n";
      line = line.Mid(blank + 1) + c;
    } else {
      wrapped += line + "\n";
      line = c;
    }
  }
  return wrapped + line;
}

}  // namespace

wxAboutDialogInfo kestroAboutInfo(wxWindow* parent, const std::string& version, const std::string& homePageUrl) {
  wxAboutDialogInfo info;
  info.SetName("Kestro");
  info.SetVersion(wxString::FromUTF8(version));
  info.SetDescription(wrapToWidth(
      parent,
      tr("Kestro keeps a tree of folders and files in your mail account. Each file is enciphered, zipped and "
         "cut into parts that the account sends to itself, so your files travel with your mailbox."),
      parent ? parent->FromDIP(350) : 350));
  info.SetWebSite(wxString::FromUTF8(homePageUrl), tr("Kestro home page"));
  info.AddDeveloper(tr("The Kestro developers"));
  info.AddTranslator(tr("Simplified Chinese: the Kestro translators"));
  return info;
}

void ShowKestroAboutbox(wxWindow* parent, const std::string& version, const std::string& homePageUrl) {
  // The generic form is a dialog like any other, so it can be shown through the seam.
  wxGenericAboutDialog box(kestroAboutInfo(parent, version, homePageUrl), parent);
  prompts().showModal(box);
}

}  // namespace kestro
