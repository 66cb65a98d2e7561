/*
 * Builds the main window's static parts: a nested splitter layout with the folder tree and file
 * list side by side above the log panel, the menu bar, a second menu bar that only holds popup
 * menus, and the toolbar with its pictures. Each layout builder creates its control under the
 * given parent and wraps it with fillWith, so every level is a one-cell grid whose single control
 * fills the space. The outer builders call the inner ones with set_sizer on and call_fit off, so
 * only the outermost call sets size hints. Every visible text goes through tr when the builder
 * runs, so a language chosen later does not change texts already built.
 */
#include "app/main_resources.h"

#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include "app/file_list_ctrl.h"
#include "app/program_data.h"
#include "dialogs/window_ids.h"
#include "foundation/translation.h"

namespace kestro {

namespace {

// Looks the English text up with get_translate_text and decodes the result as UTF-8 for wx.
wxString tr(const char* english) { return wxString::FromUTF8(get_translate_text(english)); }

// The top sizer every builder shares: one growing cell holding one growing control.
wxSizer* fillWith(wxWindow* parent, wxWindow* control, bool call_fit, bool set_sizer) {
  // The three-argument form is columns, vertical gap, horizontal gap: one column, no gaps, and as
  // many rows as are added; making row 0 and column 0 growable lets the one cell take all the
  // parent's space, and wxGROW stretches the control over that cell.
  auto* top = new wxFlexGridSizer(1, 0, 0);
  top->AddGrowableCol(0);
  top->AddGrowableRow(0);
  top->Add(control, 0, wxGROW, 0);
  // With set_sizer false the sizer is only returned, attached to nothing, and call_fit is ignored;
  // with both set, SetSizeHints gives the parent a minimum size from the control's initial size
  // (for example 120x190 for the tree).
  if (set_sizer) {
    parent->SetSizer(top);
    if (call_fit) top->SetSizeHints(parent);
  }
  return top;
}

}  // namespace

wxSizer* MainPanelFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  // The outer split: the top panel receives the tree and list split, the bottom panel the log;
  // live update resizes the panes while the sash is dragged.
  auto* splitter = new wxSplitterWindow(parent, ID_SPLITTER_MAIN, wxDefaultPosition, wxSize(500, 375),
                                        wxSP_LIVE_UPDATE | wxCLIP_CHILDREN);
  auto* top = new wxPanel(splitter, wxID_ANY);
  // call_fit false: the inner panels install their sizers without size hints, leaving the minimum
  // size to the call made for `parent`.
  MainTopPanelFunc(top, false, true);
  auto* bottom = new wxPanel(splitter, wxID_ANY);
  MainLogPanelFunc(bottom, false, true);
  // Top pane above bottom pane; no sash position is given, so the splitter uses its default.
  splitter->SplitHorizontally(top, bottom);
  return fillWith(parent, splitter, call_fit, set_sizer);
}

wxSizer* MainTopPanelFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  auto* splitter = new wxSplitterWindow(parent, ID_SPLITTER_TOP, wxDefaultPosition, wxSize(500, 375),
                                        wxSP_BORDER | wxSP_LIVE_UPDATE | wxSP_3DSASH);
  auto* left = new wxPanel(splitter, wxID_ANY);
  DirTreePageFunc(left, false, true);
  auto* right = new wxPanel(splitter, wxID_ANY);
  FileListPageFunc(right, false, true);
  // Tree on the left, file list on the right.
  splitter->SplitVertically(left, right);
  return fillWith(parent, splitter, call_fit, set_sizer);
}

wxSizer* DirTreePageFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  // wxTR_EDIT_LABELS lets a folder label be edited in place, which the frame's folder label-edit
  // handlers answer.
  auto* tree = new wxTreeCtrl(parent, ID_TREECTRL_DIRTREE, wxDefaultPosition, wxSize(120, 190),
                              wxTR_HAS_BUTTONS | wxTR_EDIT_LABELS | wxTR_LINES_AT_ROOT | wxBORDER_NONE);
  return fillWith(parent, tree, call_fit, set_sizer);
}

