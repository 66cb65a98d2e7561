#pragma once
// Everything static of the main window: the nested layout (splitters, folder tree,
// file list, log panel), the menu bar, the popup menu container, the toolbar and its
// bitmaps. Every text passes through get_translate_text when the builder runs.
// Identifiers: dialogs/window_ids.h. GUI thread only.

#include <wx/bitmap.h>

class wxMenuBar;
class wxSizer;
class wxToolBar;
class wxWindow;

namespace kestro {

// Each layout builder fills `parent` and gives its top sizer: a flexible grid whose
// one control grows to fill the parent. `set_sizer` installs it; with `call_fit` too,
// the parent's minimum size comes from it.
wxSizer* MainPanelFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* MainTopPanelFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* DirTreePageFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* FileListPageFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);
wxSizer* MainLogPanelFunc(wxWindow* parent, bool call_fit = true, bool set_sizer = true);

// A new menu bar: System, Folder, File, Tools, Help.
wxMenuBar* MainMenuBarFunc();
// A menu bar never installed: menu 0 is the file list's context menu, menu 1 is empty.
wxMenuBar* PopupMenusBarFunc();
// Fills and realises the frame's toolbar.
void MainToolBarFunc(wxToolBar* toolbar);
// resource_wdr/MainBitmapsFunc_<index>.png of the program folder for 0..10; the null
// bitmap for any other index or a file that cannot be read.
wxBitmap MainBitmapsFunc(int index);

}  // namespace kestro
