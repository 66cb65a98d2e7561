#pragma once
// The identifiers of every control and menu command of the program, main window and
// dialogs alike: consecutive integers from 10000, in exactly this order. The main
// window's enabling rules are one update handler over ID_MENU_LOGIN .. ID_MENU_ABOUT,
// so the menu commands must stay one contiguous range holding nothing else.
// ID_TEXT (static labels) and ID_LINE (separator lines) are shared by many controls.

namespace kestro {

enum WindowId : int {
  ID_SPLITTER_MAIN = 10000,
  ID_TREECTRL_DIRTREE,
  ID_LISTCTRL_FILELIST,
  ID_TEXT,
  ID_TEXTCTRL_USER,
  ID_TEXTCTRL_PASSWORD,
  ID_CHECKBOX_REMEMBER,
  ID_BUTTON_CLEARPASSWORD,
  ID_CHECKBOX_PROXY,
  ID_TEXTCTRL_IPADDR,
  ID_SPINCTRL_PORT,
  ID_LINE,
  ID_TEXTCTRL_MAINLOG,
  ID_SPLITTER_TOP,
  ID_WEBBROWSER1,  // reserved: no window has a control with it
  ID_NOTEBOOK,
  ID_TEXTCTRL_BODY,
  ID_BTN_SEND,
  ID_LISTBOX_FILES,
  ID_BTN_ADD,
  ID_BTN_REMOVE,
  ID_BTN_CLEAR,
  ID_BTN_MOVEUP,
  ID_BTN_MOVEDOWN,
  ID_BTN_PROCESS,
  ID_BUTTON_HELP,
  ID_CHOICE_LANGUAGES,
  ID_CHECKBOX_LAN_AUTODETECT,
  ID_SPINCTRL_SPLITSIZE,
  ID_BUTTON_LOGIN,
  ID_BUTTON_LOGOUT,
  ID_BUTTON_STARTANALYZE,
  ID_LISTBOX_FILEFOLDERS,
  ID_BUTTON_DELETEALLFF,
  ID_LISTBOX_DATAENTRIES,
  ID_BUTTON_RESTOREDATA,
  // Menu commands; each also names the toolbar tool and popup item of the same meaning.
  ID_MENU_LOGIN,
  ID_MENU_LOGOUT,
  ID_MENU,  // the "&Upload" submenu item
  ID_MENU_EXIT,
  ID_MENU_NEWFOLDER,
  ID_MENU_DELETEFOLDER,
  ID_MENU_RENAMEFOLDER,
  ID_MENU_DOWNLOADFOLDER,
  ID_MENU_UPLOADFILE,
  ID_MENU_UPLOADFILE_WITHTIMESTAMP,
  ID_MENU_DOWNLOADFILE,
  ID_MENU_DELETEFILE,
  ID_MENU_RENAMEFILE,
  ID_MENU_RECOVERFILE,
  ID_MENU_DOCTOR,
  ID_MENU_SETUP,
  ID_MENU_HELP,
  ID_MENU_WRITEMSGTOAUTHOR,
  ID_MENU_GOOGLEGROUP,
  ID_MENU_HOMEPAGE,
  ID_MENU_ABOUT,
};

static_assert(ID_TEXT == 10003 && ID_LINE == 10011 && ID_TEXTCTRL_MAINLOG == 10012);
static_assert(ID_MENU_LOGIN == 10036 && ID_MENU_ABOUT == 10056);

}  // namespace kestro