wxSizer* FileListPageFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  // renames_and_moves.cpp binds the end-label-edit and begin-drag events to ID_LISTCTRL_FILELIST,
  // so both this id and wxLC_EDIT_LABELS are needed for renaming and dragging rows.
  auto* list = new FileListCtrl(parent, ID_LISTCTRL_FILELIST, wxDefaultPosition, wxSize(160, 190),
                                wxLC_REPORT | wxLC_EDIT_LABELS | wxBORDER_NONE);
  return fillWith(parent, list, call_fit, set_sizer);
}

wxSizer* MainLogPanelFunc(wxWindow* parent, bool call_fit, bool set_sizer) {
  // The frame's log panel: read-only, so only lines the frame appends appear in it.
  auto* log = new wxTextCtrl(parent, ID_TEXTCTRL_MAINLOG, wxEmptyString, wxDefaultPosition, wxSize(80, 40),
                             wxTE_MULTILINE | wxTE_RICH | wxTE_READONLY | wxVSCROLL);
  return fillWith(parent, log, call_fit, set_sizer);
}

// A new bar on each call; the download, delete and rename file ids reappear in the popup menu and
// the toolbar, so one handler serves every place they are chosen from.
wxMenuBar* MainMenuBarFunc() {
  auto* bar = new wxMenuBar;

  auto* system = new wxMenu;
  system->Append(ID_MENU_LOGIN, tr("&Login..."), wxEmptyString, wxITEM_NORMAL);
  system->Append(ID_MENU_LOGOUT, tr("L&ogout"), wxEmptyString, wxITEM_NORMAL);
  system->AppendSeparator();
  system->Append(ID_MENU_EXIT, tr("E&xit"), wxEmptyString, wxITEM_NORMAL);
  bar->Append(system, tr("&System"));

  auto* folder = new wxMenu;
  folder->Append(ID_MENU_NEWFOLDER, tr("&New ..."), wxEmptyString, wxITEM_NORMAL);
  folder->AppendSeparator();
  folder->Append(ID_MENU_DELETEFOLDER, tr("&Delete"), wxEmptyString, wxITEM_NORMAL);
  folder->Append(ID_MENU_RENAMEFOLDER, tr("&Rename"), wxEmptyString, wxITEM_NORMAL);
  folder->AppendSeparator();
  folder->Append(ID_MENU_DOWNLOADFOLDER, tr("D&ownload Folder"), wxEmptyString, wxITEM_NORMAL);
  bar->Append(folder, tr("F&older"));

  auto* file = new wxMenu;
  auto* upload = new wxMenu;
  upload->Append(ID_MENU_UPLOADFILE, tr("Upload &File ..."), wxEmptyString, wxITEM_NORMAL);
  upload->Append(ID_MENU_UPLOADFILE_WITHTIMESTAMP, tr("Upload File with &timestamp ..."), wxEmptyString,
                 wxITEM_NORMAL);
  // The Upload entry only opens a submenu under the generic ID_MENU; its two items carry the ids
  // that act.
  file->Append(ID_MENU, tr("&Upload"), upload);
  file->Append(ID_MENU_DOWNLOADFILE, tr("Down&load ..."), wxEmptyString, wxITEM_NORMAL);
  file->AppendSeparator();
  file->Append(ID_MENU_DELETEFILE, tr("&Delete"), wxEmptyString, wxITEM_NORMAL);
  file->Append(ID_MENU_RENAMEFILE, tr("&Rename"), wxEmptyString, wxITEM_NORMAL);
  bar->Append(file, tr("&File"));

  auto* tools = new wxMenu;
  tools->Append(ID_MENU_RECOVERFILE, tr("&Recover..."), wxEmptyString, wxITEM_NORMAL);
  tools->Append(ID_MENU_DOCTOR, tr("KS &Doctor..."), wxEmptyString, wxITEM_NORMAL);
  tools->AppendSeparator();
  tools->Append(ID_MENU_SETUP, tr("&Setup..."), wxEmptyString, wxITEM_NORMAL);
  bar->Append(tools, tr("&Tools"));

  auto* help = new wxMenu;
  help->Append(ID_MENU_HELP, tr("&Help"), wxEmptyString, wxITEM_NORMAL);
  help->AppendSeparator();
  help->Append(ID_MENU_WRITEMSGTOAUTHOR, tr("&Send a msg to author"), wxEmptyString, wxITEM_NORMAL);
  help->Append(ID_MENU_GOOGLEGROUP, tr("Kestro &Group"), wxEmptyString, wxITEM_NORMAL);
  help->Append(ID_MENU_HOMEPAGE, tr("&Home page"), wxEmptyString, wxITEM_NORMAL);
  help->AppendSeparator();
  help->Append(ID_MENU_ABOUT, tr("&About"), wxEmptyString, wxITEM_NORMAL);
  bar->Append(help, tr("&Help"));

  return bar;
}

// Kept by the frame in popupmenus and never attached to the window; menu 0 is the file list's
// context menu, so the order of the Append calls matters.
wxMenuBar* PopupMenusBarFunc() {
  auto* bar = new wxMenuBar;
  auto* fileList = new wxMenu;
  fileList->Append(ID_MENU_DOWNLOADFILE, tr("Down&load"), wxEmptyString, wxITEM_NORMAL);
  fileList->AppendSeparator();
  fileList->Append(ID_MENU_DELETEFILE, tr("&Delete"), wxEmptyString, wxITEM_NORMAL);
  fileList->Append(ID_MENU_RENAMEFILE, tr("&Rename"), wxEmptyString, wxITEM_NORMAL);
  // Not passed through tr like every other title: these titles are never shown.
  bar->Append(fileList, "FileListPopupMenu");
  bar->Append(new wxMenu, "DirTreePopupMenu");
  return bar;
}

void MainToolBarFunc(wxToolBar* toolbar) {
  toolbar->SetMargins(2, 2);
  // Each tool gets no label text and no disabled bitmap; the short help is the tooltip and the
  // long help goes to the status bar, both translated.
  const auto tool = [toolbar](int id, int bitmap, const char* shortHelp, const char* longHelp) {
    toolbar->AddTool(id, wxEmptyString, MainBitmapsFunc(bitmap), wxNullBitmap, wxITEM_NORMAL, tr(shortHelp),
                     tr(longHelp));
  };
  // Every tool reuses its menu item's id, so a click reaches the same wxEVT_MENU handler as the
  // menu item; a picture that cannot be loaded leaves the tool with the null bitmap.
  tool(ID_MENU_LOGIN, 4, "Login", "Login to GMail service");
  toolbar->AddSeparator();
  tool(ID_MENU_NEWFOLDER, 3, "Create folder", "Create a new folder");
  tool(ID_MENU_UPLOADFILE, 6, "Upload file", "Upload a local file");
  toolbar->AddSeparator();
  tool(ID_MENU_DOWNLOADFILE, 1, "Download File", "Download the selected file");
  tool(ID_MENU_DELETEFILE, 2, "Delete File", "Delete the selected file");
  toolbar->AddSeparator();
  tool(ID_MENU_HELP, 7, "Help", "Show Help file");
  tool(ID_MENU_GOOGLEGROUP, 10, "Google Group", "Visit Kestro Group");
  // Realize lays out the tools added above; without it they would not appear.
  toolbar->Realize();
}

wxBitmap MainBitmapsFunc(int index) {
  // Only 0..10 name files; any other index gives the null bitmap without touching the disk.
  if (index < 0 || index > 10) return wxNullBitmap;
  // Beside the program, not in the working folder: a program started from elsewhere
  // would otherwise show a toolbar without pictures.
  const std::filesystem::path file =
      programDataDir() / "resource_wdr" / ("MainBitmapsFunc_" + std::to_string(index) + ".png");
  wxImage image;
  // A missing file and a file wxImage cannot read as PNG both end as the null bitmap.
  if (!std::filesystem::exists(file) || !image.LoadFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG)) {
    return wxNullBitmap;
  }
  return wxBitmap(image);
}

}  // namespace kestro
